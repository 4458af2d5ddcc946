#pragma once
// Twnd_dffcheck ("Cheque de Dff"): the textures and masks a model uses beside those of the open
// dictionary, each line marked found or not found. Not modal; "Refresh" compares again with the
// dictionary as it is now.
#include <QWidget>

#include "editor/core/model/dff_check.h"
#include "editor/core/window/editor_state.h"
#include "editor/core/window/ui_port.h"

class QLabel;
class QListView;

namespace txdv::editor {

class TMarlobtn;
class CheckListModel;

// The lines of the four lists are 16 pixels high.
inline constexpr int DffCheckItemHeight = 16;

class Twnd_dffcheck : public QWidget {
public:
    // state is the main window's dictionary and must outlive the window.
    explicit Twnd_dffcheck(const EditorState& state, QWidget* parent = nullptr);

    // The port of the dialogs, set before "Cheque de Dff" runs.
    void SetUi(UiPort& ui) { ui_ = &ui; }

    DffCheckLists Lists;

    QLabel* Label1;
    QLabel* Label2;
    QListView* list_dffimages;
    QListView* list_dffalphas;
    QListView* list_txdimages;
    QListView* list_txdalphas;
    TMarlobtn* btn_redo;

    // "Cheque de Dff": a model chosen and read, its lists filled, "Refresh" run and the window
    // shown. A cancelled dialog or a model that cannot be read leaves the window as it was.
    void Dffcheck1Click();
    // "Refresh".
    void btn_redoClick();
    // The labels and the four lists from Lists.
    void Redraw();

protected:
    void showEvent(QShowEvent* event) override;

private:
    const EditorState& state_;
    UiPort* ui_ = nullptr;
    CheckListModel* models_[4];
};

} // namespace txdv::editor
