#pragma once
// The two small thread-safe lists a bug report is built from: named text fields and the files to
// send with it. Either can be linked to a settings object and then writes every change back into
// its "AddFields" or "AddAttachs" setting; a field list can also be linked to an exception, whose
// lock it then shares and whose report it marks as changed.
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "crashreport/capture/report/intf.h"
#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

class TIVESettings;

class IVEFields : public virtual IInterface {
public:
    static constexpr TGuid IID = {0xAF0EA7A7, 0x2B36, 0x46FD, {0xBF, 0x2E, 0x24, 0x5A, 0xBA, 0x27, 0x40, 0xE2}};
    // Holds the list (and the linked exception) across several operations.
    virtual void EnterLock() = 0;
    virtual void LeaveLock() = 0;
    virtual int Count() = 0;
    // Empty when index is out of range.
    virtual WideString NameAt(int index) = 0;
    // Renames the field at index when in range and different (case-sensitive).
    virtual void SetNameAt(int index, const WideString& name) = 0;
    // Index of the first field named name (ignoring case), or -1.
    virtual int IndexOfName(const WideString& name) = 0;
    // Content of the field named name; empty when there is none.
    virtual WideString ValueOf(const WideString& name) = 0;
    // Only while accepting: the content trimmed; an empty one deletes the field, a new name is
    // inserted at the add index (at the end when that is 0), a present field whose name or content
    // differs takes both.
    virtual void SetValueOf(const WideString& name, const WideString& content) = 0;
    virtual void AddField(const WideString& name, const WideString& content) = 0;
    // Only while accepting and for a non-empty trimmed content: puts the field at index (clamped
    // to 0..Count), moving a field of that name from where it was.
    virtual void InsertField(int index, const WideString& name, const WideString& content) = 0;
    virtual void DeleteAt(int index) = 0;
    virtual void DeleteByName(const WideString& name) = 0;
    // A new accepting list with the same fields, without links.
    virtual TIntf<IVEFields> Duplicate() = 0;
};

class IVEFieldsEx : public virtual IInterface {
public:
    static constexpr TGuid IID = {0xD9EED670, 0xC965, 0x403D, {0x92, 0xE0, 0xBF, 0x11, 0xD8, 0x54, 0x91, 0x1D}};
    virtual void ClearExceptionLink() = 0;
    virtual void ClearSettingsLink() = 0;
    // Where new fields go when it is 1 or more; 0 = at the end.
    virtual void SetAddIndex(int index) = 0;
    // Switches accepting on; a new list starts with it off.
    virtual void Accept() = 0;
};

class IVEAttachments : public virtual IInterface {
public:
    static constexpr TGuid IID = {0x7DE1DA9C, 0x28D7, 0x4527, {0x95, 0x4F, 0xF9, 0x51, 0xB8, 0x8B, 0xEE, 0x41}};
    virtual void EnterLock() = 0;
    virtual void LeaveLock() = 0;
    virtual int Count() = 0;
    // The four names of the item at index; false when out of range.
    virtual bool ItemAt(int index, WideString& file, WideString& sendAs, WideString& zip, WideString& field) = 0;
    // Appends a file (nothing for an empty file name). An empty send-as name becomes the file's
    // name without folder, an empty field name the send-as name without its extension.
    virtual void AddFile(const WideString& file, const WideString& sendAs, const WideString& zip,
                         const WideString& field) = 0;
    // Removes the first item of that file name (ignoring case); false when there is none.
    virtual bool RemoveFile(const WideString& file) = 0;
    virtual void RemoveAll() = 0;
    // A new list with the same items, without a link.
    virtual TIntf<IVEAttachments> Duplicate() = 0;
};

class IVEAttachmentsInternal : public virtual IInterface {
public:
    static constexpr TGuid IID = {0x1E8B96CB, 0x8314, 0x4C9E, {0xA3, 0x27, 0x7C, 0xDA, 0x83, 0xA5, 0x59, 0x82}};
    virtual void ClearSettingsLink() = 0;
};

