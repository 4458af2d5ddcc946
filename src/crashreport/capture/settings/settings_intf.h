#pragma once
// The interfaces every other part of the crash reporter reads and changes settings through.
// Getters read a setting with the reader of its type; setters write it with the writer of its
// type and give the writer's result (false for an object without settings of its own, or when
// the module's record has another type). The operations stand in the order other parts rely on.
#include <cstdint>
#include <string_view>

#include "crashreport/capture/report/assistant_seam.h"
#include "crashreport/capture/report/fields.h"
#include "crashreport/capture/report/intf.h"
#include "crashreport/capture/settings/settings_keys.h"
#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

#define VEL_DECLARE_GetBool(Key) virtual bool Get##Key() = 0;
#define VEL_DECLARE_SetBool(Key) virtual bool Set##Key(bool value) = 0;
#define VEL_DECLARE_GetInt(Key) virtual std::int32_t Get##Key() = 0;
#define VEL_DECLARE_SetInt(Key) virtual bool Set##Key(std::int32_t value) = 0;
#define VEL_DECLARE_GetStr(Key) virtual WideString Get##Key() = 0;
#define VEL_DECLARE_SetStr(Key) virtual bool Set##Key(const WideString& value) = 0;
#define VEL_DECLARE_Bool(Key) VEL_DECLARE_GetBool(Key) VEL_DECLARE_SetBool(Key)
#define VEL_DECLARE_Int(Key) VEL_DECLARE_GetInt(Key) VEL_DECLARE_SetInt(Key)
#define VEL_DECLARE_Str(Key) VEL_DECLARE_GetStr(Key) VEL_DECLARE_SetStr(Key)
#define VEL_DECLARE_Ansi(Key)                                                                                          \
    virtual AnsiString Get##Key() = 0;                                                                                 \
    virtual bool Set##Key(const AnsiString& value) = 0;
#define VEL_DECLARE(kind, Key) VEL_DECLARE_##kind(Key)

class IVESettings : public virtual IInterface {
public:
    static constexpr TGuid IID = {0x27DBC590, 0x890F, 0x463E, {0x8D, 0x05, 0x32, 0xE3, 0x35, 0x84, 0x11, 0x9F}};

    // 0 for an object without settings of its own.
    virtual std::uintptr_t ModuleHandle() = 0;
    VEL_SETTINGS_OPS_2_TO_8(VEL_DECLARE)
    // The fields made from "AddFields" ("name=content" items); made on first request, then the same.
    virtual TIntf<IVEFields> AdditionalFields() = 0;
    VEL_SETTINGS_OPS_10(VEL_DECLARE)
    // The files made from "AddAttachs" ("file>sendAs>zip>field" items); made on first request.
    virtual TIntf<IVEAttachments> AdditionalAttachments() = 0;
    VEL_SETTINGS_OPS_12(VEL_DECLARE)
    // "Plugins" lists name as a whole item (ignoring case).
    virtual bool PluginEnabled(const WideString& name) = 0;
    virtual void SetPluginEnabled(const WideString& name, bool enabled) = 0;
    // The module's version text found through "VersionVar" when the object was made.
    virtual WideString VersionText() = 0;
    // The assistant "Assistant<n>" names (ignoring case), filled with the input remembered
    // before; null when none is defined or it cannot be built.
    virtual TIntf<INVAssistant> FindAssistant(const WideString& name) = 0;
    VEL_SETTINGS_OPS_16_TO_19(VEL_DECLARE)
};

class IVEModuleSettings : public virtual IVESettings {
public:
    static constexpr TGuid IID = {0xE2196B25, 0xD73A, 0x4F69, {0xB7, 0x9B, 0xD6, 0x55, 0x39, 0x76, 0x3B, 0x31}};

    // The module has a settings resource.
    virtual bool Valid() = 0;
    VEL_MODULE_SETTINGS_OPS_2(VEL_DECLARE)
    // Not "NoSettings".
    virtual bool SettingsLinked() = 0;
    // "MinDebugInfo" is not empty.
    virtual bool MinDebugInfoWanted() = 0;
    VEL_MODULE_SETTINGS_OPS_5(VEL_DECLARE)
    // "CrashOnBuffer" and not "CrashOnUnderrun"; "CrashOnBuffer" and "CrashOnUnderrun".
    virtual bool CheckBufferOverruns() = 0;
    virtual bool CheckBufferUnderruns() = 0;
    VEL_MODULE_SETTINGS_OPS_7_8(VEL_DECLARE)
    // Drops the module's records and reads its settings resource again.
    virtual void Reload() = 0;
};

class IVESettingsInternal : public virtual IInterface {
public:
    static constexpr TGuid IID = {0x8C612485, 0xCD17, 0x4C66, {0x8C, 0x62, 0xD6, 0xD9, 0x4D, 0x54, 0xEA, 0x50}};

    virtual bool ReadBoolProp(std::string_view key) = 0;
    virtual std::int32_t ReadIntProp(std::string_view key) = 0;
    virtual WideString ReadStrProp(std::string_view key) = 0;
    virtual std::int32_t ReadNumProp(std::string_view key) = 0;
    // Keeps what the pages left with Continue hold in their edits and check boxes.
    virtual void RememberFormInput(INVAssistant* assistant) = 0;
    // Puts remembered input back into the assistant's edits and check boxes.
    virtual void RestoreFormInput(INVAssistant* assistant) = 0;
    virtual void Reserved() = 0;
};

} // namespace txdv::vel
