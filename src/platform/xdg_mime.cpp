/*
 * Builds and installs the two freedesktop files that tie a file extension to a program. One is a
 * shared-mime-info package naming application/x-<extension> with its glob. The other is a desktop
 * entry whose Exec line opens one file with the program. Both sit under the user's data home with
 * a fixed name prefix, are written whole through ReplaceFile, and are removed together.
 * NotifyAssociationsChanged then reruns the desktop's cache tools.
 */
#include "platform/xdg_mime.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/replace_file.h"

extern char** environ;

namespace txdv::platform {

namespace fs = std::filesystem;

namespace {

// A desktop entry's Exec argument: quoted, with the characters the quoting reserves escaped, then
// the backslashes doubled once more for the string value the line itself is.
std::string ExecArgument(const std::string& path) {
    // For the path a\b"c, the first pass gives "a\\b\"c" with quotes, and the second doubles every
    // backslash, giving "a\\\\b\\"c".
    std::string quoted = "\"";
    for (const char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (const char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

// Desktop entry values are one line each.
std::string OneLine(const std::string& text) {
    std::string out;
    // A newline left in would end the key's value and start a line the desktop would read as
    // another key.
    for (const char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
    return out;
}

// The type and extension go inside double-quoted attributes, hence &quot; as well as the text
// escapes.
std::string XmlText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// For extension txd this gives the names txdvostrane-txd.desktop and txdvostrane-txd.xml.
std::string FilePrefix() { return "txdvostrane-"; }

// Runs a tool found on PATH with its output discarded and waits for it.
void RunQuietly(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    // If the file actions cannot be set up, the tool is not run at all and the caller gets no sign
    // of it.
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp looks up argv[0] on PATH; when the tool is not installed it fails and nothing
    // is waited for.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        // waitpid is retried when a signal interrupts it, so the child is reaped and not left
        // behind.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

} // namespace

fs::path DataHome() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && fs::path(data).is_absolute()) return data;
    const char* home = std::getenv("HOME");
    // Without HOME the result is the relative path .local/share.
    return fs::path(home != nullptr ? home : "") / ".local" / "share";
}

std::string MimeTypeFor(const std::string& extension) { return "application/x-" + extension; }

fs::path DesktopEntryFile(const std::string& extension) {
    return DataHome() / "applications" / (FilePrefix() + extension + ".desktop");
}

fs::path MimePackageFile(const std::string& extension) {
    return DataHome() / "mime" / "packages" / (FilePrefix() + extension + ".xml");
}

std::string DesktopEntryText(const MimeHandler& handler) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + OneLine(handler.Application) + "\n"
           "Comment=" + OneLine(handler.Description) + "\n"
           "Exec=" + ExecArgument(handler.Program.string()) + " %f\n"
           "MimeType=" + MimeTypeFor(handler.Extension) + ";\n"
           "Terminal=false\n"
           "NoDisplay=true\n";
}

std::string MimePackageText(const MimeHandler& handler) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
           "  <mime-type type=\"" + XmlText(MimeTypeFor(handler.Extension)) + "\">\n"
           "    <comment>" + XmlText(handler.Description) + "</comment>\n"
           "    <glob pattern=\"*." + XmlText(handler.Extension) + "\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

void RegisterMimeHandler(const MimeHandler& handler) {
    // The package is written first; if that write raises, the desktop entry is never written.
    ReplaceFile(MimePackageFile(handler.Extension), MimePackageText(handler));
    ReplaceFile(DesktopEntryFile(handler.Extension), DesktopEntryText(handler));
}

void UnregisterMimeHandler(const std::string& extension) {
    std::error_code ignored;
    fs::remove(DesktopEntryFile(extension), ignored);
    fs::remove(MimePackageFile(extension), ignored);
}

void NotifyAssociationsChanged() {
    const fs::path data = DataHome();
    std::error_code ec;
    // ec makes a failed check count as "no folder" instead of throwing, and the tool is then
    // skipped.
    if (fs::is_directory(data / "mime", ec)) RunQuietly({"update-mime-database", (data / "mime").string()});
    if (fs::is_directory(data / "applications", ec))
        RunQuietly({"update-desktop-database", (data / "applications").string()});
}

} // namespace txdv::platform
