// The main window's handlers: each reads its controls, calls the core and refreshes.
#include <exception>

#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPixmap>
#include <QScrollArea>
#include <QToolButton>

#include "editor/controls/trackbar_32.h"
#include "editor/core/window/about.h"
#include "editor/core/model/dff_loader.h"
#include "editor/core/jobs/dropped_files.h"
#include "editor/core/dxt/dxt_tools.h"
#include "editor/core/window/file_dialogs.h"
#include "editor/core/editing/templates.h"
#include "editor/core/window/templates_dialog.h"
#include "editor/core/editing/texture_editing.h"
#include "editor/core/editing/texture_render.h"
#include "editor/core/dictionary/txd_reader.h"
#include "editor/core/dictionary/txd_writer.h"
#include "editor/gui/bitmap_image.h"
#include "editor/gui/glyphs.h"
#include "editor/gui/img_panel_widget.h"
#include "editor/gui/preview_image.h"
#include "editor/gui/qt_ui_port.h"
#include "editor/gui/txd_list_view.h"
#include "editor/gui/wnd_convert.h"
#include "editor/gui/wnd_dffcheck.h"
#include "editor/gui/wnd_export_button.h"
#include "editor/gui/wnd_newimage.h"
#include "editor/gui/wnd_pelk_about.h"
#include "editor/gui/wnd_templates.h"
#include "editor/gui/wnd_txdproperties.h"
#include "editor/gui/wnd_vostrane.h"

