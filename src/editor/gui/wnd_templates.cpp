/*
 * Lists the template files of folder_ as thumbnails in columns. The delegate reads each file again
 * every time it draws its line. FormShow refills the list from ListTemplates, and FormResize sets
 * the columns from the list's width. ExecuteInsert and ExecuteEdit pick which bottom button is
 * visible, then run the dialog modally; only btn_insertClick ends it with TemplatesInsertResult.
 * Renaming needs SetUi first.
 */
#include "editor/gui/wnd_templates.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QResizeEvent>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <qdrawutil.h>

#include "editor/controls/marlobtn.h"
#include "editor/core/editing/templates.h"
#include "editor/gui/bitmap_image.h"
#include "editor/gui/qt_ui_port.h"
#include "editor/gui/window_placement.h"

namespace txdv::editor {

namespace {

// ListBox1DrawItem: the template's name over its picture, read from its file at each drawing.
class TemplateDelegate : public QStyledItemDelegate {
public:
    explicit TemplateDelegate(Twnd_templates& dialog) : QStyledItemDelegate(&dialog), dialog_(dialog) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        try {
            // The line's text is the file name, which is joined to the current folder.
            const std::string name = FromQString(index.data().toString());
            const std::filesystem::path file = dialog_.Folder() / name;
            std::error_code ec;
            if (!std::filesystem::exists(file, ec)) {
                // The file went away meanwhile: list the folder again, once this drawing is over.
                QTimer::singleShot(0, &dialog_, [d = &dialog_] { d->FormShow(); });
                return;
            }
            const QRect r = option.rect;
            // Edges are passed as exclusive (right() + 1). The selected state lets the layout
            // choose a sunken panel.
            const TemplateItemDrawing d = LayoutTemplateItem(name, {r.left(), r.top(), r.right() + 1, r.bottom() + 1},
                                                             (option.state & QStyle::State_Selected) != 0);
            painter->save();
            painter->fillRect(r, option.palette.color(QPalette::Button));
            qDrawWinPanel(painter, r, option.palette, d.Sunken);
            // The thumbnail is read from the file at the picture's size on every paint. An empty
            // result leaves just the button face.
            const Bitmap picture = TemplateThumbnail(file, d.Picture.Width(), d.Picture.Height());
            if (!picture.Empty())
                painter->drawImage(QPoint(d.Picture.Left, d.Picture.Top), WrapRgb32(picture));
            // The name after the picture, so letters that reach below its first 12 pixels stay whole.
            painter->setPen(option.palette.color(QPalette::ButtonText));
            painter->drawText(QRect(d.Text.Left, d.Text.Top, d.Text.Width(), d.Text.Height()),
                              Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, ToQString(d.Caption));
            painter->restore();
        } catch (...) {
            // A drawing that fails leaves the line as far as it got.
        }
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        // Each line is as wide as the viewport, with a fixed height.
        return {dialog_.ListBox1->viewport()->width(), TemplateItemHeight};
    }

private:
    Twnd_templates& dialog_;
};

TMarlobtn* Button(QWidget* parent, const char* caption) {
    auto* button = new TMarlobtn(parent);
    button->SetCaption(QString::fromUtf8(caption));
    // 76 is the 80-pixel panel minus its 2-pixel left and right margins.
    button->setFixedSize(76, 23);
    // "Cambiar Nombre" must fit the 80-pixel panel: a small, slightly narrowed face.
    QFont font = button->font();
    font.setPixelSize(10);
    font.setStretch(80);
    button->setFont(font);
    return button;
}

} // namespace

Twnd_templates::Twnd_templates(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("Plantillas de Imagen"));
    resize(490, 292);
    // The default folder; SetFolder can replace it before the dialog is shown.
    folder_ = TemplatesFolder();

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    ListBox1 = new QListWidget(this);
    QFont listFont = ListBox1->font();
    listFont.setPixelSize(11);
    ListBox1->setFont(listFont);
    ListBox1->setItemDelegate(new TemplateDelegate(*this));
    ListBox1->setUniformItemSizes(true);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    // Adjust lays the lines out again whenever the list is resized.
    ListBox1->setResizeMode(QListView::Adjust);
    ListBox1->setMovement(QListView::Static);
    layout->addWidget(ListBox1, 1);

    auto* panel = new QWidget(this);
    panel->setFixedWidth(80);
    auto* buttons = new QVBoxLayout(panel);
    buttons->setContentsMargins(2, 3, 2, 3);
    buttons->setSpacing(3);
    btn_delete = Button(panel, "Borrar");
    btn_rename = Button(panel, "Cambiar Nombre");
    btn_insert = Button(panel, "Insertar");
    btn_ok = Button(panel, "Ok");
    buttons->addWidget(btn_delete);
    buttons->addWidget(btn_rename);
    // The stretch pushes Insertar and Ok to the bottom of the panel.
    buttons->addStretch(1);
    buttons->addWidget(btn_insert);
    buttons->addWidget(btn_ok);
    layout->addWidget(panel);

    btn_delete->OnClick = [this](QObject*) { btn_deleteClick(); };
    btn_rename->OnClick = [this](QObject*) { btn_renameClick(); };
    btn_insert->OnClick = [this](QObject*) { btn_insertClick(); };
    btn_ok->OnClick = [this](QObject*) { btn_okClick(); };
    // Sets the columns for the starting size, before the first show.
    FormResize();
}

