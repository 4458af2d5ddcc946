#pragma once
// The crash reporter's settings store: the records of each module's settings resource, shared by
// every settings object of that module in the process; the built-in defaults behind them; the
// settings object TIVESettings with its typed readers and writers; and the search for the
// settings that apply to a module, an address or a caller.
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "crashreport/capture/settings/settings_intf.h"
#include "crashreport/capture/settings/settings_records.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

// --- What the settings reach outside this library through

// The loaded modules as the settings see them. A module is a loaded ELF object; its handle is
// the address its ELF header is mapped at.
class TSettingsModules {
public:
    virtual ~TSettingsModules() = default;
    // The main executable.
    virtual std::uintptr_t MainModule() = 0;
    // The module that holds the crash reporter's code.
    virtual std::uintptr_t OwnModule() = 0;
    // The module holding address, or 0.
    virtual std::uintptr_t ModuleOfAddress(std::uintptr_t address) = 0;
    // Every loaded module, from the lowest address up.
    virtual std::vector<std::uintptr_t> Modules() = 0;
    // The settings resource the module carries; false when it carries none.
    virtual bool SettingsResource(std::uintptr_t module, std::vector<std::uint8_t>& data) = 0;
};

// The type and name of the module resource (a "TXDV" note) that holds a module's settings stream.
inline constexpr char16_t SettingsResourceType[] = u"RCDATA";
inline constexpr char16_t SettingsResourceName[] = u"TVELEXCEPT";

// The modules of this process; a module carries settings when it has the settings resource.
TSettingsModules& ProcessSettingsModules();
// The modules the settings use (ProcessSettingsModules() unless replaced, as tests do). Set it
// before any settings object exists.
TSettingsModules& SettingsModules();
void SetSettingsModules(TSettingsModules* modules); // null: the process's own again

struct TSettingsHooks {
    // Replaces the text variables in text (module 0: the main module); the four values stand for
    // %exceptClass%, %errorDetails%, %bugReport% and %exceptMsg%. Null: texts stay as they are.
    void (*ExpandTextVars)(std::uintptr_t module, WideString& text, const WideString& exceptClass,
                           const WideString& errorDetails, const WideString& bugReport,
                           const WideString& exceptMsg) = nullptr;
    // The plain text of a stored password. Null: the stored text is kept.
    WideString (*DecipherSettingsPassword)(const WideString& password, const WideString& account,
                                           const AnsiString& server) = nullptr;
    // Builds an assistant from form resources. Null: there is none.
    TLoadAssistantFn LoadAssistantFromResources = nullptr;
};
// The hooks the process starts with: the foundation's text variables, nothing else yet.
TSettingsHooks DefaultSettingsHooks();
// The hooks in use; changed at start-up, before any settings object exists.
TSettingsHooks& SettingsHooks();

// --- Records

// A value copied out of a record or a default row.
struct TPropValue {
    std::uint8_t Type = ptString;
    bool BoolValue = false;
    std::int32_t IntValue = 0;
    WideString StrValue;
};

// A property array that several threads may read and write: every access copies values in or
// out under the list's own lock, so no reader ever holds a record that a writer moves.
class TPropList {
public:
    TPropList() = default;
    explicit TPropList(TPropArray props) : props_(std::move(props)) {}

    // The first record named key; false when there is none.
    bool Find(std::string_view key, TPropValue& value) const;
    // The writer's step: finds key (adding it with type and zero values when missing) and, when
    // the record has that type, lets store change it. False on another type.
    template <class F>
    bool Write(std::string_view key, std::uint8_t type, F store) {
        std::unique_lock lock(lock_);
        int i = SearchPropRecords(props_, key);
        if (i < 0) {
            AppendPropRecord(props_, key, type);
            i = static_cast<int>(props_.Records.size()) - 1;
        }
        TSettingsPropRec& r = props_.Records[static_cast<std::size_t>(i)];
        if (r.Type != type) return false;
        store(r);
        return true;
    }
    void Replace(TPropArray props);
    TPropArray Copy() const;

private:
    mutable std::shared_mutex lock_;
    TPropArray props_;
};

// The records of one module, shared by every settings object of it in the process.
struct TModuleSettingsRec {
    int RefCount = 0;
    std::uintptr_t Module = 0;
    TPropList Props;
    TModuleSettingsRec* Next = nullptr;
};

// The module's settings resource parsed, with its stored passwords deciphered.
TPropArray LoadModuleProps(std::uintptr_t module);

