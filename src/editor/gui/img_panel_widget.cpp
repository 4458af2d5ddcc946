/*
 * Shows the core's ImgPanel in a Qt list and forwards the panel's buttons, menu, list clicks and
 * search box to the core's handlers. ImgListModel only reports how many lines Panel has and is
 * reset wholesale by Redraw; ImgListDelegate paints each row from ListBox1DrawItem, placing texts
 * with LayOutImgLine against the shared sizeColumn_. Each handler goes through Command: the view's
 * selection and current row are copied into Panel, the core function runs, any exception becomes a
 * message, and Redraw copies Panel back into the view. OnChanged then tells the owner when the
 * open dictionary may differ.
 */
#include "editor/gui/img_panel_widget.h"

#include <algorithm>
#include <exception>

#include <QAbstractListModel>
#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "editor/controls/canvas.h"
#include "editor/controls/marlobtn.h"
#include "editor/controls/qvr_edit.h"
#include "editor/gui/list_icons.h"
#include "editor/gui/qt_ui_port.h"

namespace txdv::editor {

// The panel's lines as a model; the view asks for nothing but their number.
class ImgListModel : public QAbstractListModel {
public:
    // Holds the panel by reference, so rows follow Panel.Lines as it is now; when Lines changes,
    // the view learns of it only through Reset.
    ImgListModel(const ImgPanel& panel, QObject* parent) : QAbstractListModel(parent), panel_(panel) {}

    // A flat list: a valid parent has no children.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(panel_.Lines.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // Rows past Lines give nothing, which covers a view not yet reset after Lines shrank.
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
        return ToQString(panel_.Lines[static_cast<std::size_t>(index.row())]);
    }
    // An empty reset makes attached views drop their rows, selection and current index and ask
    // again for everything.
    void Reset() {
        beginResetModel();
        endResetModel();
    }

private:
    const ImgPanel& panel_;
};

namespace {

// A QRect's right() and bottom() are inclusive, so one is added to each: a row at (0, 0), 100x18,
// becomes the edges 0, 0, 100, 18.
ImgLineDrawing DrawingOf(const ImgPanel& panel, int line, const QRect& r, bool selected) {
    return ListBox1DrawItem(panel, line, {r.left(), r.top(), r.right() + 1, r.bottom() + 1}, selected);
}

// Paints a line as ListBox1DrawItem lays it out, and the dotted frame of the focused line.
class ImgListDelegate : public QStyledItemDelegate {
public:
    // sizeColumn is held by reference, so a column that Redraw widens is used at the next paint
    // without replacing the delegate.
    ImgListDelegate(const ImgPanel& panel, const int& sizeColumn, QObject* parent)
        : QStyledItemDelegate(parent), panel_(panel), sizeColumn_(sizeColumn) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Skips rows beyond Lines, since a paint may come before the model is reset.
        if (index.row() >= static_cast<int>(panel_.Lines.size())) return;
        const QRect r = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        const ImgLineDrawing d = DrawingOf(panel_, index.row(), r, selected);
        const ImgLineTexts texts = LayOutImgLine(d, r, sizeColumn_, QFontMetrics(option.font));
        painter->save();
        // The background follows the drawing's Highlight flag, and its colour comes from the
        // active palette even in an inactive window.
        painter->fillRect(r, option.palette.color(QPalette::Active, d.Highlight ? QPalette::Highlight : QPalette::Base));
        painter->drawImage(d.Icon.X, d.Icon.Y, ImgEntryIcon(d.Icon.Index));
        painter->setFont(option.font);
        painter->setPen(QColor::fromRgb(d.Name.Colour));
        painter->drawText(texts.NameRect, Qt::AlignLeft | Qt::AlignTop, texts.Name);
        painter->setPen(QColor::fromRgb(d.Size.Colour));
        painter->drawText(texts.SizeRect, Qt::AlignLeft | Qt::AlignTop, texts.Size);
        const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
        // The dotted frame marks the view's current row only, whether or not that row is selected.
        if (view && view->currentIndex() == index) Canvas(*painter).DrawFocusRect(r);
        painter->restore();
    }
    // Fixed 18-pixel rows; with uniform item sizes set in the constructor, Qt may take one row's
    // size for all of them.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {100, ImgListItemHeight}; }

private:
    const ImgPanel& panel_;
    const int& sizeColumn_;
};

