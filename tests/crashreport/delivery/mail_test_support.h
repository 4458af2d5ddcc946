#pragma once
// The delivery tests' servers and checks: test SMTP servers (aiosmtpd and misbehaving ones),
// scripted DNS servers (dnslib), dnsmasq, and Python's email parser reading what arrived. Every
// server listens on loopback, is started by the test and ended with it; the test programs run
// under RestrictToLoopback, so nothing else is ever reached.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "crashreport/delivery/mail/net_setup.h"
#include "crashreport/delivery/progress/progress_alert.h"
#include "crashreport/foundation/vel_test_support.h"

namespace txdv::vel::mailtest {

namespace fs = std::filesystem;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

// A child program whose standard output is read line by line until it prints "READY". Ended
// (SIGTERM, then SIGKILL) and reaped with the object.
class TServerProcess {
public:
    TServerProcess() = default;
    ~TServerProcess();
    TServerProcess(const TServerProcess&) = delete;
    TServerProcess& operator=(const TServerProcess&) = delete;
    // False (with the lines printed so far in Lines) when it did not get ready within waitMs, a
    // net far above the moments a server takes to start.
    bool Start(const std::vector<std::string>& argv, int waitMs = 60000);
    void Stop();
    std::vector<std::string> Lines;
    pid_t Pid = -1;
};

// The SMTP test servers of smtp_test_server.py, one port per mode.
class SmtpServers {
public:
    SmtpServers(const std::vector<std::string>& modes, const std::string& user = "", const std::string& password = "",
                int trickleMs = 6000);
    std::uint16_t Port(const std::string& mode) const;
    std::string CaFile() const { return (Dir / "ca.pem").string(); }
    // The messages received so far, in order (paths of msg-N.eml).
    std::vector<fs::path> Messages() const;
    std::string AuthLog() const;
    bool Ready = false;
    TempDir Dir;

private:
    TServerProcess process_;
    std::map<std::string, std::uint16_t> ports_;
};

// The scripted DNS servers of dns_test_server.py; config is its JSON.
class DnsServers {
public:
    explicit DnsServers(const std::string& configJson);
    std::uint16_t Port = 0;
    std::vector<std::string> Log() const;
    bool Ready = false;
    TempDir Dir;

private:
    TServerProcess process_;
};

// dnsmasq on 127.0.0.1 answering MX queries of the given domains with target "localhost".
class Dnsmasq {
public:
    explicit Dnsmasq(const std::vector<std::string>& mxDomains);
    ~Dnsmasq();
    std::uint16_t Port = 0;
    bool Ready = false;

private:
    pid_t pid_ = -1;
};

// Phases and progress as the senders drive them.
class RecordingProgress : public IProgressAlert {
public:
    WideString Title() const override { return {}; }
    void SetTitle(const WideString&) override {}
    int Progress() const override { return Values.empty() ? 0 : Values.back(); }
    void SetProgress(int perMille) override { Values.push_back(perMille); }
    void AddPhase(const WideString& text, std::uint64_t weight) override { Phases.push_back({text, weight}); }
    void ClearPhases() override { Phases.clear(); }
    void NextPhase() override { ++Current; }
    int CurrentPhase() const override { return Current; }
    void SetCurrentPhase(int index) override { Current = index; }
    void PumpMessages() override {}
    bool Display(TWindowHandle, bool) override { return false; }
    void Dismiss() override {}
    std::vector<std::pair<WideString, std::uint64_t>> Phases;
    std::vector<int> Values;
    int Current = 0;
};

// A net setup for tests: loopback DNS (none configured unless given), time limits only as nets.
TNetSetup TestSetup();

// A JSON string literal of utf8.
std::string Json(const std::string& utf8);

struct PythonResult {
    int Status = -1;
    std::string Output;
};
// Runs a program with the Debian Python (scripts/<script> args...), standard input from text.
PythonResult RunPython(const std::string& script, const std::vector<std::string>& args, const std::string& input = "");
// check_mail.py: Python's email parser reads the message and compares it with the JSON
// expectations; Status 0 when everything matched.
PythonResult CheckMail(const fs::path& message, const std::string& expectationsJson);

// Writes an executable shell script (tests put fake programs on PATH with it).
void WriteScript(const fs::path& p, const std::string& body);
// Script lines by which a fake program writes its arguments, one a line with line ends escaped, to
// <name>.args beside itself. The file appears whole (written aside, then renamed).
std::string RecordArgsLines(const std::string& name);
// The arguments the fake program name recorded in folder, once it has: a program started in the
// background gets there at its own pace (60 s at most, a net). Empty when it never did.
std::vector<std::string> RecordedArgs(const fs::path& folder, const std::string& name);

} // namespace txdv::vel::mailtest
