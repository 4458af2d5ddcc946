#include "editor/core/window/text_utils.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fnmatch.h>

#include "editor/core/window/ui_port.h"

namespace txdv::editor {

std::string CutExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string AddBackslash(const std::string& path) {
    if (!path.empty() && path.back() == '/') return path;
    return path + "/";
}

std::string FourCCToStr(std::uint32_t value) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((value >> (8 * i)) & 0xFF);
        if (c == '\0') break;
        text += c;
    }
    return text;
}

std::string LowerCase(std::string text) {
    // ASCII only: texture names are bytes, and the result must not depend on the user's locale.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string DefaultAlphaName(const std::string& name) {
    const std::string lower = LowerCase(name);
    if (lower == "white128a") return "crackedglass128a";
    if (lower == "white64" || lower == "black64") return "scratcha64";
    return name + "a";
}

void ListFiles(const std::string& folder, const std::string& mask, std::vector<std::string>& list, UiPort* ui) {
    // "*.*" matches every name, with or without a dot, as the shell's own search does.
    const std::string pattern = mask == "*.*" ? "*" : mask;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Names match as Windows matches them, whatever their case (X.TEMPLATE for "*.template").
        if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
        if (ui != nullptr) ui->ProcessEvents();
        list.push_back(name);
    }
}

} // namespace txdv::editor
