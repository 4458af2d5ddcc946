/*
 * Reads, writes and removes string values in the platform key store, naming each entry by root and
 * key path in registry style. Every call opens the default store file anew, and any exception
 * becomes an empty or false result.
 */
#include "crashreport/foundation/text/registry.h"

#include "crashreport/foundation/text/texts.h"
#include "platform/key_store.h"
#include "platform/replace_file.h"

namespace txdv::vel {
namespace {

// CurrentUser with "Software\App" gives "HKEY_CURRENT_USER\Software\App"; any root but the first
// two names the local-machine root.
std::string KeyName(TRegRoot root, const WideString& keyPath) {
    const char* rootName = root == TRegRoot::ClassesRoot   ? "HKEY_CLASSES_ROOT"
                           : root == TRegRoot::CurrentUser ? "HKEY_CURRENT_USER"
                                                           : "HKEY_LOCAL_MACHINE";
    return std::string(rootName) + "\\" + WideToUtf8(keyPath);
}

} // namespace

WideString RegReadString(TRegRoot root, const WideString& keyPath, const WideString& valueName) {
    try {
        const auto value = platform::KeyStore(platform::KeyStore::DefaultFile())
                               .Read(KeyName(root, keyPath), WideToUtf8(valueName));
        if (!value) return {};
        WideString text = Utf8ToWide(*value);
        // With no zero character, find gives npos and the whole text is kept.
        return text.substr(0, text.find(u'\0'));
    } catch (const std::exception&) {
        return {};
    }
}

bool RegWriteString(TRegRoot root, const WideString& keyPath, const WideString& valueName, const WideString& text) {
    try {
        platform::KeyStore(platform::KeyStore::DefaultFile())
            .Write(KeyName(root, keyPath), WideToUtf8(valueName), WideToUtf8(text));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool RegRemoveValue(TRegRoot root, const WideString& keyPath, const WideString& valueName) {
    try {
        return platform::KeyStore(platform::KeyStore::DefaultFile())
            .DeleteValue(KeyName(root, keyPath), WideToUtf8(valueName));
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace txdv::vel
