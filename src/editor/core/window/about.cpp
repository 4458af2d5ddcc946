/*
 * Sizes the about dialog and turns its check box into registry-style keys under a
 * HKEY_CLASSES_ROOT prefix, kept in a platform KeyStore, plus a desktop MIME handler registration.
 * IsAssociated reads back only the command key that Associate writes last and compares it with the
 * program's path, so this key alone decides whether the box shows as checked.
 */
#include "editor/core/window/about.h"

#include "platform/xdg_mime.h"

namespace txdv::editor {

namespace fs = std::filesystem;

namespace {

const std::string Root = "HKEY_CLASSES_ROOT\\";

// "txd" gives "HKEY_CLASSES_ROOT\txdfile".
std::string ClassKey(const std::string& extension) { return Root + extension + "file"; }

// The path is not quoted: "/usr/bin/txdv" becomes "/usr/bin/txdv %1".
std::string Command(const fs::path& program) { return program.string() + " %1"; }

platform::MimeHandler Handler(const FileAssociation& a) {
    return {a.Extension, a.Description, a.Title, a.Program};
}

} // namespace

// A credits height of 100 gives CreditsHeight 108, DialogHeight 237 and OkTop 182.
AboutLayout LayoutAbout(int creditsTextHeight) {
    AboutLayout layout;
    layout.CreditsHeight = creditsTextHeight + 8;
    layout.DialogHeight = layout.CreditsHeight + 129;
    layout.OkTop = layout.CreditsHeight + 74;
    return layout;
}

std::string AssociateCaption(const std::string& extension, const std::string& title) {
    return "Asociate " + extension + " files with " + title;
}

fs::path ProgramPath() {
    std::error_code ec;
    // This reads the Linux /proc link for the running program. Any error gives an empty path.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

std::string AssociationCommandKey(const std::string& extension) {
    return ClassKey(extension) + "\\Shell\\Default\\command";
}

bool IsAssociated(const platform::KeyStore& store, const std::string& extension, const fs::path& program) {
    return store.Read(AssociationCommandKey(extension)).value_or("") == Command(program);
}

void Associate(platform::KeyStore& store, const FileAssociation& a) {
    const std::string cls = ClassKey(a.Extension);
    // The dotted key maps the extension to its class name, for example ".txd" to "txdfile".
    store.Write(Root + "." + a.Extension, "", a.Extension + "file");
    store.Write(Root + a.Extension, "", a.Description);
    store.Write(cls + "\\DefaultIcon", "", a.Program.string() + ",1");
    store.Write(cls + "\\Shell", "", "Default");
    store.Write(cls + "\\Shell\\Default", "", "Open");
    store.Write(AssociationCommandKey(a.Extension), "", Command(a.Program));
    platform::RegisterMimeHandler(Handler(a));
    platform::NotifyAssociationsChanged();
}

void RemoveAssociation(platform::KeyStore& store, const FileAssociation& a) {
    store.DeleteKey(Root + "." + a.Extension);
    store.DeleteKey(Root + a.Extension);
    // The command key is emptied, not deleted, so IsAssociated stops matching while the class key
    // stays.
    store.Write(AssociationCommandKey(a.Extension), "", "");
    platform::UnregisterMimeHandler(a.Extension);
    platform::NotifyAssociationsChanged();
}

} // namespace txdv::editor
