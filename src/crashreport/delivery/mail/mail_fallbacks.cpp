/*
 * Starts the user's desktop mail tools as child processes. RunProgram is the one spawn path:
 * posix_spawnp with standard input from /dev/null, default signal handling, an optional pipe for
 * standard output and a bounded wait. SendMailViaMapi builds an xdg-email argument list, copying
 * attachments under their send-as names where needed and dropping recipients that would read as
 * options. SendMailViaMailto asks xdg-mime for the mailto handler, builds and cuts a
 * percent-encoded URL and hands it to xdg-open without waiting.
 */
#include "crashreport/delivery/mail/mail_fallbacks.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "crashreport/delivery/mail/mail_addresses.h"
#include "crashreport/delivery/mail/mail_attachments.h"
#include "crashreport/foundation/text/paths.h"
#include "crashreport/foundation/text/texts.h"

// Passed to posix_spawnp, so the child gets the host program's environment.
extern char** environ;

namespace txdv::vel {

namespace fs = std::filesystem;

namespace {

// One argument of a new program holds at most MAX_ARG_STRLEN (32 pages) bytes with its NUL.
constexpr std::size_t MaxArgument = 32 * 4096 - 1;
// Output beyond 64 KiB is still read from the pipe but dropped.
constexpr std::size_t MaxOutput = 64 * 1024;

// Bytes other than ASCII letters, digits, "." and "@" are escaped in a mailto URL.
constexpr VelCharSet MailtoEscapes = [] {
    // Built at compile time; bytes from 128 up are escaped as well. Example: "-" (0x2D) is in the
    // set and comes out as "%2D".
    VelCharSet set;
    for (unsigned c = 0; c < 256; ++c) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '@';
        if (!keep) set.Include(c);
    }
    return set;
}();

// Atomic, so calls from several threads still get distinct folders: the first copy goes to
// "mail-attachments.1", the next to "mail-attachments.2".
std::atomic<unsigned> copyFolderNumber{0};

// The file as the composer should show it: itself when its name is already the send-as name,
// else a copy under that name in a folder of its own in the private temporary folder.
std::string AttachmentUnderName(const WideString& file, const WideString& sendAs, std::string tempFolder) {
    const std::string path = WideToUtf8(file);
    const WideString wanted = SafeFileName(sendAs);
    if (tempFolder.empty()) tempFolder = WideToUtf8(GetLibTempFolder());
    // No copy is needed when the name already matches, and none can be made without a temporary
    // folder.
    if (wanted.empty() || wanted == PathFileNameW(file) || tempFolder.empty()) return path;
    std::error_code ec;
    const fs::path folder = fs::path(tempFolder) / ("mail-attachments." + std::to_string(++copyFolderNumber));
    fs::create_directory(folder, ec);
    // The folder is limited to its owner before the copy is put in it.
    if (!ec) fs::permissions(folder, fs::perms::owner_all, ec);
    const fs::path copy = folder / WideToUtf8(wanted);
    // On any failure the composer is given the original file under its own name.
    if (ec || !fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec) || ec) return path;
    return copy.string();
}

bool MentionsOutlook(const std::string& text) { return PosTextA("OUTLOOK", text) > 0; }

} // namespace

