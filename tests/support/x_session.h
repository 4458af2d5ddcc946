// An X server of a test's own: Xvfb on the display number it picks itself (-displayfd), and, when
// asked, the openbox window manager on it, so windows get frames, placement and focus as a user's
// desktop gives them. Both end with the object.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace txdv::test {

class XSession {
public:
    explicit XSession(bool windowManager = true, const std::string& screen = "1280x1024x24");
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // ":N", empty when the server did not start (or the window manager did not take the screen).
    const std::string& Display() const { return Display_; }
    bool Ok() const { return !Display_.empty(); }
    bool HasWindowManager() const { return WmPid_ > 0; }

private:
    bool StartWindowManager();

    std::string Display_;
    pid_t XvfbPid_ = -1;
    pid_t WmPid_ = -1;
};

// Whether the window manager on `display` has taken the screen (the root's _NET_SUPPORTING_WM_CHECK).
bool WindowManagerRunning(const std::string& display);

// Runs a tool (xdotool, xprop, ...) on `display` to its end; its standard output.
std::string RunOnDisplay(const std::vector<std::string>& args, const std::string& display);

// The ids of the visible windows whose name matches `namePattern` (xdotool's regular expression),
// waiting up to `timeoutMs` for at least one; empty when none came.
std::vector<std::string> WaitForWindows(const std::string& display, const std::string& namePattern, int timeoutMs);

// A program run as a child on a display, its standard output and error in files of its own;
// extraEnv ("NAME=value") adds to the inherited environment or replaces what it names.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::string& display,
          const std::vector<std::string>& extraEnv = {});
    ~Child();  // kills it if it still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return Pid_; }
    bool Started() const { return Pid_ > 0; }
    // Waits up to `timeoutMs` for the end; the exit code, 128 + signal when a signal ended it,
    // -1 while it still runs.
    int Wait(int timeoutMs);
    bool Running();
    std::string Stdout() const;
    std::string Stderr() const;

private:
    pid_t Pid_ = -1;
    int Status_ = -1;
    std::string Dir_;
};

} // namespace txdv::test
