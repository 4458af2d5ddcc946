#pragma once
// Twnd_Vostrane: the main window. It owns the open dictionary (State), shows it in the texture
// list and the selected texture in the preview, and runs the menu, tool bar and list commands
// through the core. Every handler reads its controls, calls the core, and refreshes.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QMainWindow>

#include "editor/core/window/editor_state.h"
#include "editor/core/window/main_window_logic.h"
#include "editor/core/window/preview.h"
#include "editor/core/window/ui_port.h"

class QAction;
class QComboBox;
class QLabel;
class QListView;
class QMenu;
class QPushButton;
class QScrollArea;
class QSplitter;
class QToolBar;
class QToolButton;

namespace txdv::editor {

class TImgPanel;
class TPreviewImage;
class TQVR_dragdrop;
class TSizeGrip;
class TTrackbar_32;
class TxdListDelegate;
class TxdListModel;
class Twnd_txdproperties;
class Twnd_newimage;
class Twnd_pelk_about;
class Twnd_templates;
class Twnd_dffcheck;
class Twnd_convert;

// The export button: a double click exports PNG.
class TExportButton;

class Twnd_Vostrane : public QMainWindow {
public:
    Twnd_Vostrane();
    ~Twnd_Vostrane() override;

    // What the window needs of the windows made after it at start-up.
    void SetUi(UiPort& ui);
    void SetDialogs(Twnd_txdproperties* properties, Twnd_newimage* newImage, Twnd_pelk_about* about,
                    Twnd_templates* templates);
    void SetDffCheck(Twnd_dffcheck* dffcheck) { dffcheck_ = dffcheck; }
    // The program's arguments, read when the window is first shown.
    void SetCommandLine(std::vector<std::string> args) { commandLine_ = std::move(args); }

    EditorState State;
    PreviewState Preview;
    ExportState ExportButtonState = ExportState::Idle;

    // The selected line of the texture list, -1 for none.
    int Selected() const;
    void Select(int line);
    // Opens a dictionary as the open command does after its dialog.
    void OpenFile(const std::string& fileName);
    // Closes the window without "File has changed, save?": nothing is saved (the program ends on
    // SIGTERM or SIGINT this way).
    void CloseWithoutQuestion();

    // Menus and their entries, named after their handlers.
    QMenu* Archivo;
    QMenu* Imagen;
    QMenu* Plantillas;
    QMenu* exportmenu;
    QAction* CreatenewTXD1;
    QAction* Open1;
    QAction* Savetxd1;
    QAction* SaveTXDas1;
    QAction* ToggleIMGEditor1;
    QAction* UVFlip1;
    QAction* Batchconvert1;
    QAction* Dffcheck1;
    QAction* Debuginfo1;
    QAction* Exit1;
    QAction* New1;
    QAction* ExportBMP1;
    QAction* Exportalltexturestobmps1;
    QAction* ExportTGA1;
    QAction* Exportalltexturestotga1;
    QAction* SpecialProcessing1;
    QAction* Decompressallimages1;
    QAction* Compressallimages1;
    QAction* AddMipmapstoallimages1;
    QAction* Addmipmapstosuggestedimages1;
    QAction* Removeallmipmaps1;
    QAction* renamealphastobeZmodelercompatible1;
    QAction* Properties1;
    QAction* Delete1;
    QAction* Duplicate1;
    QAction* Insertimagefromtemplate1;
    QAction* Addtotemplates1;
    QAction* Edittemplates1;
    QAction* About2;
    // The export button's pop-up.
    QAction* PNG1;
    QAction* Exportalltexturestopngimages1;
    QAction* BMP1;
    QAction* Exportalltexturestobmps2;
    QAction* TGA1;
    QAction* Exportalltexturestotga2;

