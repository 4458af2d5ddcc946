// Module records: parsing a module's resource into them, the process-wide list that shares them
// between every settings object of a module, and values copied in and out under a lock.
#include <cstdio>
#include <new>

#include "crashreport/capture/settings/settings.h"
#include "crashreport/capture/settings/settings_stream.h"
#include "crashreport/foundation/modules/memory.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

struct TSettingsSharedBlock {
    int RefCount = 0;
    std::mutex Lock; // guards the list while a record is found, made, released or reloaded
    TModuleSettingsRec* Head = nullptr;
};

} // namespace txdv::vel

// Every copy of the crash reporter in the process meets at this one object: with default
// visibility the dynamic linker binds them all to the first definition, so the modules of a
// process that each carry the crash reporter share one list of module records.
extern "C" {
struct TVelSettingsRendezvous {
    std::mutex Mutex; // serialises making and freeing the shared block
    txdv::vel::TSettingsSharedBlock* Block;
};
__attribute__((visibility("default"))) constinit TVelSettingsRendezvous velExceptSettingsRendezvous{};
}

namespace txdv::vel {

namespace {

TVelSettingsRendezvous& Rendezvous() { return velExceptSettingsRendezvous; }

struct TPasswordKeys {
    const char* Password;
    const char* Account;
    const char* Server;
};
constexpr TPasswordKeys PasswordKeys[] = {
    {"SmtpPassword", "SmtpAccount", "SmtpServer"},
    {"HttpPassword", "HttpAccount", "HttpServer"},
    {"BugTrPassword", "BugTrAccount", "HttpServer"},
};

const WideString* StoredText(const TPropArray& props, std::string_view key) {
    const int i = SearchPropRecords(props, key);
    return i < 0 ? nullptr : &props.Records[static_cast<std::size_t>(i)].StrValue;
}

// Passwords are stored enciphered; the records hold them deciphered.
void DecipherPasswords(TPropArray& props) {
    const auto decipher = SettingsHooks().DecipherSettingsPassword;
    if (decipher == nullptr) return;
    for (const TPasswordKeys& keys : PasswordKeys) {
        const int i = SearchPropRecords(props, keys.Password);
        if (i < 0 || props.Records[static_cast<std::size_t>(i)].StrValue.empty()) continue;
        const WideString* account = StoredText(props, keys.Account);
        const WideString* server = StoredText(props, keys.Server);
        WideString& password = props.Records[static_cast<std::size_t>(i)].StrValue;
        password = ZeroTerminated(decipher(password, account != nullptr ? *account : WideString(),
                                           server != nullptr ? WideToAnsi(*server) : AnsiString()));
    }
}

TPropArray PropsFromResource(const std::vector<std::uint8_t>& data) {
    TPropArray props = ParseSettingsResource(data);
    DecipherPasswords(props);
    return props;
}

} // namespace

bool TPropList::Find(std::string_view key, TPropValue& value) const {
    std::shared_lock lock(lock_);
    const int i = SearchPropRecords(props_, key);
    if (i < 0) return false;
    const TSettingsPropRec& r = props_.Records[static_cast<std::size_t>(i)];
    value.Type = r.Type;
    value.BoolValue = r.BoolValue;
    value.IntValue = r.IntValue;
    value.StrValue = r.StrValue;
    return true;
}

void TPropList::Replace(TPropArray props) {
    std::unique_lock lock(lock_);
    props_ = std::move(props);
}

TPropArray TPropList::Copy() const {
    std::shared_lock lock(lock_);
    return props_;
}

TPropArray LoadModuleProps(std::uintptr_t module) {
    std::vector<std::uint8_t> data;
    if (!SettingsModules().SettingsResource(module, data)) return {};
    return PropsFromResource(data);
}

bool AddSettingsListRef() {
    std::lock_guard guard(Rendezvous().Mutex);
    TSettingsSharedBlock*& block = Rendezvous().Block;
    if (block == nullptr) {
        block = new (std::nothrow) TSettingsSharedBlock();
        if (block == nullptr) {
            std::fputs("internal error (opening settings buffer)\n", stderr);
            return false;
        }
    }
    ++block->RefCount;
    return true;
}

void ReleaseSettingsListRef() {
    std::lock_guard guard(Rendezvous().Mutex);
    TSettingsSharedBlock*& block = Rendezvous().Block;
    if (block == nullptr) return;
    if (block->RefCount > 1) {
        --block->RefCount;
        return;
    }
    delete block;
    block = nullptr;
}

namespace {

// The shared block while the caller holds a reference to it.
TSettingsSharedBlock& HeldBlock() {
    std::lock_guard guard(Rendezvous().Mutex);
    return *Rendezvous().Block;
}

} // namespace

TModuleSettingsRec* AcquireModuleSettings(std::uintptr_t module) {
    std::vector<std::uint8_t> data;
    if (!SettingsModules().SettingsResource(module, data)) return nullptr;
    if (!AddSettingsListRef()) return nullptr;
    TSettingsSharedBlock& block = HeldBlock();
    std::lock_guard guard(block.Lock);
    TModuleSettingsRec** link = &block.Head;
    while (*link != nullptr && (*link)->Module != module) link = &(*link)->Next;
    if (*link == nullptr) {
        auto* record = new TModuleSettingsRec();
        record->Module = module;
        record->Props.Replace(PropsFromResource(data));
        *link = record;
    }
    ++(*link)->RefCount;
    return *link;
}

void ReleaseModuleSettings(TModuleSettingsRec* record) {
    if (record == nullptr) return;
    {
        TSettingsSharedBlock& block = HeldBlock();
        std::lock_guard guard(block.Lock);
        if (record->RefCount > 1) {
            --record->RefCount;
        } else {
            TModuleSettingsRec** link = &block.Head;
            while (*link != nullptr && *link != record) link = &(*link)->Next;
            if (*link != nullptr) *link = record->Next;
            delete record;
        }
    }
    ReleaseSettingsListRef();
}

void ReloadModuleSettings(TModuleSettingsRec* record) {
    if (record == nullptr) return;
    TSettingsSharedBlock& block = HeldBlock();
    std::lock_guard guard(block.Lock);
    record->Props.Replace(LoadModuleProps(record->Module));
}

int SettingsListCount() {
    std::lock_guard guard(Rendezvous().Mutex);
    if (Rendezvous().Block == nullptr) return 0;
    std::lock_guard listGuard(Rendezvous().Block->Lock);
    int n = 0;
    for (auto* r = Rendezvous().Block->Head; r != nullptr; r = r->Next) ++n;
    return n;
}

WideString ModuleVersionText(std::uintptr_t module, std::int64_t offset) {
    constexpr std::size_t MaxText = 256;
    TSettingsModules& modules = SettingsModules();
    if (offset <= 0 || static_cast<std::uint64_t>(offset) > UINTPTR_MAX - module) return {};
    const std::uintptr_t address = module + static_cast<std::uintptr_t>(offset);
    if (modules.ModuleOfAddress(address) != module) return {};
    std::uint8_t bytes[MaxText];
    const std::size_t read = SafeFetch(address, bytes, MaxText);
    std::size_t length = 0;
    while (length < read && bytes[length] != 0) ++length;
    // The text never runs on past the end of the module.
    while (length > 0 && modules.ModuleOfAddress(address + length - 1) != module) --length;
    return AnsiToWide(AnsiString(reinterpret_cast<const char*>(bytes), length));
}

} // namespace txdv::vel
