/*
 * Shows, in a window that stays on top, the textures and masks a model uses beside those of the
 * open dictionary, in four lists. Each CheckListModel holds a reference to one vector inside
 * Lists, so the core calls fill Lists directly and Redraw only resets the models and labels to
 * show the new contents. A single delegate paints every line from the icon, colour and text
 * placement that list_dffimagesDrawItem computes. SetUi must come before Dffcheck1Click, which
 * uses the port without a check.
 */
#include "editor/gui/wnd_dffcheck.h"

#include <exception>
#include <vector>

#include <QAbstractListModel>
#include <QGridLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QShowEvent>
#include <QStyledItemDelegate>

#include "editor/controls/marlobtn.h"
#include "editor/gui/list_icons.h"
#include "editor/gui/qt_ui_port.h"
#include "editor/gui/window_placement.h"

namespace txdv::editor {

// One of the four lists of Lists.
class CheckListModel : public QAbstractListModel {
public:
    // The model keeps a reference to the vector, not a copy: each reset shows whatever the vector
    // holds then. The vector must live as long as the model; here both belong to the window.
    CheckListModel(const std::vector<Tcheck>& lines, QObject* parent) : QAbstractListModel(parent), lines_(lines) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        // This is a flat list, so only the invisible root has rows.
        return parent.isValid() ? 0 : static_cast<int>(lines_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // A row past the end returns nothing, so an index made before the vector shrank cannot
        // read outside it.
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
        return ToQString(lines_[static_cast<std::size_t>(index.row())].Text);
    }
    // Gives null for any row outside the vector; paint relies on this to skip such rows.
    const Tcheck* Line(int row) const {
        return row >= 0 && row < rowCount() ? &lines_[static_cast<std::size_t>(row)] : nullptr;
    }
    void Reset() {
        // Nothing happens between begin and end because the vector has already changed; the reset
        // makes the views ask rowCount and data again.
        beginResetModel();
        endResetModel();
    }

private:
    const std::vector<Tcheck>& lines_;
};

namespace {

// list_dffimagesDrawItem, shared by the four lists.
class CheckListDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The cast holds because this delegate is only set on views whose model is a
        // CheckListModel.
        const auto* model = static_cast<const CheckListModel*>(index.model());
        const Tcheck* line = model->Line(index.row());
        if (!line) return;
        const QRect r = option.rect;
        // The core takes exclusive right and bottom edges, while QRect's right() is inclusive. For
        // example, a line at x 0 and 100 wide has right() 99, so 100 is passed.
        const DffCheckLineDrawing d = list_dffimagesDrawItem(*line, {r.left(), r.top(), r.right() + 1, r.bottom() + 1});
        painter->save();
        // The line is cleared to the base colour first, so the icon and text are drawn on a plain
        // background.
        painter->fillRect(r, option.palette.color(QPalette::Active, QPalette::Base));
        painter->drawImage(d.Icon.X, d.Icon.Y, CheckIcon(d.Icon.Index));
        painter->setFont(option.font);
        painter->setPen(QColor::fromRgb(d.Text.Colour));
        // The text runs from the core's X to the line's right edge, over the line's full height,
        // centred vertically.
        painter->drawText(QRect(d.Text.X, d.Text.Y, r.right() + 1 - d.Text.X, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          ToQString(d.Text.Text));
        painter->restore();
    }
    // Every row is DffCheckItemHeight high; with uniform item sizes set, the view takes this one
    // size for all rows.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {100, DffCheckItemHeight}; }
};

} // namespace

Twnd_dffcheck::Twnd_dffcheck(const EditorState& state, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), state_(state) {
    setWindowTitle(QStringLiteral("Cheque de Dff"));
    setFixedWidth(270);
    resize(270, 380);

    Label1 = new QLabel(this);
    Label2 = new QLabel(this);
    auto* delegate = new CheckListDelegate(this);
    // Index i pairs the i-th vector of Lists with the i-th view, so both arrays must keep the same
    // order.
    std::vector<Tcheck>* lines[4] = {&Lists.list_dffimages, &Lists.list_dffalphas, &Lists.list_txdimages,
                                     &Lists.list_txdalphas};
    QListView** views[4] = {&list_dffimages, &list_dffalphas, &list_txdimages, &list_txdalphas};
    QFont listFont = font();
    listFont.setPixelSize(11);
    // Each list gets its own model, but all four share the one delegate.
    for (int i = 0; i < 4; ++i) {
        models_[i] = new CheckListModel(*lines[i], this);
        QListView* view = new QListView(this);
        view->setModel(models_[i]);
        view->setItemDelegate(delegate);
        view->setUniformItemSizes(true);
        // The lists are display only: no selection, no editing and no keyboard focus.
        view->setSelectionMode(QAbstractItemView::NoSelection);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setFocusPolicy(Qt::NoFocus);
        view->setFont(listFont);
        *views[i] = view;
    }
    btn_redo = new TMarlobtn(this);
    btn_redo->SetCaption(QStringLiteral("Refresh"));
    btn_redo->setFixedHeight(23);
    btn_redo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    // The model's lists sit in the left column and the dictionary's in the right. Images are in
    // row 1 and masks in row 2; Refresh spans both columns. With stretch 2:1, the image row gets
    // twice the spare height of the mask row.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setSpacing(4);
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(list_dffimages, 1, 0);
    grid->addWidget(list_dffalphas, 2, 0);
    grid->addWidget(Label2, 0, 1);
    grid->addWidget(list_txdimages, 1, 1);
    grid->addWidget(list_txdalphas, 2, 1);
    grid->addWidget(btn_redo, 3, 0, 1, 2);
    grid->setRowStretch(1, 2);
    grid->setRowStretch(2, 1);

    btn_redo->OnClick = [this](QObject*) { btn_redoClick(); };
    // Shows whatever Lists holds at construction.
    Redraw();
}

void Twnd_dffcheck::Redraw() {
    Label1->setText(ToQString(Lists.Label1));
    Label2->setText(ToQString(Lists.Label2));
    for (CheckListModel* model : models_) model->Reset();
}

void Twnd_dffcheck::Dffcheck1Click() {
    bool show = false;
    try {
        // ui_ is dereferenced here without a check. If a step throws, the message is shown and
        // show stays false, so the window is left untouched.
        show = editor::Dffcheck1Click(Lists, state_, *ui_);
    } catch (const std::exception& e) {
        ui_->ShowMessage(e.what());
    }
    if (!show) return;
    Redraw();
    // The local variable show hides QWidget::show, so the call needs this->.
    this->show();
    // Brings the window to the front even when it was already open behind others.
    raise();
    activateWindow();
}

void Twnd_dffcheck::btn_redoClick() {
    try {
        // Redraw runs even after a failure, so the lists show whatever state Lists was left in.
        editor::btn_redoClick(Lists, state_);
    } catch (const std::exception& e) {
        ui_->ShowMessage(e.what());
    }
    Redraw();
}

void Twnd_dffcheck::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only a show the program itself asks for is re-centred; a show sent by the window system,
    // such as a restore, keeps the window where it was.
    if (!event->spontaneous()) CentreOnScreen(*this);
}

} // namespace txdv::editor