    // Controls.
    QToolBar* ToolBar1;
    QToolButton* btn_open;
    QToolButton* btn_flip;
    TExportButton* btn_export1;
    QToolButton* btn_import1;
    QToolButton* btn_save;
    QToolButton* btn_properties;
    QToolButton* btn_zoomin;
    QToolButton* btn_zoomout;
    QToolButton* btn_up;
    QToolButton* btn_down;
    QToolButton* btn_imgpanl;
    QToolButton* large_preview;
    QToolButton* btn_view_image;
    QToolButton* btn_view_alpha;
    QToolButton* btn_view_alphamix;
    TImgPanel* imgpanel;
    QSplitter* Splitter2;  // between the IMG panel and the rest
    QSplitter* Splitter1;  // between the texture list and the preview
    QListView* TxdList;
    QScrollArea* ScrollBox1;
    TPreviewImage* txdview;
    TTrackbar_32* mipmapbar;
    QLabel* lbl_mipmaplvl;
    QPushButton* BitBtn1;
    QComboBox* gameid;
    TSizeGrip* Image5;
    // Files dropped anywhere on the window.
    TQVR_dragdrop* QVR_dragdrop1;

    TxdListDelegate& ListDelegate() const { return *delegate_; }

    // Handlers.
    void CreatenewTXD1Click();
    void btn_openClick();
    void Savetxd1Click();
    void SaveTXDas1Click();
    void ToggleIMGEditor1Click();
    void btn_imgpanlClick();
    void UVFlip1Click();
    void Dffcheck1Click();
    // "Convertidor de Lotes...": the entry stays hidden; the window is made on first use and
    // shown modal.
    void Batchconvert1Click();
    Twnd_convert* ConvertWindow() const { return convert_.get(); }
    void QVR_dragdrop1filesdropped(int numitems, const std::vector<std::filesystem::path>& list);
    void Debuginfo1Click();
    void Exit1Click();
    void New1Click();
    void ExportClick(ExportCommand command);
    void btn_export1Click();
    void btn_export1DblClick();
    void Decompressallimages1Click();
    void Compressallimages1Click();
    void AddMipmapstoallimages1Click();
    void Addmipmapstosuggestedimages1Click();
    void Removeallmipmaps1Click();
    void renamealphastobeZmodelercompatible1Click();
    void btn_propertiesClick();
    void btn_deleteClick();
    void btn_duplicateClick();
    void btn_flipClick();
    void btn_upClick();
    void btn_downClick();
    void btn_import1Click();
    void Insertimagefromtemplate1Click();
    void Addtotemplates1Click();
    void Edittemplates1Click();
    void About2Click();
    void TxdListClick();
    void btn_view_imageClick();
    void btn_view_alphaClick();
    void btn_view_alphamixClick();
    void btn_zoominClick();
    void btn_zoomoutClick();
    void large_previewClick();
    void mipmapbarChange();
    void gameidChange(int item);
    void BitBtn1Click();

protected:
    // FormShow: the first showing applies the large-preview button and opens the dictionary
    // named on the command line.
    void showEvent(QShowEvent* event) override;
    // FormCloseQuery.
    void closeEvent(QCloseEvent* event) override;
    // Never smaller than the minimum size, which keeps every caption whole.
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildMenus();
    void BuildToolBar();
    void BuildBody();
    // Runs a command; anything it raises is shown in a message box and the program goes on.
    void Run(const std::function<void()>& command);
    // After a command: the list shows the textures anew (thumbnails rendered again where they
    // changed), the selection goes to line, the preview, caption and editing controls follow.
    void Refresh(int line);
    void ShowPreview();
    void ApplyEditingState();
    bool RequireSelection(int& line) const;
    // After the IMG panel's commands: the panel button and menu check follow the panel, and the
    // dictionary is shown again (from its first line when the panel opened another one).
    void ImgPanelChanged(bool opened);
    // The panel shown or hidden as Panel says, with the button and the menu's check mark.
    void ApplyImgPanelState();

    UiPort* ui_ = nullptr;
    Twnd_txdproperties* properties_ = nullptr;
    Twnd_newimage* newImage_ = nullptr;
    Twnd_pelk_about* about_ = nullptr;
    Twnd_templates* templates_ = nullptr;
    Twnd_dffcheck* dffcheck_ = nullptr;
    std::unique_ptr<Twnd_convert> convert_;
    TxdListModel* model_ = nullptr;
    TxdListDelegate* delegate_ = nullptr;
    std::vector<std::string> commandLine_;
    bool shown_ = false;
    bool refreshing_ = false;
    bool closingWithoutQuestion_ = false;
};

} // namespace txdv::editor