TProgramResult RunProgram(const std::vector<std::string>& argv, bool wait, bool capture, int waitMs) {
    TProgramResult result;
    if (argv.empty()) return result;
    std::vector<char*> args;
    // posix_spawnp takes char* const[]; the strings of argv live until the call has returned.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps the read end out of the child; the dup2 onto descriptor 1 leaves stdout
    // without that flag. If pipe2 fails, nothing is captured and Output stays empty.
    if (capture && ::pipe2(pipeFds, O_CLOEXEC) == 0) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with default signal handling whatever the host program changed.
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent closes its write end so the read end reports end of file once every writer is
    // gone.
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    // A spawn that fails leaves Started false.
    if (rc != 0) {
        if (pipeFds[0] >= 0) ::close(pipeFds[0]);
        return result;
    }
    result.Started = true;
    if (!wait) {
        if (pipeFds[0] >= 0) ::close(pipeFds[0]);
        // Without waiting, a detached thread reaps the child so it does not remain a zombie.
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    int status = 0;
    bool ended = false;
    while (!ended) {
        if (pipeFds[0] >= 0) {
            pollfd p{pipeFds[0], POLLIN, 0};
            // The 20 ms poll also serves as the delay between rounds; read errors are ignored and
            // the loop goes on.
            if (::poll(&p, 1, 20) > 0) {
                char buf[4096];
                const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
                if (n > 0 && result.Output.size() < MaxOutput) {
                    result.Output.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n), MaxOutput - result.Output.size()));
                }
                // At end of file the pipe is closed and the loop falls back to 5 ms sleeps.
                if (n == 0) {
                    ::close(pipeFds[0]);
                    pipeFds[0] = -1;
                }
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        // At the deadline the child is killed and reaped, and Finished stays false.
        if (!ended && std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            if (pipeFds[0] >= 0) ::close(pipeFds[0]);
            return result;
        }
    }
    if (pipeFds[0] >= 0) ::close(pipeFds[0]);
    result.Finished = true;
    // A child ended by a signal gives exit code -1.
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

int SendMailViaMapi(const WideString& recipients, const WideString& subject, const WideString& body,
                    const std::vector<WideString>& files, const std::vector<WideString>& names, bool silent,
                    const TMailProgramEnv& env) {
    // Returns before anything is started.
    if (silent) return 0;
    // The subject loses its control characters; the body keeps its line breaks, and both travel as
    // single arguments.
    std::vector<std::string> argv = {"xdg-email", "--utf8", "--subject", WideToUtf8(StripControlChars(subject)),
                                     "--body", WideToUtf8(body)};
    for (std::size_t i = 0; i < files.size(); ++i) {
        argv.push_back("--attach");
        // Without a matching name the file is attached under its own path.
        argv.push_back(AttachmentUnderName(files[i], i < names.size() ? names[i] : WideString(), env.TempFolder));
    }
    WideString list = recipients;
    const int count = CountMailAddresses(list);
    for (int i = 1; i <= count; ++i) {
        // substr(5) drops the "SMTP:" prefix that SplitMailAddresses adds.
        WideString address = SplitMailAddresses(MailAddressAt(list, i)).second.substr(5);
        // A word starting with "-" would be read as an option.
        if (address.empty() || address[0] == u'-') continue;
        argv.push_back(WideToUtf8(address));
    }
    const TProgramResult run = RunProgram(argv, true, false, env.WaitMs);
    // A composer still open at WaitMs is killed and counts as 0.
    return run.Finished && run.ExitCode == 0 ? 1 : 0;
}

AnsiString UrlEncodeText(const AnsiString& text, const VelCharSet& set, char escapeChar) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    AnsiString out;
    out.reserve(text.size());
    for (char c : text) {
        // Bytes outside the set are copied unchanged.
        if (!set.Contains(c)) {
            out += c;
            continue;
        }
        const auto b = static_cast<unsigned char>(c);
        // Example: byte 0xC3 with '%' becomes "%C3".
        out += {escapeChar, Hex[b >> 4], Hex[b & 15]};
    }
    return out;
}

AnsiString MakeMailtoUrl(const WideString& recipients, const WideString& subject, const WideString& body,
                         bool forOutlook) {
    WideString to = recipients;
    if (forOutlook) std::replace(to.begin(), to.end(), u',', u';');
    auto encode = [](const WideString& w) { return UrlEncodeText(WideToUtf8(w), MailtoEscapes, '%'); };
    // Example: subject "a b" gives "?subject=a%20b"; "?", "=" and "&" between the parts stay
    // literal.
    return "mailto:" + encode(to) + "?subject=" + encode(subject) + "&body=" + encode(body);
}

AnsiString CutMailtoUrl(const AnsiString& url, std::size_t limit) {
    if (url.size() <= limit) return url;
    std::size_t cut = limit;
    // Back off when the cut would fall inside a "%XX" escape.
    for (std::size_t back = 1; back <= 2 && back <= cut; ++back) {
        if (url[cut - back] == '%') {
            cut -= back;
            break;
        }
    }
    return url.substr(0, cut);
}

bool SendMailViaMailto(const WideString& recipients, const WideString& subject, const WideString& body,
                       const TMailProgramEnv& env) {
    const TProgramResult handler =
        RunProgram({"xdg-mime", "query", "default", "x-scheme-handler/mailto"}, true, true, env.WaitMs);
    // If xdg-mime fails, times out or names another handler, the commas are kept.
    const bool outlook = handler.Finished && MentionsOutlook(handler.Output);
    const AnsiString url = CutMailtoUrl(MakeMailtoUrl(recipients, subject, body, outlook), MaxArgument);
    // Started only says xdg-open was spawned, not that the handler took the URL.
    return RunProgram({"xdg-open", url}, false, false, 0).Started;
}

} // namespace txdv::vel
