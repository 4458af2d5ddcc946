#pragma once
// A bug-report assistant: a short run of modal pages shown before a report is sent, saved or
// printed. A page (TNVForm) holds a message line, its items and the three buttons Continue, Skip
// and Cancel; the assistant (TNVAssistant) runs its pages in order. Pages and assistant call an
// action handler at fixed moments so code can fill and check them. The pages' windows are the
// windowing layer's (SetNVWindowHooks); without it no page can be shown.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crashreport/delivery/box/nv_exception.h"
#include "crashreport/delivery/assistant/nv_items.h"
#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

class TNVForm;
class TNVAssistant;
using NVFormPtr = std::shared_ptr<TNVForm>;
using NVAssistantPtr = std::shared_ptr<TNVAssistant>;

// A window of the host program (a QWidget* in the Qt build), 0 for none.
using TNVWindowHandle = std::uintptr_t;

// The moments a handler hears of.
enum TNVAction : std::uint8_t {
    ActionLoaded = 0,   // the page's stream was read
    ActionShowing = 1,  // the page is about to be shown
    ActionClosing = 2,  // the page is being left
    ActionChanged = 3,  // an item changed or was clicked; without an item: the page's timer
};

// How a page was left.
enum TNVResult : std::uint8_t { ResultNone = 0, ResultContinue = 1, ResultSkip = 2, ResultCancel = 3 };

using TNVActionHandler = std::function<void(TNVForm& form, int action, TNVItem* item, IAssistantException* exception)>;

// What the windowing layer does for the assistant. Every member may be null.
struct TNVWindowHooks {
    // Shows the page modally and gives how it was left. It raises ActionShowing once the window
    // is made and returns ResultSkip, unshown, when a handler set the skip flag then.
    std::function<int(TNVForm& form, TNVWindowHandle owner)> RunPage;
    // Enables or disables the owner window; gives whether it was enabled before.
    std::function<bool(TNVWindowHandle owner, bool enable)> EnableOwner;
    // A message box with an OK button.
    std::function<void(const WideString& caption, const WideString& text)> MessageBox;
    std::function<void()> Beep;
    // An exception thrown by a handler while a page runs (it never leaves the window's events).
    // Called inside the catch clause, so the exception is still the current one.
    std::function<void(const std::string& message)> HandlerError;
};
void SetNVWindowHooks(TNVWindowHooks hooks);
const TNVWindowHooks& NVWindowHooks();

// The captions and names of the buttons every page has.
inline const WideString ContinueBtnName = u"ContinueBtn";
inline const WideString SkipBtnName = u"SkipBtn";
inline const WideString CancelBtnName = u"CancelBtn";

// Timer intervals below this are raised to it: a 1 ms timer would keep the page busy.
inline constexpr int MinTimerInterval = 50;
// A page is at least this wide.
inline constexpr int MinPageWidth = 315;

class TNVForm {
public:
    // A page with the three buttons, read from stream when it begins with "TPF0" (a message box
    // tells of a stream that is broken; what was read before stays), then ActionLoaded.
    static NVFormPtr Create(TNVAssistant* owner, int pageCount, int pageNumber, NVExceptionPtr exception,
                            const std::string& stream, const WideString& title);
    ~TNVForm();
    TNVForm(const TNVForm&) = delete;
    TNVForm& operator=(const TNVForm&) = delete;

    TNVAssistant* Assistant() const { return Owner; }
    const WideString& Name() const { return PageName; }
    void SetName(const WideString& name) { PageName = name; }
    const WideString& Title() const { return PageTitle; }
    void SetTitle(const WideString& title) { PageTitle = title; }
    const WideString& Message() const { return MessageText; }
    void SetMessage(const WideString& message) { MessageText = message; }
    int PageNumber() const { return Number; }
    int PageCount() const { return Count; }

    int ItemCount() const { return static_cast<int>(Items.size()); }
    // Null when out of range.
    TNVItem* Item(int index) const;
    const std::vector<NVItemPtr>& AllItems() const { return Items; }
    TNVButton* ContinueButton() const;
    TNVButton* SkipButton() const;
    TNVButton* CancelButton() const;
    // The item after (or before) this one in the page's ring of items.
    TNVItem* NextItem(const TNVItem& item) const;
    TNVItem* PreviousItem(const TNVItem& item) const;
    // Links item into the ring after the last one and gives it its index.
    void Append(NVItemPtr item);

