// The settings object: lookup, typed readers and writers, and the main settings.
#include "crashreport/capture/settings/settings.h"

#include <atomic>

#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

namespace {

// Guards mainSettings. The old reference is swapped out under this lock.
std::mutex mainLock;
IVESettings* mainSettings = nullptr; // one counted reference; never released at exit
std::atomic<bool> sharedPackage{false};

} // namespace

// The new object is counted before the old one is released. Setting the same object again
// therefore keeps it alive. The release happens outside the lock, so whatever it runs does not run
// while holding mainLock.
void SetMainSettings(TIntf<IVESettings> settings) {
    IVESettings* old = nullptr;
    {
        std::lock_guard guard(mainLock);
        old = mainSettings;
        mainSettings = settings.get();
        if (mainSettings != nullptr) mainSettings->AddRef();
    }
    if (old != nullptr) old->Release();
}

TIntf<IVESettings> MainSettings() {
    std::lock_guard guard(mainLock);
    return TIntf<IVESettings>(mainSettings);
}

void SetSharedPackage(bool shared) { sharedPackage.store(shared); }
bool SharedPackage() { return sharedPackage.load(); }

// Without load, every field keeps its default: no records and not valid.
TIVESettings::TIVESettings(std::uintptr_t module, bool load) {
    if (!load) return;
    if (module == 0) module = SettingsModules().MainModule();
    record_ = AcquireModuleSettings(module);
    valid_ = record_ != nullptr;
    if (!valid_) return;
    module_ = module;
    props_ = &record_->Props;
    // Read through ReadIntProp, so the offset may come from the defaults or from the main
    // settings. 0 means there is no version text.
    const std::int32_t versionOffset = ReadIntProp("VersionVar");
    if (versionOffset != 0) versionText_ = ModuleVersionText(module_, versionOffset);
}

// The attachment and field lists drop their link to this object before its shared record is
// released.
TIVESettings::~TIVESettings() {
    if (addAttachs_) addAttachs_->ClearSettingsLink();
    if (addFields_) addFields_->ClearSettingsLink();
    ReleaseModuleSettings(record_);
}

// Each interface is tried in turn, and the first that answers fills out.
bool TIVESettings::QueryInterface(const TGuid& iid, void** out) {
    return Answer<IInterface>(this, iid, out) || Answer<IVESettings>(this, iid, out) ||
           Answer<IVEModuleSettings>(this, iid, out) || Answer<IVESettingsInternal>(this, iid, out);
}

// The object's own records always come first. The built-in table is consulted only with
// allowDefaults, and a default with no string gives an empty text.
bool TIVESettings::LookupProp(std::string_view key, bool allowDefaults, TPropValue& value) {
    if (props_ != nullptr && props_->Find(key, value)) return true;
    if (!allowDefaults) return false;
    const TSettingsDefault* row = FindSettingsDefault(key);
    if (row == nullptr) return false;
    value.Type = row->Type;
    value.BoolValue = row->BoolValue;
    value.IntValue = row->IntValue;
    value.StrValue = row->StrValue != nullptr ? AnsiToWide(row->StrValue) : WideString();
    return true;
}

// With no main settings yet, every object counts as the main one.
bool TIVESettings::IsMainSettings() {
    const TIntf<IVESettings> main = MainSettings();
    return !main || main->ModuleHandle() == module_;
}

namespace {

// What the reader of key finds: the object's own value (the defaults too for the main
// settings), else what the main settings object reads.
template <class T, class FromValue, class FromMain>
T ReadThrough(TIVESettings& self, std::string_view key, FromValue fromValue, FromMain fromMain) {
    // The main settings are fetched anew on every read, so a later SetMainSettings takes effect at
    // once.
    const TIntf<IVESettings> main = MainSettings();
    const bool isMain = !main || main->ModuleHandle() == self.ModuleHandle();
    TPropValue value;
    // Only the main settings see the built-in defaults. Any other object sees its own records,
    // then asks the main object, which then applies the defaults.
    if (self.LookupProp(key, isMain, value)) return fromValue(value);
    if (!isMain) {
        // When the main object does not offer IVESettingsInternal, the read falls to T{}.
        if (const auto internal = main.As<IVESettingsInternal>()) return fromMain(*internal);
    }
    // false, 0 or an empty text when nobody holds the key.
    return T{};
}

} // namespace

bool TIVESettings::ReadBoolProp(std::string_view key) {
    return ReadThrough<bool>(
        *this, key, [](const TPropValue& v) { return v.BoolValue; },
        [&](IVESettingsInternal& main) { return main.ReadBoolProp(key); });
}

std::int32_t TIVESettings::ReadIntProp(std::string_view key) {
    return ReadThrough<std::int32_t>(
        *this, key, [](const TPropValue& v) { return v.IntValue; },
        [&](IVESettingsInternal& main) { return main.ReadIntProp(key); });
}

WideString TIVESettings::ReadStrProp(std::string_view key) {
    WideString text = ReadThrough<WideString>(
        *this, key, [](TPropValue& v) { return std::move(v.StrValue); },
        [&](IVESettingsInternal& main) { return main.ReadStrProp(key); });
    // Expansion runs on every string, including one obtained from the main settings.
    ExpandVars(key, text);
    return text;
}

void TIVESettings::ExpandVars(std::string_view key, WideString& text) {
    // The frozen message is shown as written: a freeze report fills its variables itself.
    if (key == "FrozenMsg") return;
    const auto expand = SettingsHooks().ExpandTextVars;
    // Nothing is changed when the hook is unset or the text holds no '%'.
    if (expand == nullptr || text.find(u'%') == WideString::npos) return;
    // Each variable starts as its own name, so a plain object passes them through; an exception
    // object overrides ExceptionTextVars.
    WideString exceptClass = u"%exceptClass%", exceptMsg = u"%exceptMsg%", errorDetails = u"%errorDetails%";
    ExceptionTextVars(exceptClass, exceptMsg, errorDetails);
    // %bugReport% is passed its own name.
    expand(module_, text, exceptClass, errorDetails, u"%bugReport%", exceptMsg);
}

bool TIVESettings::WriteBoolProp(std::string_view key, bool value) {
    // Writers never fall through to the main settings: without records of its own, the object
    // refuses.
    return valid_ && props_ != nullptr &&
           props_->Write(key, ptBoolean, [&](TSettingsPropRec& r) { r.BoolValue = value; });
}

bool TIVESettings::WriteIntProp(std::string_view key, std::int32_t value) {
    return valid_ && props_ != nullptr &&
           props_->Write(key, ptInteger, [&](TSettingsPropRec& r) { r.IntValue = value; });
}

bool TIVESettings::WriteStrProp(std::string_view key, const WideString& value) {
    return valid_ && props_ != nullptr &&
           props_->Write(key, ptString, [&](TSettingsPropRec& r) { r.StrValue = ZeroTerminated(value); });
}

// The reload acts on the shared record, so every settings object of this module sees the new
// values.
void TIVESettings::Reload() { ReloadModuleSettings(record_); }

} // namespace txdv::vel