// The process-wide list of module records. Each holder of a record also holds one reference to
// the list; the list goes with its last reference.
bool AddSettingsListRef();
void ReleaseSettingsListRef();
// The record of module, found or made and loaded, counted once more; null when the module has no
// settings resource or the list cannot be had.
TModuleSettingsRec* AcquireModuleSettings(std::uintptr_t module);
void ReleaseModuleSettings(TModuleSettingsRec* record);
// Drops the record's values and loads them again.
void ReloadModuleSettings(TModuleSettingsRec* record);
// The number of module records in the list (0 without a list).
int SettingsListCount();

// --- The settings object

#define VEL_IMPLEMENT_GetBool(Key)                                                                                     \
    bool Get##Key() override { return ReadBoolProp(#Key); }
#define VEL_IMPLEMENT_SetBool(Key)                                                                                     \
    bool Set##Key(bool value) override { return WriteBoolProp(#Key, value); }
#define VEL_IMPLEMENT_GetInt(Key)                                                                                      \
    std::int32_t Get##Key() override { return ReadIntProp(#Key); }
#define VEL_IMPLEMENT_SetInt(Key)                                                                                      \
    bool Set##Key(std::int32_t value) override { return WriteIntProp(#Key, value); }
#define VEL_IMPLEMENT_GetStr(Key)                                                                                      \
    WideString Get##Key() override { return ReadStrProp(#Key); }
#define VEL_IMPLEMENT_SetStr(Key)                                                                                      \
    bool Set##Key(const WideString& value) override { return WriteStrProp(#Key, value); }
#define VEL_IMPLEMENT_Bool(Key) VEL_IMPLEMENT_GetBool(Key) VEL_IMPLEMENT_SetBool(Key)
#define VEL_IMPLEMENT_Int(Key) VEL_IMPLEMENT_GetInt(Key) VEL_IMPLEMENT_SetInt(Key)
#define VEL_IMPLEMENT_Str(Key) VEL_IMPLEMENT_GetStr(Key) VEL_IMPLEMENT_SetStr(Key)
#define VEL_IMPLEMENT_Ansi(Key)                                                                                        \
    AnsiString Get##Key() override { return WideToAnsi(ReadStrProp(#Key)); }                                          \
    bool Set##Key(const AnsiString& value) override { return WriteStrProp(#Key, AnsiToWide(value)); }
#define VEL_IMPLEMENT(kind, Key) VEL_IMPLEMENT_##kind(Key)

// The settings of one module. Its readers look in the module's records, then (for the main
// settings, see IsMainSettings) in the built-in defaults, or else ask the main settings object;
// they check no types. Its writers change only the module's records, adding a missing key with
// the writer's type, and fail on another type or without records.
class TIVESettings : public TInterfacedObject<IVEModuleSettings, IVESettingsInternal> {
public:
    // With load, the object takes the module's shared record (module 0: the main executable) and
    // is valid when the module has a settings resource; without, it stays empty and not valid.
    TIVESettings(std::uintptr_t module, bool load);
    ~TIVESettings() override;

    bool QueryInterface(const TGuid& iid, void** out) override;

    // The value of key: the object's records first (its module's, or another set by a derived
    // object), then, with allowDefaults, the built-in table. False when nothing has it.
    virtual bool LookupProp(std::string_view key, bool allowDefaults, TPropValue& value);

    // This object counts as the main settings when there is no main settings object yet or when
    // that one is of the same module.
    bool IsMainSettings();

    // Readers (IVESettingsInternal). The string reader replaces text variables in every value but
    // that of "FrozenMsg".
    bool ReadBoolProp(std::string_view key) override;
    std::int32_t ReadIntProp(std::string_view key) override;
    WideString ReadStrProp(std::string_view key) override;
    std::int32_t ReadNumProp(std::string_view key) override { return ReadIntProp(key); }
    void RememberFormInput(INVAssistant* assistant) override;
    void RestoreFormInput(INVAssistant* assistant) override;
    void Reserved() override {}

    // Writers: false when the object has no records or key's record has another type. An empty
    // text is stored as the null text.
    bool WriteBoolProp(std::string_view key, bool value);
    bool WriteIntProp(std::string_view key, std::int32_t value);
    bool WriteNumProp(std::string_view key, std::int32_t value) { return WriteIntProp(key, value); }
    bool WriteStrProp(std::string_view key, const WideString& value);

