/*
 * Keeps one process-wide error reporter and runs control event handlers so that anything they
 * throw goes to it instead of escaping into Qt's event loop. Report falls back to stderr when no
 * reporter is set or when the reporter throws.
 */
#include "editor/controls/control_events.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace txdv::editor {
namespace {

// A function-local static, so it exists on first use whatever the order of static initialisation.
std::function<void(const std::string&)>& Reporter() {
    static std::function<void(const std::string&)> reporter;
    return reporter;
}

void Report(const std::string& message) noexcept {
    try {
        if (Reporter()) {
            Reporter()(message);
            return;
        }
    } catch (...) {
        // A reporter that fails itself still must not take the event loop down.
    }
    std::fprintf(stderr, "TXD Vostrane: %s\n", message.c_str());
}

} // namespace

void SetHandlerErrorReporter(std::function<void(const std::string& message)> reporter) {
    Reporter() = std::move(reporter);
}

bool InvokeHandler(const std::function<void()>& handler) noexcept {
    try {
        if (handler) handler();
        return true;
    } catch (const std::exception& e) {
        Report(e.what());
    } catch (...) {
        Report("Unknown error");
    }
    return false;
}

} // namespace txdv::editor