// What a field list needs of the exception it is linked to. Changes are made between
// BeginUpdate and EndUpdate, and EndUpdate comes after the list has let go of both locks, so the
// report-changed callbacks the exception runs there may use the list again.
class TExceptionLink {
public:
    virtual void EnterLock() = 0;
    virtual void LeaveLock() = 0;
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    virtual void MarkReportChanged() = 0;

protected:
    ~TExceptionLink() = default;
};

struct TField {
    WideString Name;
    WideString Content;
    friend bool operator==(const TField&, const TField&) = default;
};

// The field list. The settings link and the exception link are not counted: their owners clear
// them before they go. An exception owner clears its link while no other thread uses the list.
class TIVEFields final : public TInterfacedObject<IVEFields, IVEFieldsEx> {
public:
    TIVEFields(TExceptionLink* exception, TIVESettings* settings);

    bool QueryInterface(const TGuid& iid, void** out) override;

    void EnterLock() override;
    void LeaveLock() override;
    int Count() override;
    WideString NameAt(int index) override;
    void SetNameAt(int index, const WideString& name) override;
    int IndexOfName(const WideString& name) override;
    WideString ValueOf(const WideString& name) override;
    void SetValueOf(const WideString& name, const WideString& content) override;
    void AddField(const WideString& name, const WideString& content) override;
    void InsertField(int index, const WideString& name, const WideString& content) override;
    void DeleteAt(int index) override;
    void DeleteByName(const WideString& name) override;
    TIntf<IVEFields> Duplicate() override;

    void ClearExceptionLink() override;
    void ClearSettingsLink() override;
    void SetAddIndex(int index) override;
    void Accept() override;

    // A copy of the fields in order, and the add index (for the report and for checks).
    std::vector<TField> Fields();
    int AddIndex();

private:
    class TGuard;
    int IndexOfNameLocked(const WideString& name) const;
    void DeleteAtLocked(int index);
    void InsertFieldLocked(int index, const WideString& name, const WideString& content);
    void Publish();

    std::atomic<TExceptionLink*> exception_; // read before the list's lock is taken
    TIVESettings* settings_;
    std::vector<TField> items_;
    int addIndex_ = 0;
    bool accepting_ = false;
    std::recursive_mutex lock_;
};

struct TAttachment {
    WideString File;
    WideString SendAs;
    WideString Zip;
    WideString Field;
    friend bool operator==(const TAttachment&, const TAttachment&) = default;
};

// The attachment list; its settings link is not counted (the settings object clears it).
class TIVEAttachments final : public TInterfacedObject<IVEAttachments, IVEAttachmentsInternal> {
public:
    explicit TIVEAttachments(TIVESettings* settings = nullptr);

    bool QueryInterface(const TGuid& iid, void** out) override;

    void EnterLock() override;
    void LeaveLock() override;
    int Count() override;
    bool ItemAt(int index, WideString& file, WideString& sendAs, WideString& zip, WideString& field) override;
    void AddFile(const WideString& file, const WideString& sendAs, const WideString& zip,
                 const WideString& field) override;
    bool RemoveFile(const WideString& file) override;
    void RemoveAll() override;
    TIntf<IVEAttachments> Duplicate() override;

    void ClearSettingsLink() override;
    // Links the list to settings (changes from now on are written there).
    void SetSettingsLink(TIVESettings* settings);

    // A copy of the items in order.
    std::vector<TAttachment> Items();

private:
    void Publish();

    TIVESettings* settings_;
    std::vector<TAttachment> items_;
    std::recursive_mutex lock_;
};

// An empty attachment list without a link.
TIntf<IVEAttachments> NewAttachmentList();

// The text a field list publishes: "name=content" items joined by "|".
WideString FieldsText(const std::vector<TField>& fields);
// The text an attachment list publishes: "file>sendAs>zip>field" items joined by "|".
WideString AttachmentsText(const std::vector<TAttachment>& items);

} // namespace txdv::vel