namespace txdv::editor {

namespace {

// The pictures of new textures: image 0, 1 or 2 of the `newimages` list.
void DrawNewImage(Ttxdimagepack& texture, int image) { DrawIntoPicture(NewImagePicture(image), texture.Picture); }

} // namespace

// Gives the list's current row, or -1 when the list has no current index.
int Twnd_Vostrane::Selected() const {
    const QModelIndex current = TxdList->currentIndex();
    return current.isValid() ? current.row() : -1;
}

// A line outside 0 to rowCount-1, such as the -1 from Selected, clears the current index instead
// of being clamped to a valid row.
void Twnd_Vostrane::Select(int line) {
    if (line >= 0 && line < model_->rowCount())
        TxdList->setCurrentIndex(model_->index(line));
    else
        TxdList->setCurrentIndex(QModelIndex());
}

// Every core call goes through here, so any exception becomes a message to the user and the
// handler still goes on to refresh or redraw afterwards.
void Twnd_Vostrane::Run(const std::function<void()>& command) {
    try {
        command();
    } catch (const std::exception& e) {
        ui_->ShowMessage(e.what());
    } catch (...) {
        ui_->ShowMessage("The command failed with an unknown error.");
    }
}

// Fills line with the current row and returns HasSelection's verdict for State and that row;
// handlers return before running anything when it is false.
bool Twnd_Vostrane::RequireSelection(int& line) const {
    line = Selected();
    return HasSelection(State, line);
}

// Thumbnails are cleared before the model reset so the reset list is drawn again from the current
// State. refreshing_ is raised only while the rows are rebuilt and the line reselected. The
// preview for the restored line is built after the flag drops.
void Twnd_Vostrane::Refresh(int line) {
    refreshing_ = true;
    delegate_->Thumbnails().Clear();
    model_->Reset();
    Select(line);
    refreshing_ = false;
    ApplyEditingState();
    TxdListClick();
}

// The blocker keeps the slider's new range and value from emitting change signals back into the
// handlers while Preview is copied onto the widgets.
void Twnd_Vostrane::ShowPreview() {
    {
        const QSignalBlocker quiet(mipmapbar);
        mipmapbar->setMaximum(Preview.SliderMaximum);
        mipmapbar->setValue(Preview.SliderPosition);
        mipmapbar->setEnabled(Preview.SliderEnabled);
    }
    lbl_mipmaplvl->setText(ToQString(Preview.Label));
    txdview->SetPicture(ToQImage(Preview.Picture));
    txdview->SetStretch(Preview.Stretch);
    // Negative sizes from Preview are clamped to 0.
    txdview->setFixedSize(std::max(Preview.Width, 0), std::max(Preview.Height, 0));
}

// ShowPreview runs even when the core call throws, so the widgets show whatever Preview holds at
// that point.
void Twnd_Vostrane::TxdListClick() {
    Run([this] { editor::TxdListClick(State, Preview, Selected(), *ui_); });
    ShowPreview();
}

// When OpenTxd returns false nothing is refreshed; on success the list is rebuilt with the first
// entry selected. The by-reference capture is used only during this synchronous call.
void Twnd_Vostrane::OpenFile(const std::string& fileName) {
    Run([&] {
        if (!OpenTxd(State, *ui_, fileName)) return;
        Refresh(0);
        TxdList->setFocus();
    });
}

// An empty result from the dialog leaves the window unchanged.
void Twnd_Vostrane::btn_openClick() {
    const auto chosen = AskOpenFile(State, *ui_, FileDialog::OpenTxd, "*.txd|*.txd");
    if (chosen) OpenFile(chosen->string());
}

// The new-image dialog is passed as a callback, so the core decides whether to show it. Success
// selects the first entry.
void Twnd_Vostrane::CreatenewTXD1Click() {
    Run([this] {
        if (editor::CreatenewTXD1Click(State, *ui_, [this] { return newImage_->exec(); }, DrawNewImage)) Refresh(0);
    });
}

// Saving is followed only by a reapply of the editing state, not by a list reset.
void Twnd_Vostrane::Savetxd1Click() {
    Run([this] { editor::Savetxd1Click(State, *ui_); });
    ApplyEditingState();
}

void Twnd_Vostrane::SaveTXDas1Click() {
    Run([this] { editor::SaveTXDas1Click(State, *ui_); });
    ApplyEditingState();
}

// Copies the three panel flags onto the panel's visibility, the toolbar button and the menu check.
void Twnd_Vostrane::ApplyImgPanelState() {
    const ImgPanel& panel = imgpanel->Panel;
    imgpanel->setVisible(panel.PanelVisible);
    btn_imgpanl->setChecked(panel.PanelButtonDown);
    ToggleIMGEditor1->setChecked(panel.MenuChecked);
}

// The button's checked state goes to the core first; the resync then makes the button and the menu
// agree.
void Twnd_Vostrane::btn_imgpanlClick() {
    editor::btn_imgpanlClick(imgpanel->Panel, btn_imgpanl->isChecked());
    ApplyImgPanelState();
}

void Twnd_Vostrane::ToggleIMGEditor1Click() {
    editor::ToggleIMGEditor1Click(imgpanel->Panel);
    ApplyImgPanelState();
}

// Opening rebuilds the list on the first entry; closing only reapplies the editing state.
void Twnd_Vostrane::ImgPanelChanged(bool opened) {
    ApplyImgPanelState();
    // The focus stays in the archive list: the user goes on along its entries.
    if (opened)
        Refresh(0);
    else
        ApplyEditingState();
}

void Twnd_Vostrane::UVFlip1Click() {
    Run([this] { editor::UVFlip1Click(State, *ui_); });
}

void Twnd_Vostrane::Dffcheck1Click() {
    if (dffcheck_) dffcheck_->Dffcheck1Click();
}

// The dialog is made on first use and reused after that. The callback lets the job show or hide
// this window.
void Twnd_Vostrane::Batchconvert1Click() {
    // Not a child of this window: the job hides this window, and the dialog must stay.
    if (!convert_) convert_ = std::make_unique<Twnd_convert>(*ui_, [this](bool show) { setVisible(show); });
    convert_->exec();
}

// The drop may change the number of textures, so the old row is kept only while it stays below
// State.ImageCount. For example, row 5 with 3 textures left falls back to row 0.
void Twnd_Vostrane::QVR_dragdrop1filesdropped(int, const std::vector<std::filesystem::path>& list) {
    Run([&] { editor::QVR_dragdrop1filesdropped(State, *ui_, imgpanel->Panel, list); });
    imgpanel->Redraw();
    ApplyImgPanelState();
    int line = Selected();
    if (line < 0 || line >= State.ImageCount) line = 0;
    Refresh(line);
}

// The checkbox is stored as 1 or 0.
void Twnd_Vostrane::Debuginfo1Click() { State.DebugInfo = Debuginfo1->isChecked() ? 1 : 0; }

void Twnd_Vostrane::Exit1Click() { close(); }

// There must be room before the dialog opens. Unlike CreatenewTXD1Click, the dialog result is
// passed to the core directly, and on success the previous row is reselected.
void Twnd_Vostrane::New1Click() {
    Run([this] {
        if (!RoomForTexture(State, *ui_)) return;
        const int line = Selected();
        if (editor::New1Click(State, *ui_, newImage_->exec(), DrawNewImage)) Refresh(line);
    });
}

// Runs one export command against the current row.
void Twnd_Vostrane::ExportClick(ExportCommand command) {
    Run([&] { RunExportCommand(command, ExportButtonState, State, *ui_, Selected()); });
}

// The core picks between an immediate BMP export and popping the export menu at the button's
// bottom-left corner.
void Twnd_Vostrane::btn_export1Click() {
    Run([this] {
        editor::btn_export1Click(
            ExportButtonState, *ui_, [this] { ExportClick(ExportCommand::Bmp); },
            [this] { exportmenu->exec(btn_export1->mapToGlobal(btn_export1->rect().bottomLeft())); });
    });
}

void Twnd_Vostrane::btn_export1DblClick() { ExportClick(ExportCommand::Png); }

// Each bulk command refreshes afterwards, even after a failure, keeping the current row.
void Twnd_Vostrane::Decompressallimages1Click() {
    Run([this] { editor::Decompressallimages1Click(State); });
    Refresh(Selected());
}

void Twnd_Vostrane::Compressallimages1Click() {
    Run([this] { editor::Compressallimages1Click(State, *ui_); });
    Refresh(Selected());
}

void Twnd_Vostrane::AddMipmapstoallimages1Click() {
    Run([this] { editor::AddMipmapstoallimages1Click(State, *ui_); });
    Refresh(Selected());
}

void Twnd_Vostrane::Addmipmapstosuggestedimages1Click() {
    Run([this] { editor::Addmipmapstosuggestedimages1Click(State, *ui_); });
    Refresh(Selected());
}

void Twnd_Vostrane::Removeallmipmaps1Click() {
    Run([this] { editor::Removeallmipmaps1Click(State, *ui_); });
    Refresh(Selected());
}

void Twnd_Vostrane::renamealphastobeZmodelercompatible1Click() {
    Run([this] { editor::renamealphastobeZmodelercompatible1Click(State); });
    Refresh(Selected());
}

// The properties dialog is handed over as a callback that edits values in place.
void Twnd_Vostrane::btn_propertiesClick() {
    int line;
    if (!RequireSelection(line)) return;
    Run([&] {
        editor::btn_propertiesClick(State, *ui_, line,
                                    [this](TxdPropertiesValues& values) { return properties_->Execute(values); });
    });
    Refresh(line);
}

// The core returns the row to select after deleting. If it throws, line keeps the old row and the
// refresh still runs.
void Twnd_Vostrane::btn_deleteClick() {
    int line;
    if (!RequireSelection(line)) return;
    Run([&] { line = editor::btn_deleteClick(State, *ui_, line); });
    Refresh(line);
}

// A duplicate needs both a selection and room for one more texture.
void Twnd_Vostrane::btn_duplicateClick() {
    int line;
    if (!RequireSelection(line) || !RoomForTexture(State, *ui_)) return;
    Run([&] { editor::btn_duplicateClick(State, *ui_, line); });
    Refresh(line);
}

void Twnd_Vostrane::btn_flipClick() {
    int line;
    if (!RequireSelection(line)) return;
    Run([&] { editor::btn_flipClick(State, *ui_, line); });
    Refresh(line);
}

// The returned row lets the selection follow the moved entry; btn_downClick works the same way.
void Twnd_Vostrane::btn_upClick() {
    int line;
    if (!RequireSelection(line)) return;
    Run([&] { line = editor::btn_upClick(State, *ui_, line); });
    Refresh(line);
}

void Twnd_Vostrane::btn_downClick() {
    int line;
    if (!RequireSelection(line)) return;
    Run([&] { line = editor::btn_downClick(State, *ui_, line); });
    Refresh(line);
}

// The core returns the row to select after the import.
void Twnd_Vostrane::btn_import1Click() {
    int line;
    if (!RequireSelection(line)) return;
    Run([&] { line = editor::btn_import1Click(State, *ui_, line); });
    Refresh(line);
}

// No selection is needed here. The row is read before the insert and is reselected afterwards.
void Twnd_Vostrane::Insertimagefromtemplate1Click() {
    const int line = Selected();
    Run([this] {
        editor::Insertimagefromtemplate1Click(State, *ui_, [this] { return templates_->ExecuteInsert(); });
    });
    Refresh(line);
}

// The rows themselves stay as they are, so the viewport is only repainted instead of the model
// being reset.
void Twnd_Vostrane::Addtotemplates1Click() {
    int line;
    if (!RequireSelection(line)) return;
    Run([&] { editor::Addtotemplates1Click(State, *ui_, line, TemplatesFolder()); });
    TxdList->viewport()->update();
}

void Twnd_Vostrane::Edittemplates1Click() { templates_->ExecuteEdit(); }

void Twnd_Vostrane::About2Click() {
    about_->ShowAbout("TXD Vostrane", "Version 0.1", AboutDescription, AboutExtension,
                      "libsquish (DXT compression), zlib (PNG data), Qt 6 (windows and dialogs).");
}

// Each view button sets its mode for the current row and redraws the preview.
void Twnd_Vostrane::btn_view_imageClick() {
    Run([this] { SetViewMode(State, Preview, ViewImage, Selected(), *ui_); });
    ShowPreview();
}

void Twnd_Vostrane::btn_view_alphaClick() {
    Run([this] { SetViewMode(State, Preview, ViewAlpha, Selected(), *ui_); });
    ShowPreview();
}

void Twnd_Vostrane::btn_view_alphamixClick() {
    Run([this] { SetViewMode(State, Preview, ViewMixed, Selected(), *ui_); });
    ShowPreview();
}

// Zooming changes only Preview and redraws without reloading the entry.
void Twnd_Vostrane::btn_zoominClick() {
    editor::btn_zoominClick(Preview);
    ShowPreview();
}

void Twnd_Vostrane::btn_zoomoutClick() {
    editor::btn_zoomoutClick(Preview);
    ShowPreview();
}

// This rebuilds the rows like Refresh but keeps the thumbnails, the editing state and the preview
// as they are.
void Twnd_Vostrane::large_previewClick() {
    const int line = Selected();
    delegate_->SetLargePreview(large_preview->isChecked());
    refreshing_ = true;
    model_->Reset();
    Select(line);
    refreshing_ = false;
}

// The slider's position is stored first so the list-click path builds the preview at that level.
void Twnd_Vostrane::mipmapbarChange() {
    Preview.SliderPosition = mipmapbar->value();
    TxdListClick();
}

// The game id changes State, and the rows are repainted without a reset.
void Twnd_Vostrane::gameidChange(int item) {
    Run([&] { editor::gameidChange(State, item); });
    TxdList->viewport()->update();
}

// The message is built from the archive's RwVersion.
void Twnd_Vostrane::BitBtn1Click() {
    Run([this] { ui_->ShowMessage(VersionMessage(State.RwVersion)); });
}

} // namespace txdv::editor