// ListBox1: moving along the list with the keys counts as a click on the line reached.
class ImgListView : public QListView {
public:
    using QListView::QListView;
    std::function<void(int line)> OnKeyMove;

protected:
    // Rows are compared around the base handler: a plain move to another valid row fires
    // OnKeyMove, while Shift or Ctrl moves, which extend the selection, and keys that leave the
    // row in place do not.
    void keyPressEvent(QKeyEvent* event) override {
        const int before = currentIndex().row();
        QListView::keyPressEvent(event);
        const int after = currentIndex().row();
        if (after >= 0 && after != before && !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) &&
            OnKeyMove)
            OnKeyMove(after);
    }
};

} // namespace

ImgLineTexts LayOutImgLine(const ImgLineDrawing& d, const QRect& line, int sizeColumn, const QFontMetrics& metrics) {
    ImgLineTexts texts;
    const int right = line.right() + 1;
    // Example: a line from x 0 to 199 with sizeColumn 38 gives right 200 and a column start of
    // 162, so a size text laid out at 170 moves to 162 and one at 150 stays; a name at x 20 then
    // gets 162 - 4 - 20 = 138 pixels. Both widths clamp at 0.
    const int sizeX = std::min(d.Size.X, right - sizeColumn);
    texts.Size = ToQString(d.Size.Text);
    texts.SizeRect = QRect(sizeX, d.Size.Y, std::max(right - sizeX, 0), line.height());
    // The name stops short of the size text, so a long one never runs into it.
    const int nameWidth = std::max(sizeX - 4 - d.Name.X, 0);
    texts.Name = metrics.elidedText(ToQString(d.Name.Text), Qt::ElideRight, nameWidth);
    texts.NameRect = QRect(d.Name.X, d.Name.Y, nameWidth, line.height());
    return texts;
}

