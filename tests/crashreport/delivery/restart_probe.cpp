// A small program the restart tests start: restart_probe <folder> <mode> [command line].
// Every instance first notes its open descriptors and takes over a restart hand-over meant for it.
// An instance that was restarted writes what it found to <folder>/new.txt and waits until its
// standard input ends. Otherwise the mode says what to do:
//   restart, restart-at-once   open descriptors without close-on-exec, set a history and restart
//                              with the command line given (empty: the same program and arguments)
//   restart-raised             the same as restart, from a thread of a raised priority (as the
//                              crash reporter's threads are)
//   terminate                  TerminateApplication
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "crashreport/capture/catching/restart_app_handover.h"
#include "crashreport/delivery/report_file/restart_app.h"
#include "crashreport/foundation/text/texts.h"

namespace {

std::string Folder;

std::vector<int> OpenDescriptors() {
    std::vector<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return fds;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const int fd = std::atoi(e->d_name);
        if (fd != ::dirfd(dir)) fds.push_back(fd);
    }
    ::closedir(dir);
    return fds;
}

std::string ProcessState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return "gone";
    const std::size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z' ? "ended" : "running";
}

void OrderlyEnd() { std::ofstream(Folder + "/orderly-" + std::to_string(::getpid())) << "exit\n"; }

} // namespace

int main(int argc, char** argv) {
    using namespace txdv::vel;
    const std::vector<int> fds = OpenDescriptors();
    TRestartMapRec rec;
    const bool restarted = TakeOverRestart(RestartWaitMs, &rec);
    if (argc < 3) return 64;
    Folder = argv[1];
    const std::string mode = argv[2];
    if (restarted) {
        std::ofstream out(Folder + "/new.tmp");
        out << "pid " << ::getpid() << "\nold " << rec.OldProcessId << "\nold-state "
            << ProcessState(static_cast<pid_t>(rec.OldProcessId)) << "\nhistory";
        for (std::uint64_t stamp : GetExceptHistory()) out << ' ' << stamp;
        char cwd[4096] = {};
        out << "\nnice " << ::getpriority(PRIO_PROCESS, 0);
        out << "\ncwd " << (::getcwd(cwd, sizeof cwd) ? cwd : "?") << "\nfds";
        for (int fd : fds) out << ' ' << fd;
        for (int i = 0; i < argc; ++i) out << "\narg " << argv[i];
        out << "\n";
        out.close();
        std::rename((Folder + "/new.tmp").c_str(), (Folder + "/new.txt").c_str());
        char c;
        while (::read(0, &c, 1) > 0) {
        }
        return 0;
    }
    if (mode == "terminate") TerminateApplication();
    if (mode == "restart" || mode == "restart-at-once" || mode == "restart-raised") {
        std::atexit(OrderlyEnd);
        // Descriptors a program holds without close-on-exec: none may reach the new instance.
        const int file = ::open((Folder + "/held.txt").c_str(), O_RDWR | O_CREAT, 0600);
        int pair[2];
        const int sockets = ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
        if (file < 0 || sockets != 0) return 65;
        TExceptHistory history{};
        for (std::size_t i = 0; i < history.size(); ++i) history[i] = 13000000000ull + i;
        SetExceptHistory(history);
        const WideString commandLine = argc > 3 ? Utf8ToWide(argv[3]) : WideString();
        if (mode == "restart-raised") {
            std::thread([&] {
                (void)::setpriority(PRIO_PROCESS, 0, ::getpriority(PRIO_PROCESS, 0) - 2);
                RestartApplication(commandLine, false);
            }).join();
        }
        RestartApplication(commandLine, mode == "restart-at-once");
    }
    return 66;
}
