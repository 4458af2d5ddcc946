#pragma once
// imgpanel: the IMG archive panel at the main window's left edge. It shows the core's ImgPanel
// (the archive's entries, selection and focused line) in ListBox1, painted line by line from
// ListBox1DrawItem, and runs "Abrir IMG", the entry click, the search box and the "Acción" menu
// through the core. Every handler reads the list's selection into the core, calls it, and
// redraws.
#include <filesystem>
#include <functional>

#include <QRect>
#include <QString>
#include <QWidget>

#include "editor/core/window/editor_state.h"
#include "editor/core/archive/img_panel.h"
#include "editor/core/window/ui_port.h"

class QAction;
class QFontMetrics;
class QListView;
class QMenu;

namespace txdv::editor {

class TMarlobtn;
class TQVR_edit;
class ImgListModel;

// ListBox1's lines are 18 pixels high.
inline constexpr int ImgListItemHeight = 18;
// The size texts start 38 pixels from the right edge, or further left when one needs more room.
inline constexpr int ImgSizeColumnWidth = 38;

// Where a line's texts go: the size whole in its column, the name before it, cut with an
// ellipsis when it is too long.
struct ImgLineTexts {
    QRect NameRect;
    QString Name;
    QRect SizeRect;
    QString Size;
};
// sizeColumn: how far from the right edge of the line the size texts start.
ImgLineTexts LayOutImgLine(const ImgLineDrawing& drawing, const QRect& line, int sizeColumn,
                           const QFontMetrics& metrics);

class TImgPanel : public QWidget {
public:
    // state (the main window's dictionary) must outlive the panel.
    explicit TImgPanel(EditorState& state, QWidget* parent = nullptr);
    ~TImgPanel() override;

    // The port of the dialogs, set before any command runs; it also ties state's save of a
    // dictionary opened from an entry to this panel's archive. ui must outlive the panel.
    void SetUi(UiPort& ui);

    ImgPanel Panel;

    TMarlobtn* btn_openimg;
    TMarlobtn* btn_imgactions;
    QListView* ListBox1;
    TQVR_edit* inp_find;
    // The same menu for "Acción" and a right click on the list.
    QMenu* imgactionmenu;
    QAction* Export1;
    QAction* Add1;
    QAction* Delete1;
    QAction* Import1;
    QAction* Rename1;

    // After every command that may have changed the open dictionary (an entry opened, a save
    // after the question, the open entry deleted) or shown the panel: the main window refreshes
    // its list, preview, caption and the panel button from State and Panel. opened tells that
    // another dictionary was opened.
    std::function<void(bool opened)> OnChanged;

    void btn_openimgClick();
    // Opens an archive as a dropped .img or .dir does. True when it was opened.
    bool OpenImgFile(const std::filesystem::path& name);
    // A click on a line (the mouse, or moving along the list with the keys).
    void ListBox1Click(int line);
    void inp_findChange();
    // Pops up imgactionmenu at the button's lower left corner.
    void btn_imgactionsClick();
    void Export1Click();
    void Add1Click();
    void Delete1Click();
    void Import1Click();
    void Rename1Click();

    // The list, its selection and focused line, "Acción" and the panel's visibility from Panel;
    // the dictionary's state learns the archive's folder.
    void Redraw();
    // How far from a line's right edge the size texts start: room for the widest of them.
    int SizeColumn() const { return sizeColumn_; }
    // The texts of a line as the list draws them now.
    ImgLineTexts LineTexts(int line) const;

private:
    // The list's selection and focused line into Panel.
    void ReadSelection();
    // Runs a command on Panel between reading the selection and redrawing; anything it raises
    // is shown and the panel goes on. Returns what the command returns (whether it opened
    // something).
    bool Command(const std::function<bool()>& command);
    void Run(const std::function<void()>& command);

    EditorState& state_;
    UiPort* ui_ = nullptr;
    ImgListModel* model_;
    int sizeColumn_ = ImgSizeColumnWidth;
};

} // namespace txdv::editor