// ui_ stays null until SetUi, and every handler that goes through Command reports its errors
// through it.
TImgPanel::TImgPanel(EditorState& state, QWidget* parent)
    : QWidget(parent), state_(state), model_(new ImgListModel(Panel, this)) {
    setObjectName(QStringLiteral("imgpanel"));

    btn_openimg = new TMarlobtn(this);
    btn_openimg->SetCaption(QStringLiteral("Abrir IMG"));
    btn_openimg->setToolTip(QStringLiteral("Abrir Archivo IMG"));
    btn_imgactions = new TMarlobtn(this);
    btn_imgactions->SetCaption(QString::fromUtf8("Acción"));
    btn_imgactions->setToolTip(QString::fromUtf8("Muestra un Menú de Acciones para el Archivo IMG"));
    for (TMarlobtn* b : {btn_openimg, btn_imgactions}) {
        // Room for the caption and the borders: a narrow panel never cuts it.
        b->setMinimumWidth(std::max(40, QFontMetrics(b->font()).horizontalAdvance(b->Caption()) + 8));
        b->setFixedHeight(23);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    auto* list = new ImgListView(this);
    ListBox1 = list;
    ListBox1->setModel(model_);
    // The delegate is parented to the list and is deleted with it.
    ListBox1->setItemDelegate(new ImgListDelegate(Panel, sizeColumn_, ListBox1));
    ListBox1->setUniformItemSizes(true);
    ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListBox1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListBox1->setMinimumWidth(100);
    ListBox1->setToolTip(QStringLiteral("Lista de Archivos IMG"));
    ListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    QFont listFont = ListBox1->font();
    listFont.setPixelSize(11);
    ListBox1->setFont(listFont);

    inp_find = new TQVR_edit(this);
    inp_find->setToolTip(QString::fromUtf8("Caja de Búsqueda"));

    imgactionmenu = new QMenu(this);
    Export1 = imgactionmenu->addAction(QStringLiteral("Exportar"));
    Add1 = imgactionmenu->addAction(QString::fromUtf8("Añadir"));
    Delete1 = imgactionmenu->addAction(QStringLiteral("Borrar"));
    Import1 = imgactionmenu->addAction(QStringLiteral("Reemplazar"));
    Rename1 = imgactionmenu->addAction(QStringLiteral("Cambiar Nombre"));

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(2);
    buttons->addWidget(btn_openimg);
    buttons->addWidget(btn_imgactions);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addLayout(buttons);
    layout->addWidget(ListBox1, 1);
    layout->addWidget(inp_find);
    // At least 100 wide, and wide enough for both buttons' captions.
    setMinimumWidth(std::max(100, layout->minimumSize().width()));

    btn_openimg->OnClick = [this](QObject*) { btn_openimgClick(); };
    btn_imgactions->OnClick = [this](QObject*) { btn_imgactionsClick(); };
    // A mouse click and a plain key move both end in ListBox1Click with the row reached.
    connect(ListBox1, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) { ListBox1Click(index.row()); });
    list->OnKeyMove = [this](int line) { ListBox1Click(line); };
    // The request's point is in viewport coordinates, so it is mapped from the viewport to place
    // the popup.
    connect(ListBox1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { imgactionmenu->popup(ListBox1->viewport()->mapToGlobal(at)); });
    connect(inp_find, &QLineEdit::textChanged, this, [this] { inp_findChange(); });
    connect(Export1, &QAction::triggered, this, [this] { Export1Click(); });
    connect(Add1, &QAction::triggered, this, [this] { Add1Click(); });
    connect(Delete1, &QAction::triggered, this, [this] { Delete1Click(); });
    connect(Import1, &QAction::triggered, this, [this] { Import1Click(); });
    connect(Rename1, &QAction::triggered, this, [this] { Rename1Click(); });
    Redraw();
}

void TImgPanel::SetUi(UiPort& ui) {
    ui_ = &ui;
    ConnectImgPanel(state_, ui, Panel);
}

TImgPanel::~TImgPanel() {
    // The save must not reach for a panel that is gone.
    state_.ImgReplaceFile = nullptr;
}

void TImgPanel::ReadSelection() {
    // Selection is rebuilt from scratch at the size of Lines, so no stale flags survive; selected
    // rows outside that size are dropped, and Focused is -1 without a valid current row.
    Panel.Selected.assign(Panel.Lines.size(), false);
    for (const QModelIndex& index : ListBox1->selectionModel()->selectedIndexes())
        if (index.row() < static_cast<int>(Panel.Selected.size())) Panel.Selected[static_cast<std::size_t>(index.row())] = true;
    const QModelIndex current = ListBox1->currentIndex();
    Panel.Focused = current.isValid() && current.row() < static_cast<int>(Panel.Lines.size()) ? current.row() : -1;
}

ImgLineTexts TImgPanel::LineTexts(int line) const {
    // Uses the same rect, size column and font that paint uses, passing the line as unselected.
    const QRect r = ListBox1->visualRect(model_->index(line));
    return LayOutImgLine(DrawingOf(Panel, line, r, false), r, sizeColumn_, QFontMetrics(ListBox1->font()));
}

