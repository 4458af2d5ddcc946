/*
 * Implements the field list and the attachment list, and the two functions that turn each list
 * into the single text it writes to settings. Every public field-list method takes a TGuard, which
 * locks the linked exception before the list's own recursive mutex; the Locked helpers rely on
 * that hold and are shared by the public methods. Each real change ends in Publish, which rewrites
 * the whole "AddFields" setting and marks the exception's report changed. The guard's EndUpdate
 * runs only after both locks are released. The attachment list uses just its own mutex and
 * publishes to "AddAttachs".
 */
#include "crashreport/capture/report/fields.h"

#include <algorithm>

#include "crashreport/capture/settings/settings.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

// The separator goes before every item except the first, which is found by address, so fields
// {a,1},{b,2} give "a=1|b=2" and an empty vector gives an empty text. A '=' or '|' inside a name
// or content is written as it is.
WideString FieldsText(const std::vector<TField>& fields) {
    WideString text;
    for (const TField& f : fields) {
        if (&f != &fields.front()) text += u'|';
        text += f.Name + u"=" + f.Content;
    }
    return text;
}

// Joined the same way as FieldsText, with four parts per item separated by '>'; an item with an
// empty zip gives "dir/x.log>x.log>>x".
WideString AttachmentsText(const std::vector<TAttachment>& items) {
    WideString text;
    for (const TAttachment& a : items) {
        if (&a != &items.front()) text += u'|';
        text += a.File + u">" + a.SendAs + u">" + a.Zip + u">" + a.Field;
    }
    return text;
}

// --- fields

// An operation's hold on the list: the linked exception's lock first, then the list's. A change
// is bracketed by the exception's update count, closed after both locks are let go, so the
// callbacks the exception runs for a changed report find the list free.
class TIVEFields::TGuard {
public:
    // Steps run in the reverse order of the destructor: update opened, then the exception lock,
    // then the list lock. change_ is forced false when there is no exception, so BeginUpdate and
    // EndUpdate are called only on a linked exception.
    TGuard(TIVEFields& fields, bool change)
        : fields_(fields), exception_(fields.exception_), change_(change && exception_ != nullptr) {
        if (change_) exception_->BeginUpdate();
        if (exception_ != nullptr) exception_->EnterLock();
        fields_.lock_.lock();
    }
    ~TGuard() {
        fields_.lock_.unlock();
        if (exception_ != nullptr) exception_->LeaveLock();
        if (change_) exception_->EndUpdate();
    }
    TGuard(const TGuard&) = delete;
    TGuard& operator=(const TGuard&) = delete;

private:
    TIVEFields& fields_;
    TExceptionLink* exception_;
    bool change_;
};

TIVEFields::TIVEFields(TExceptionLink* exception, TIVESettings* settings) : exception_(exception), settings_(settings) {}

bool TIVEFields::QueryInterface(const TGuid& iid, void** out) {
    return Answer<IInterface>(this, iid, out) || Answer<IVEFields>(this, iid, out) ||
           Answer<IVEFieldsEx>(this, iid, out);
}

// Takes the locks in the same order as TGuard, exception before list, so callers holding the list
// across several calls never take the two locks in the opposite order.
void TIVEFields::EnterLock() {
    if (TExceptionLink* e = exception_) e->EnterLock();
    lock_.lock();
}

void TIVEFields::LeaveLock() {
    lock_.unlock();
    if (TExceptionLink* e = exception_) e->LeaveLock();
}

int TIVEFields::Count() {
    TGuard guard(*this, false);
    return static_cast<int>(items_.size());
}

// An out-of-range index gives an empty name rather than failing.
WideString TIVEFields::NameAt(int index) {
    TGuard guard(*this, false);
    return index >= 0 && index < static_cast<int>(items_.size()) ? items_[static_cast<std::size_t>(index)].Name
                                                                  : WideString();
}

// The change guard is taken even when nothing is renamed. Publish runs only when the name differs
// case-sensitively, so renaming "Ab" to "ab" publishes.
void TIVEFields::SetNameAt(int index, const WideString& name) {
    TGuard guard(*this, true);
    if (index < 0 || index >= static_cast<int>(items_.size())) return;
    WideString& current = items_[static_cast<std::size_t>(index)].Name;
    if (current == name) return;
    current = name;
    Publish();
}

// The caller must hold the guard. This is a linear, case-insensitive search in which the first
// match wins, so when names match ignoring case only the earliest one is ever found.
int TIVEFields::IndexOfNameLocked(const WideString& name) const {
    const auto hit = std::find_if(items_.begin(), items_.end(), [&](const TField& f) { return EqualTextW(f.Name, name); });
    return hit == items_.end() ? -1 : static_cast<int>(hit - items_.begin());
}

