#pragma once
// The progress alert's Qt window: a tool window that stays on top, with a caption and no close
// button that works, a word-wrapped label, an optional 32x32 icon and a 0..1000 bar. It lives on
// the GUI thread; the alert (progress_alert.h) drives it through IProgressAlertView, posting from
// other threads.
#include <memory>

#include <QWidget>

#include "crashreport/delivery/progress/progress_alert.h"
#include "crashreport/delivery/progress/progress_slots.h"

class QLabel;
class QProgressBar;

namespace txdv::vel {

// Makes CreateProgressAlert's alerts show Qt windows. Call once the QApplication exists.
void InstallProgressAlertWindows();

// The handle Display takes for a parent widget.
inline TWindowHandle WindowHandleOf(QWidget* widget) { return reinterpret_cast<TWindowHandle>(widget); }

class TProgressAlertWindow : public QWidget {
    Q_OBJECT
public:
    // Builds the window for show (not shown yet); parent owns it when given.
    TProgressAlertWindow(const TProgressAlertShow& show, QWidget* parent);
    ~TProgressAlertWindow() override;

    // Places and shows it: centred and activated, or without activation in a stacking slot.
    void ShowAlert(bool activate);
    // Closes it for good (the only close it accepts) and deletes it later.
    void Dismiss();

    QLabel* Label() const { return LabelWidget; }
    QProgressBar* Bar() const { return BarWidget; }
    QWidget* Icon() const { return IconWidget; }
    const TAlertLayout& Layout() const { return Geometry; }
    // The slot it stands in; -1 when shown centred.
    int Slot() const { return SlotHeld ? SlotHeld->Slot() : -1; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* e) override;

private:
    // Moves its frame to its place: centred, or in its stacking slot.
    void Place();
    // Places it again when its frame has another size than the one it was placed by.
    void PlaceByKnownFrame();

    TAlertLayout Geometry;
    QLabel* LabelWidget = nullptr;
    QProgressBar* BarWidget = nullptr;
    QWidget* IconWidget = nullptr;
    std::unique_ptr<TAlertSlot> SlotHeld;
    QSize PlacedFrame;
    bool Centred = false;
    bool Dismissing = false;
};

} // namespace txdv::vel
