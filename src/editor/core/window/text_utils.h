#pragma once
// Path and text routines shared by the editor.
#include <cstdint>
#include <string>
#include <vector>

namespace txdv::editor {

class UiPort;

// Text up to, not including, its last "." (folder part included); unchanged without one.
std::string CutExtension(const std::string& name);
// Appends "/" unless the text already ends with one (an empty text gives "/").
std::string AddBackslash(const std::string& path);
// The four bytes of a value as text, low byte first, ending at the first zero byte.
std::string FourCCToStr(std::uint32_t value);
// The text with A-Z turned into a-z; other bytes are kept.
std::string LowerCase(std::string text);
// The alpha name that goes with a texture name: name + "a", except (compared in lower case)
// "white128a" -> "crackedglass128a", "white64" -> "scratcha64", "black64" -> "scratcha64".
std::string DefaultAlphaName(const std::string& name);
// Appends to list the names (without folder) of the entries of folder matching mask (shell
// wildcards, any case), folders included, in the order the file system returns them. When ui is given,
// pending window events are handled before each name is added.
void ListFiles(const std::string& folder, const std::string& mask, std::vector<std::string>& list,
               UiPort* ui = nullptr);
// True when bit (bit mod 32) of value is set.
constexpr bool BitIsSet(std::uint32_t value, int bit) {
    return ((value >> (static_cast<unsigned>(bit) & 31u)) & 1u) != 0;
}

} // namespace txdv::editor
