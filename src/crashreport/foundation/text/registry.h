#pragma once
// Registry strings of the crash reporter, kept in the program's INI key store
// (platform/key_store.h) under the root key's name and the key path.
#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

enum class TRegRoot { ClassesRoot, CurrentUser, LocalMachine };

// The value's text up to its first zero character; empty on any failure.
WideString RegReadString(TRegRoot root, const WideString& keyPath, const WideString& valueName);
// Creates the key when needed and stores the text; false when the store cannot be written.
bool RegWriteString(TRegRoot root, const WideString& keyPath, const WideString& valueName, const WideString& text);
// Removes the value; false when the key or the value does not exist or the store cannot be
// written.
bool RegRemoveValue(TRegRoot root, const WideString& keyPath, const WideString& valueName);

} // namespace txdv::vel
