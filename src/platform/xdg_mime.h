#pragma once
// Registering a program for a file extension the freedesktop way: a desktop entry under
// <data home>/applications and a MIME type under <data home>/mime/packages, both in the user's own
// data folder, so nothing outside it is touched.
#include <filesystem>
#include <string>

namespace txdv::platform {

// $XDG_DATA_HOME, or $HOME/.local/share when it is unset or not absolute.
std::filesystem::path DataHome();

struct MimeHandler {
    std::string Extension;    // without the dot, e.g. "txd"
    std::string Description;  // what files of the type are
    std::string Application;  // the program's name as menus show it
    std::filesystem::path Program;
};

// "application/x-<extension>".
std::string MimeTypeFor(const std::string& extension);
std::filesystem::path DesktopEntryFile(const std::string& extension);
std::filesystem::path MimePackageFile(const std::string& extension);

// The text of the desktop entry (the program opens the file given as its one argument) and of the
// MIME package (the type, its description and the glob "*.<extension>").
std::string DesktopEntryText(const MimeHandler& handler);
std::string MimePackageText(const MimeHandler& handler);

// Writes both files. Raises ReplaceFileError (replace_file.h) when one cannot be written.
void RegisterMimeHandler(const MimeHandler& handler);
// Removes both files; missing files are no error.
void UnregisterMimeHandler(const std::string& extension);

// Lets the desktop see the change: runs update-mime-database and update-desktop-database on the
// data home's folders when they are installed. Their output and failures are ignored.
void NotifyAssociationsChanged();

} // namespace txdv::platform