int TIVEFields::IndexOfName(const WideString& name) {
    TGuard guard(*this, false);
    return IndexOfNameLocked(name);
}

WideString TIVEFields::ValueOf(const WideString& name) {
    TGuard guard(*this, false);
    const int i = IndexOfNameLocked(name);
    return i < 0 ? WideString() : items_[static_cast<std::size_t>(i)].Content;
}

// Content is trimmed before use, and a content that trims to empty deletes the field of that name.
// Nothing at all happens until Accept has run.
void TIVEFields::SetValueOf(const WideString& name, const WideString& content) {
    TGuard guard(*this, true);
    if (!accepting_) return;
    const WideString trimmed = TrimCopyW(content);
    const int i = IndexOfNameLocked(name);
    if (trimmed.empty()) {
        if (i >= 0) DeleteAtLocked(i);
        return;
    }
    if (i < 0) {
        // With addIndex_ 2 and three fields, the new field becomes index 2; with addIndex_ 0 it is
        // appended as index 3.
        InsertFieldLocked(addIndex_ >= 1 ? addIndex_ : static_cast<int>(items_.size()), name, trimmed);
        return;
    }
    TField& field = items_[static_cast<std::size_t>(i)];
    // The name is compared case-sensitively, so a field found ignoring case but spelled
    // differently takes the caller's spelling and publishes.
    if (field.Content == trimmed && field.Name == name) return;
    field = {name, trimmed};
    Publish();
}

// Since this is SetValueOf, adding never duplicates a name, and an empty content removes the
// field.
void TIVEFields::AddField(const WideString& name, const WideString& content) { SetValueOf(name, content); }

void TIVEFields::InsertField(int index, const WideString& name, const WideString& content) {
    TGuard guard(*this, true);
    InsertFieldLocked(index, name, content);
}

// Trace: for fields [a,b,c], InsertField(3,"a","x") clamps the index to 3, deletes "a" at 0, and
// lowers the index to 2 because the list shrank before the slot, ending as [b,c,"a"=x]. A field
// already at the target with the same content is left alone.
void TIVEFields::InsertFieldLocked(int index, const WideString& name, const WideString& content) {
    const WideString trimmed = TrimCopyW(content);
    if (trimmed.empty() || !accepting_) return;
    index = std::clamp(index, 0, static_cast<int>(items_.size()));
    const int present = IndexOfNameLocked(name);
    if (present >= 0) {
        if (present == index && items_[static_cast<std::size_t>(present)].Content == trimmed) return;
        DeleteAtLocked(present);
        if (present < index) --index;
    }
    items_.insert(items_.begin() + index, TField{name, trimmed});
    // This keeps the add index just past the block it marks. With addIndex_ 2, an insert at 2
    // moves it to 3, so the next added field lands after this one.
    if (addIndex_ >= 1 && addIndex_ >= index) ++addIndex_;
    Publish();
}

void TIVEFields::DeleteAt(int index) {
    TGuard guard(*this, true);
    DeleteAtLocked(index);
}

void TIVEFields::DeleteAtLocked(int index) {
    if (index < 0 || index >= static_cast<int>(items_.size())) return;
    items_.erase(items_.begin() + index);
    // This mirrors the insert: removing a field before the add index moves the index down by one,
    // and removing the field at the index leaves it.
    if (addIndex_ >= 1 && addIndex_ > index) --addIndex_;
    Publish();
}

void TIVEFields::DeleteByName(const WideString& name) {
    TGuard guard(*this, true);
    // A missing name gives -1, which DeleteAtLocked ignores.
    DeleteAtLocked(IndexOfNameLocked(name));
}

// The copy has no links, so filling it publishes nowhere. Accept must come first, because AddField
// drops everything while accepting is off. Fields() snapshots this list under its own guard, and
// that guard is released before the copy is filled.
TIntf<IVEFields> TIVEFields::Duplicate() {
    auto copy = MakeIntf<TIVEFields>(nullptr, nullptr);
    copy->Accept();
    for (const TField& f : Fields()) copy->AddField(f.Name, f.Content);
    return TIntf<IVEFields>(copy);
}

// Only the list's own lock is taken, because a guard would call into the exception that is being
// unlinked.
void TIVEFields::ClearExceptionLink() {
    std::lock_guard guard(lock_);
    exception_ = nullptr;
}

