#pragma once
// The window of an assistant page: a fixed-size dialog with the message line, the page numbers,
// the dotted panel holding the items and the three buttons, run modally. It follows the page's
// key rules (Escape cancels only while Cancel is enabled, Tab and Shift+Tab walk the page's ring
// of items, Enter moves on except on buttons and multi-line edits), its timer and its actions.
// GUI thread only.
#include <memory>
#include <unordered_map>
#include <vector>

#include <QDialog>
#include <QTimer>

#include "crashreport/delivery/assistant/nv_form.h"
#include "crashreport/delivery/assistant/nv_layout.h"
#include "crashreport/ui/nv_item_widgets.h"

namespace txdv::vel {

// Makes assistants show Qt windows: pages run as TNVFormDialog, message boxes and the beep are
// Qt's. Call once the QApplication exists.
void InstallAssistantWindows();

// Text measurement in the page's fonts.
class TQtNVMetrics final : public INVMetrics {
public:
    int TextWidth(TNVFont font, const WideString& text) const override;
    int TextHeight(TNVFont font, const WideString& text) const override;
    int WrappedHeight(TNVFont font, const WideString& text, int width) const override;
    int CheckMarkSize() const override { return 13; }
    int ScreenHeight() const override;
};

class TNVFormDialog final : public QDialog, public INVItemEvents {
public:
    // Builds the page's window (not shown) with its items' controls attached.
    TNVFormDialog(TNVForm& form, QWidget* owner);
    ~TNVFormDialog() override;

    // Steps of a run: focus and ActionShowing (ResultSkip, unshown, when a handler set the skip
    // flag then), shown, the timer, until the page is left. The controls are detached after.
    int Run();

    const TNVPageLayout& Layout() const { return Geometry; }
    // The window of an item; null for an item without one.
    QWidget* WidgetOf(const TNVItem* item) const;
    QTimer& Timer() { return TickTimer; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ItemClicked(TNVItem& item) override;
    void EditChanged(TNVEdit& edit) override;
    void EditFocusChanged() override { update(); }

    TNVItem* ItemOfWidget(const QWidget* widget) const;
    bool CanFocus(const TNVItem* item) const;
    void MoveFocus(bool forward);
    void FocusFirst();
    // The page is left: timer off, the result, edits' texts kept on Continue, ActionClosing, closed.
    void Leave(int result);
    void DetachControls();

    TNVForm& Form;
    TNVPageLayout Geometry;
    std::vector<std::unique_ptr<INVItemControl>> Controls;  // the edits' (the others are widgets)
    std::unordered_map<const TNVItem*, QWidget*> Widgets;
    QTimer TickTimer;
    bool Left = false;
    bool Attached = false;
};

} // namespace txdv::vel