    // The first item of that name (exact) and kind; null when none.
    TNVEdit* EditByName(const WideString& name) const;
    TNVLabel* LabelByName(const WideString& name) const;
    TNVButton* ButtonByName(const WideString& name) const;
    TNVCheckBox* CheckBoxByName(const WideString& name) const;
    TNVImage* ImageByName(const WideString& name) const;

    const WideString& ActiveControl() const { return ActiveName; }
    void SetActiveControl(const WideString& name) { ActiveName = name; }
    int MinWidth() const { return MinimumWidth; }
    // Milliseconds between timer ticks, 0 for none.
    int TimerInterval() const { return Interval; }
    int Result() const { return PageResult; }
    void SetResult(int result) { PageResult = result; }

    const TNVActionHandler& Handler() const { return ActionHandler; }
    void SetHandler(TNVActionHandler handler) { ActionHandler = std::move(handler); }
    IAssistantException* Exception() const { return ExceptionObject.get(); }
    void SetException(NVExceptionPtr exception) { ExceptionObject = std::move(exception); }
    // Free for a handler to keep what it needs while the page lives.
    std::shared_ptr<void> UserData;

    bool SkipFlag() const { return Skip; }
    void SetSkip() { Skip = true; }

    // A page property from the stream ("MinWidth", "Message", "ActiveControl", "Timer",
    // "OnAction"); others change nothing.
    void ApplyFormProperty(const WideString& name, const WideString& value);
    // The page's handler, then the assistant's.
    void RaiseAction(int action, TNVItem* item);
    // Force-disables Continue while any of the page's own items does not allow going on.
    void CheckContinue();
    bool ContinueAllowed() const;

    // Shows the page modally over owner: ResultSkip at once when the skip flag is set; else the
    // result of the window (ResultCancel when there are no windows).
    int RunModal(TNVWindowHandle owner);

private:
    TNVForm(TNVAssistant* owner, int pageCount, int pageNumber, NVExceptionPtr exception, const WideString& title);
    template <class T>
    T* ItemOf(const WideString& name, TNVItemKind kind) const;

    TNVAssistant* Owner;
    WideString PageName;
    WideString PageTitle;
    WideString MessageText;
    int Number;
    int Count;
    std::vector<NVItemPtr> Items;
    TNVActionHandler ActionHandler;
    int MinimumWidth = 0;
    WideString ActiveName;
    int Interval = 0;
    int PageResult = ResultNone;
    NVExceptionPtr ExceptionObject;
    bool Skip = false;
};

class TNVAssistant {
public:
    // An assistant with a page for each stream (a page's stream may be empty: then it has only its
    // buttons).
    static NVAssistantPtr Create(const WideString& title, const std::vector<std::string>& streams,
                                 NVExceptionPtr exception);

    const WideString& Title() const { return AssistantTitle; }
    // Also every page's title.
    void SetTitle(const WideString& title);
    int PageCount() const { return static_cast<int>(Pages.size()); }
    // Null when out of range.
    TNVForm* Page(int index) const;
    // Ignoring case; the last page of that name.
    TNVForm* PageByName(const WideString& name) const;
    int Result() const { return AssistantResult; }
    const TNVActionHandler& Handler() const { return ActionHandler; }
    void SetHandler(TNVActionHandler handler) { ActionHandler = std::move(handler); }
    IAssistantException* Exception() const { return ExceptionObject.get(); }
    void SetException(NVExceptionPtr exception) { ExceptionObject = std::move(exception); }
    std::uint32_t UserData = 0;

    // Runs the pages in order: ResultCancel as soon as one is cancelled, else ResultContinue (a
    // skipped page counts as done).
    int RunModal(TNVWindowHandle owner);

private:
    WideString AssistantTitle;
    std::vector<NVFormPtr> Pages;
    int AssistantResult = ResultNone;
    TNVActionHandler ActionHandler;
    NVExceptionPtr ExceptionObject;
};

} // namespace txdv::vel