void TIVEFields::ClearSettingsLink() {
    std::lock_guard guard(lock_);
    settings_ = nullptr;
}

// There is no change guard and no Publish here: the index affects only where later fields go, and
// values below 1 mean append.
void TIVEFields::SetAddIndex(int index) {
    TGuard guard(*this, false);
    addIndex_ = index;
}

// Until this runs, SetValueOf, AddField and InsertField do nothing, while renames and deletes
// still work.
void TIVEFields::Accept() {
    TGuard guard(*this, false);
    accepting_ = true;
}

std::vector<TField> TIVEFields::Fields() {
    TGuard guard(*this, false);
    return items_;
}

int TIVEFields::AddIndex() {
    TGuard guard(*this, false);
    return addIndex_;
}

// The caller holds the guard, so the published text matches items_; the whole list is rewritten on
// every change.
void TIVEFields::Publish() {
    if (settings_ != nullptr) settings_->WriteStrProp("AddFields", FieldsText(items_));
    if (TExceptionLink* e = exception_) e->MarkReportChanged();
}

// --- attachments

TIVEAttachments::TIVEAttachments(TIVESettings* settings) : settings_(settings) {}

bool TIVEAttachments::QueryInterface(const TGuid& iid, void** out) {
    return Answer<IInterface>(this, iid, out) || Answer<IVEAttachments>(this, iid, out) ||
           Answer<IVEAttachmentsInternal>(this, iid, out);
}

void TIVEAttachments::EnterLock() { lock_.lock(); }
void TIVEAttachments::LeaveLock() { lock_.unlock(); }

int TIVEAttachments::Count() {
    std::lock_guard guard(lock_);
    return static_cast<int>(items_.size());
}

bool TIVEAttachments::ItemAt(int index, WideString& file, WideString& sendAs, WideString& zip, WideString& field) {
    std::lock_guard guard(lock_);
    if (index < 0 || index >= static_cast<int>(items_.size())) return false;
    const TAttachment& a = items_[static_cast<std::size_t>(index)];
    file = a.File;
    sendAs = a.SendAs;
    zip = a.Zip;
    field = a.Field;
    return true;
}

// The defaults are computed before locking. For "dir/report.log" with empty names, sendAs becomes
// "report.log" and the field becomes "report". The same file may be added twice.
void TIVEAttachments::AddFile(const WideString& file, const WideString& sendAs, const WideString& zip,
                              const WideString& field) {
    if (file.empty()) return;
    TAttachment a{file, sendAs, zip, field};
    if (a.SendAs.empty()) a.SendAs = PathFileNameW(file);
    if (a.Field.empty()) a.Field = a.SendAs.substr(0, a.SendAs.size() - PathExtW(a.SendAs).size());
    std::lock_guard guard(lock_);
    items_.push_back(std::move(a));
    Publish();
}

// The match ignores case, and only the first matching item is removed.
bool TIVEAttachments::RemoveFile(const WideString& file) {
    std::lock_guard guard(lock_);
    const auto hit = std::find_if(items_.begin(), items_.end(), [&](const TAttachment& a) { return EqualTextW(a.File, file); });
    if (hit == items_.end()) return false;
    items_.erase(hit);
    Publish();
    return true;
}

// An already-empty list returns early and does not rewrite the setting.
void TIVEAttachments::RemoveAll() {
    std::lock_guard guard(lock_);
    if (items_.empty()) return;
    items_.clear();
    Publish();
}

TIntf<IVEAttachments> TIVEAttachments::Duplicate() {
    auto copy = MakeIntf<TIVEAttachments>(nullptr);
    for (const TAttachment& a : Items()) copy->AddFile(a.File, a.SendAs, a.Zip, a.Field);
    return TIntf<IVEAttachments>(copy);
}

void TIVEAttachments::ClearSettingsLink() { SetSettingsLink(nullptr); }

void TIVEAttachments::SetSettingsLink(TIVESettings* settings) {
    std::lock_guard guard(lock_);
    settings_ = settings;
}

std::vector<TAttachment> TIVEAttachments::Items() {
    std::lock_guard guard(lock_);
    return items_;
}

// Each mutator calls this with lock_ held, so the text matches items_.
void TIVEAttachments::Publish() {
    if (settings_ != nullptr) settings_->WriteStrProp("AddAttachs", AttachmentsText(items_));
}

TIntf<IVEAttachments> NewAttachmentList() { return TIntf<IVEAttachments>(MakeIntf<TIVEAttachments>(nullptr)); }

} // namespace txdv::vel
