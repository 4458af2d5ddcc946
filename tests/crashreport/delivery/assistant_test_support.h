#pragma once
// Shared pieces of the assistant tests: text measurement with fixed sizes, an exception object of
// the test's own, a private key store, and window hooks that a test scripts.
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "crashreport/delivery/assistant/nv_form.h"
#include "crashreport/foundation/vel_test_support.h"

namespace txdv::vel::testkit {

// Every character is 6 pixels wide (8 in the button font, 9 bold) and a line 13 high.
class FixedMetrics final : public INVMetrics {
public:
    int TextWidth(TNVFont font, const WideString& text) const override {
        const int per = font == TNVFont::Page ? 6 : font == TNVFont::OwnerButton ? 8 : 9;
        return per * static_cast<int>(text.size());
    }
    int TextHeight(TNVFont, const WideString&) const override { return 13; }
    int WrappedHeight(TNVFont font, const WideString& text, int width) const override {
        const int lines = std::max(1, (TextWidth(font, text) + width - 1) / std::max(1, width));
        return 13 * lines;
    }
    int CheckMarkSize() const override { return 13; }
    int ScreenHeight() const override { return 768; }
};

class FakeException final : public IAssistantException {
public:
    WideString MailFrom() const override { return Sender; }
    void SetMailFrom(const WideString& sender) override {
        Sender = sender;
        ++SenderSets;
    }
    NVBitmapPtr ScreenShot() override { return Shot; }
    void SetScreenShot(NVBitmapPtr bitmap) override { Shot = std::move(bitmap); }
    bool AppendScreenShot() const override { return Append; }
    void SetAppendScreenShot(bool append) override { Append = append; }

    WideString Sender;
    int SenderSets = 0;
    NVBitmapPtr Shot;
    bool Append = false;
};

// The registry strings of the test go to a key store in a folder of its own.
class PrivateKeyStore {
public:
    PrivateKeyStore() {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) Old = old;
        ::setenv("XDG_CONFIG_HOME", Dir.Path.c_str(), 1);
    }
    ~PrivateKeyStore() {
        if (Old.empty())
            ::unsetenv("XDG_CONFIG_HOME");
        else
            ::setenv("XDG_CONFIG_HOME", Old.c_str(), 1);
    }
    std::string File() const { return (Dir.Path / "txdvostrane" / "keys.ini").string(); }
    TempDir Dir;
    std::string Old;
};

// Window hooks for the duration of a test; the message boxes shown are kept.
class ScriptedWindows {
public:
    explicit ScriptedWindows(std::function<int(TNVForm&, TNVWindowHandle)> runPage = {}) {
        TNVWindowHooks hooks;
        hooks.RunPage = std::move(runPage);
        hooks.MessageBox = [this](const WideString& caption, const WideString& text) { Boxes.push_back(caption + u"|" + text); };
        hooks.Beep = [this] { ++Beeps; };
        hooks.HandlerError = [this](const std::string& message) { Errors.push_back(message); };
        SetNVWindowHooks(std::move(hooks));
    }
    ~ScriptedWindows() { SetNVWindowHooks({}); }
    std::vector<WideString> Boxes;
    std::vector<std::string> Errors;
    int Beeps = 0;
};

} // namespace txdv::vel::testkit

namespace txdv::vel::testkit {

// What a page's window does around the user's input: action 1 (a skip flag set then ends the
// run), the user, then the result and action 2.
inline int SimulatedRun(TNVForm& form, const std::function<int(TNVForm&)>& user) {
    form.RaiseAction(ActionShowing, nullptr);
    if (form.SkipFlag()) return ResultSkip;
    form.CheckContinue();
    const int result = user(form);
    form.SetResult(result);
    form.RaiseAction(ActionClosing, nullptr);
    return result;
}

} // namespace txdv::vel::testkit