void Twnd_templates::SetMode(TemplatesMode mode) {
    // Exactly one of Insertar and Ok is visible.
    btn_insert->setVisible(mode == TemplatesMode::Insert);
    btn_ok->setVisible(mode == TemplatesMode::Edit);
}

std::optional<std::filesystem::path> Twnd_templates::ExecuteInsert() {
    SetMode(TemplatesMode::Insert);
    // Any other result, from Ok or from closing the window, gives no template.
    if (exec() != TemplatesInsertResult) return std::nullopt;
    const std::string name = SelectedName();
    if (name.empty()) return std::nullopt;
    return folder_ / name;
}

void Twnd_templates::ExecuteEdit() {
    SetMode(TemplatesMode::Edit);
    exec();
}

std::string Twnd_templates::SelectedName() const {
    const QListWidgetItem* line = ListBox1->currentItem();
    return line != nullptr ? FromQString(line->text()) : std::string();
}

void Twnd_templates::FormShow() {
    // ui_ may still be null here.
    const std::vector<std::string> names = ListTemplates(folder_, ui_);
    // Updates are off while the list is refilled, so the view does not repaint, and read files,
    // for each line added.
    ListBox1->setUpdatesEnabled(false);
    ListBox1->clear();
    for (const std::string& name : names) ListBox1->addItem(ToQString(name));
    // The first line is selected so Insertar works without a click.
    if (ListBox1->count() > 0) ListBox1->setCurrentRow(0);
    ListBox1->setUpdatesEnabled(true);
    ListBox1->viewport()->update();
}

void Twnd_templates::btn_insertClick() {
    const std::string name = SelectedName();
    std::error_code ec;
    // Only a selected name that is still a regular file ends the dialog; otherwise it stays open.
    if (!name.empty() && std::filesystem::is_regular_file(folder_ / name, ec)) done(TemplatesInsertResult);
}

void Twnd_templates::btn_okClick() { done(TemplatesOkResult); }

void Twnd_templates::btn_deleteClick() {
    const std::string name = SelectedName();
    if (!name.empty() && DeleteTemplate(folder_, name)) ListBox1->clear();
    // The folder is listed again either way, so a failed delete still shows the folder as it is.
    FormShow();
}

void Twnd_templates::btn_renameClick() {
    const std::string name = SelectedName();
    // Without a port, nothing is renamed; the list is still refreshed.
    if (!name.empty() && ui_ != nullptr) RenameTemplate(folder_, name, *ui_);
    FormShow();
}

void Twnd_templates::FormResize() {
    columns_ = TemplateListColumns(ListBox1->width());
    const int width = ListBox1->viewport()->width();
    if (columns_ > 0) {
        // Lines flow down each column and on into the next one, each column an equal share.
        ListBox1->setFlow(QListView::TopToBottom);
        ListBox1->setWrapping(true);
        // Each grid cell gets an equal share of the viewport width: for example, 400 pixels over 2
        // columns gives 200-pixel cells.
        ListBox1->setGridSize(QSize(width / columns_, TemplateItemHeight));
    } else {
        // With 0 columns, the lines form one non-wrapping column with the view's default spacing.
        ListBox1->setFlow(QListView::TopToBottom);
        ListBox1->setWrapping(false);
        ListBox1->setGridSize(QSize());
    }
}

void Twnd_templates::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    CentreOnScreen(*this);
    // Each show reads the folder again, then fits the columns to the list's current width.
    FormShow();
    FormResize();
}

void Twnd_templates::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Every resize computes the columns again.
    FormResize();
}

} // namespace txdv::editor