void TImgPanel::Redraw() {
    // The size column is as wide as its widest text needs: sizes of 1000 Kb and more show whole.
    const QFontMetrics metrics(ListBox1->font());
    int widest = 0;
    for (int line = 0; line < static_cast<int>(Panel.Lines.size()); ++line)
        widest = std::max(widest, metrics.horizontalAdvance(ToQString(DrawingOf(Panel, line, {}, false).Size.Text)));
    // Example: a widest text of 45 pixels gives a column of 47, and any text of 36 pixels or less
    // keeps the default 38.
    sizeColumn_ = std::max(ImgSizeColumnWidth, widest + 2);
    // Resetting the model may move the view, so the scroll position is kept and put back after the
    // selection is rebuilt.
    const int scrolled = ListBox1->verticalScrollBar()->value();
    model_->Reset();
    QItemSelection selection;
    // Bounded by both vectors, since Selected may be shorter or longer than Lines.
    for (std::size_t i = 0; i < Panel.Selected.size() && i < Panel.Lines.size(); ++i)
        if (Panel.Selected[i]) {
            const QModelIndex index = model_->index(static_cast<int>(i));
            selection.select(index, index);
        }
    QItemSelectionModel& selected = *ListBox1->selectionModel();
    // ClearAndSelect replaces the view's whole selection; the current row is then moved with
    // NoUpdate, so that move neither selects nor clears anything.
    selected.select(selection, QItemSelectionModel::ClearAndSelect);
    if (Panel.Focused >= 0 && Panel.Focused < model_->rowCount())
        selected.setCurrentIndex(model_->index(Panel.Focused), QItemSelectionModel::NoUpdate);
    ListBox1->verticalScrollBar()->setValue(scrolled);
    ListBox1->viewport()->update();
    btn_imgactions->SetEnabled(Panel.ActionEnabled);
    // Inside the main window only: a panel of its own would pop up as a window.
    if (parentWidget()) setVisible(Panel.PanelVisible);
}

bool TImgPanel::Command(const std::function<bool()>& command) {
    // Read before the command runs, so the core acts on the rows the user chose.
    ReadSelection();
    bool opened = false;
    try {
        opened = command();
    } catch (const std::exception& e) {
        // A failing command is reported and counts as false, and Redraw still runs, so the view
        // shows whatever the core left in Panel.
        ui_->ShowMessage(e.what());
    }
    Redraw();
    return opened;
}

void TImgPanel::Run(const std::function<void()>& command) {
    // Adapts a command without a result: it never counts as opening anything.
    Command([&] {
        command();
        return false;
    });
}

void TImgPanel::btn_openimgClick() {
    // The archive opened here is no dictionary, but the save asked for first may have changed one.
    Command([this] { return editor::btn_openimgClick(state_, *ui_, Panel); });
    if (OnChanged) OnChanged(false);
}

bool TImgPanel::OpenImgFile(const std::filesystem::path& name) {
    const bool opened = Command([&] { return editor::OpenImgFile(state_, *ui_, Panel, name); });
    if (OnChanged) OnChanged(false);
    return opened;
}

void TImgPanel::ListBox1Click(int line) {
    const bool opened = Command([&] { return editor::ListBox1Click(state_, *ui_, Panel, line); });
    // Focus goes back to the list, which a dialog shown by the command may have taken.
    ListBox1->setFocus(Qt::OtherFocusReason);
    if (OnChanged) OnChanged(opened);
}

void TImgPanel::inp_findChange() {
    Run([this] { editor::inp_findChange(Panel, FromQString(inp_find->text())); });
    // After the search redraws, the current row, if any, is scrolled into view.
    if (ListBox1->currentIndex().isValid()) ListBox1->scrollTo(ListBox1->currentIndex());
}

void TImgPanel::btn_imgactionsClick() {
    imgactionmenu->popup(btn_imgactions->mapToGlobal(QPoint(0, btn_imgactions->height())));
}

void TImgPanel::Export1Click() {
    Run([this] { editor::Export1Click(state_, *ui_, Panel); });
}

void TImgPanel::Add1Click() {
    Run([this] { editor::Add1Click(state_, *ui_, Panel); });
    if (ListBox1->currentIndex().isValid()) ListBox1->scrollTo(ListBox1->currentIndex());
}

void TImgPanel::Delete1Click() {
    Run([this] { editor::Delete1Click(state_, *ui_, Panel); });
    if (OnChanged) OnChanged(false);
}

void TImgPanel::Import1Click() {
    Run([this] { editor::Import1Click(state_, *ui_, Panel); });
}

void TImgPanel::Rename1Click() {
    // Renaming works on the panel alone; state_ is not passed.
    Run([this] { editor::Rename1Click(*ui_, Panel); });
}

} // namespace txdv::editor
