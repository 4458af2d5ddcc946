/*
 * Runs a body on a raw pthread. Start moves the body to the heap and RunBody owns and deletes it.
 * joinable_ makes each started thread be joined or detached once, and Join called from the thread
 * itself detaches it instead.
 */
#include "crashreport/capture/catching/reporter_thread.h"

#include <memory>

namespace txdv::vel {

namespace {

void* RunBody(void* parameter) {
    const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
    (*body)();
    return nullptr;
}

} // namespace

bool TReporterThread::Start(std::function<void()> body) {
    if (joinable_) return false;
    auto* parameter = new std::function<void()>(std::move(body));
    if (::pthread_create(&handle_, nullptr, &RunBody, parameter) != 0) {
        // No thread took the body, so it is freed here.
        delete parameter;
        return false;
    }
    joinable_ = true;
    return true;
}

void TReporterThread::Join() {
    if (!joinable_) return;
    joinable_ = false;
    if (::pthread_equal(handle_, ::pthread_self()) != 0) ::pthread_detach(handle_);
    else ::pthread_join(handle_, nullptr);
}

void TReporterThread::Detach() {
    if (!joinable_) return;
    joinable_ = false;
    ::pthread_detach(handle_);
}

} // namespace txdv::vel