    // IVESettings
    std::uintptr_t ModuleHandle() override { return module_; }
    VEL_SETTINGS_OPS_2_TO_8(VEL_IMPLEMENT)
    TIntf<IVEFields> AdditionalFields() override;
    VEL_SETTINGS_OPS_10(VEL_IMPLEMENT)
    TIntf<IVEAttachments> AdditionalAttachments() override;
    VEL_SETTINGS_OPS_12(VEL_IMPLEMENT)
    bool PluginEnabled(const WideString& name) override;
    void SetPluginEnabled(const WideString& name, bool enabled) override;
    WideString VersionText() override { return versionText_; }
    TIntf<INVAssistant> FindAssistant(const WideString& name) override;
    VEL_SETTINGS_OPS_16_TO_19(VEL_IMPLEMENT)

    // IVEModuleSettings
    bool Valid() override { return valid_; }
    VEL_MODULE_SETTINGS_OPS_2(VEL_IMPLEMENT)
    bool SettingsLinked() override { return !ReadBoolProp("NoSettings"); }
    bool MinDebugInfoWanted() override { return !ReadStrProp("MinDebugInfo").empty(); }
    VEL_MODULE_SETTINGS_OPS_5(VEL_IMPLEMENT)
    bool CheckBufferOverruns() override { return ReadBoolProp("CrashOnBuffer") && !ReadBoolProp("CrashOnUnderrun"); }
    bool CheckBufferUnderruns() override { return ReadBoolProp("CrashOnBuffer") && ReadBoolProp("CrashOnUnderrun"); }
    VEL_MODULE_SETTINGS_OPS_7_8(VEL_IMPLEMENT)
    void Reload() override;

    // The records the writers change (null when there are none), for checks and dumps.
    TPropList* PropRecords() const { return props_; }

protected:
    // For a derived object with records of its own: they become the ones looked in and written.
    void SetPropRecords(TPropList* props) { props_ = props; }
    void SetValid(bool valid) { valid_ = valid; }
    void SetModuleHandle(std::uintptr_t module) { module_ = module; }
    void SetVersionText(WideString text) { versionText_ = std::move(text); }

    // An exception object gives the values of %exceptClass%, %exceptMsg% and %errorDetails%; a
    // plain settings object leaves the variables' own names in place, so they stay as they are.
    virtual void ExceptionTextVars(WideString& exceptClass, WideString& exceptMsg, WideString& errorDetails) {
        (void)exceptClass, (void)exceptMsg, (void)errorDetails;
    }
    // An exception object whose screenshot is off answers false.
    virtual bool ScreenshotWanted() { return true; }
    // The exception object an assistant is built for; null for a plain settings object.
    virtual IVESettings* AssistantException() { return nullptr; }

private:
    void ExpandVars(std::string_view key, WideString& text);

    bool valid_ = false;
    std::uintptr_t module_ = 0;
    TModuleSettingsRec* record_ = nullptr;
    TPropList* props_ = nullptr;
    WideString versionText_;
    std::mutex listsLock_; // the lists below are made once
    TIntf<TIVEAttachments> addAttachs_;
    TIntf<TIVEFields> addFields_;
    TIntf<TIVEFields> inputCache_;
};

// The text at module + offset as the module holds it (Windows-1252, zero-terminated, at most 256
// bytes); empty when the offset leads outside the module or the memory cannot be read.
WideString ModuleVersionText(std::uintptr_t module, std::int64_t offset);

// --- Finding the settings that apply

// The process-wide main settings: those of the module that holds the crash reporter, set at
// start-up. Null before.
void SetMainSettings(TIntf<IVESettings> settings);
TIntf<IVESettings> MainSettings();

// Whether the crash reporter is a shared package (set at start-up; false by default).
void SetSharedPackage(bool shared);
bool SharedPackage();

// The settings of module (0: the main executable): its own when they are valid and linked in,
// or when it has none and the crash reporter is no shared package; else those FindSettingsModule
// gives when they are valid and linked in; else its own after all.
TIntf<IVEModuleSettings> GetModuleSettings(std::uintptr_t module);
// The settings that hold for the module containing address.
TIntf<IVEModuleSettings> GetAddressSettings(std::uintptr_t address);
// The settings that hold for the module of the code calling it.
TIntf<IVEModuleSettings> GetReturnAddressSettings();
// The settings that hold for the module of the return address levels frames up the calling
// code's stack (0: the calling code itself, 1: its caller). The frames are found through the
// unwind tables, since code need not keep frame pointers; levels beyond the stack count as an
// address outside every module.
TIntf<IVEModuleSettings> GetCallerSettings(int levels);
// The settings of the crash reporter's own module when it carries a resource, else of the first
// module (from the lowest address) with a resource, a later one taking its place while the one
// taken says "NoSettings". Null when no module carries settings.
TIntf<IVEModuleSettings> FindSettingsModule();

} // namespace txdv::vel
