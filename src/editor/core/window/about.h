#pragma once
// The about dialog's rules: its layout from the height of the credits, the caption of its check
// box, and the association of an extension with this program that the check box makes and
// removes: the keys the registry held on Windows, in the key store, and the freedesktop
// registration (desktop entry and MIME type) that makes the desktop open such files with us.
#include <filesystem>
#include <string>

#include "platform/key_store.h"

namespace txdv::editor {

// What the about box of the main menu shows and associates.
inline constexpr const char* AboutDescription = "renderware texture dictionaries";
inline constexpr const char* AboutExtension = "txd";

struct AboutLayout {
    int CreditsHeight = 0;  // Label3: its text's height and 8 more
    int DialogHeight = 0;   // also its minimum and maximum height
    int OkTop = 0;          // the "&Ok" button, and the check box beside it
};
AboutLayout LayoutAbout(int creditsTextHeight);

// "Asociate <ext> files with <title>".
std::string AssociateCaption(const std::string& extension, const std::string& title);

struct FileAssociation {
    std::string Extension;    // without the dot
    std::string Description;
    std::string Title;        // the program's name in the desktop entry
    std::filesystem::path Program;
};

// The running program's full path.
std::filesystem::path ProgramPath();

// The key whose default value names the command: "HKEY_CLASSES_ROOT\<ext>file\Shell\Default\command".
std::string AssociationCommandKey(const std::string& extension);

// True when the command key's default value is exactly the program's path followed by " %1" (a
// missing key reads as empty), so after the program moves the association no longer counts.
bool IsAssociated(const platform::KeyStore& store, const std::string& extension, const std::filesystem::path& program);

// Checked: writes the six keys (.<ext>, <ext>, <ext>file\DefaultIcon, \Shell, \Shell\Default,
// \Shell\Default\command) and registers the desktop entry and MIME type. Raises
// platform::ReplaceFileError when a file cannot be written.
void Associate(platform::KeyStore& store, const FileAssociation& association);
// Unchecked: deletes the keys .<ext> and <ext>, empties the command (the key <ext>file stays) and
// removes the desktop entry and MIME type.
void RemoveAssociation(platform::KeyStore& store, const FileAssociation& association);

} // namespace txdv::editor
