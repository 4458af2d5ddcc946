#pragma once
// The key store that stands in for the registry: keys named by paths such as
// "HKEY_CLASSES_ROOT\txdfile\Shell\Default\command", each holding named text values (the name ""
// is the key's default value), kept in an INI file. Key names compare without regard to ASCII
// case, as registry keys do. Every call reads the file afresh and every change rewrites it
// through a temporary file and a rename, so two stores on one file never undo each other's
// changes and a failed write never leaves half a file.
#include <filesystem>
#include <optional>
#include <string>

namespace txdv::platform {

class KeyStore {
public:
    explicit KeyStore(std::filesystem::path file) : file_(std::move(file)) {}

    // $XDG_CONFIG_HOME/txdvostrane/keys.ini ($HOME/.config/... when XDG_CONFIG_HOME is unset or
    // not absolute).
    static std::filesystem::path DefaultFile();

    const std::filesystem::path& File() const { return file_; }

    // The value, or nothing when the key or the value does not exist. A missing or unreadable
    // file holds no keys.
    std::optional<std::string> Read(const std::string& key, const std::string& name = "") const;
    bool KeyExists(const std::string& key) const;

    // Creates the key when needed and sets the value. Raises ReplaceFileError (replace_file.h) when the file cannot be
    // written.
    void Write(const std::string& key, const std::string& name, const std::string& value);
    // Removes one value of the key; false when the key or the value does not exist. Raises
    // ReplaceFileError (replace_file.h) when the file cannot be written.
    bool DeleteValue(const std::string& key, const std::string& name);
    // Removes the key with its values (keys below it stay, as separate keys do in the registry).
    // Nothing happens for a key that does not exist. Raises ReplaceFileError (replace_file.h) when the file cannot be
    // written.
    void DeleteKey(const std::string& key);

private:
    std::filesystem::path file_;
};

} // namespace txdv::platform
