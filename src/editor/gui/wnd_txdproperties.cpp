/*
 * Shows one texture's properties in a fixed-size dialog with captioned edits for the name, alpha
 * name and mipmap count, the alpha and compression boxes, a read-only compression list and its
 * icon. Execute fills the controls from a TxdPropertiesValues, runs the dialog modal and reads
 * them back into the same structure only when it ends with PropertiesOkResult. Each box or button
 * reaction reads the controls into a fresh copy with Values, hands it to the editor function of
 * the same name and shows back some of the changed fields. The values given to Fill are kept, so
 * fields without a control come back as they were given.
 */
#include "editor/gui/wnd_txdproperties.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include "editor/controls/checkbox_32.h"
#include "editor/controls/qvr_captionedit.h"
#include "editor/gui/glyphs.h"
#include "editor/gui/qt_ui_port.h"
#include "editor/gui/window_placement.h"

namespace txdv::editor {

namespace {

// maxLength caps the characters typed: 32 for the two names and 3 for the mipmap count, so at most
// 999 can be typed there.
TQVR_CaptionEdit* CaptionEdit(QWidget* parent, const char* caption, int maxLength) {
    auto* edit = new TQVR_CaptionEdit(parent);
    edit->SetCaption(QString::fromLatin1(caption));
    edit->setMaxLength(maxLength);
    return edit;
}

} // namespace

Twnd_txdproperties::Twnd_txdproperties(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("Popiedades de la Imagen"));
    setFixedSize(344, 178);

    nameedit = CaptionEdit(this, " Nombre", 32);
    nameedit->setGeometry(8, 8, 280, 22);
    alphaedit = CaptionEdit(this, " Alpha", 32);
    alphaedit->setGeometry(8, 36, 280, 22);
    icon = new QLabel(this);
    icon->setGeometry(300, 12, 32, 32);
    icon->setFrameShape(QFrame::NoFrame);

    // Three characters at most; among the edits, only this one gets SetNumbersonly.
    mipmapsedit = CaptionEdit(this, " mipmaps", 3);
    mipmapsedit->setGeometry(8, 64, 110, 22);
    mipmapsedit->SetNumbersonly(true);
    // Its caption comes from MaxMipmapsCaption in Fill, and clicking it runs lblmipmapslblClick.
    lblmipmapslbl = new QToolButton(this);
    lblmipmapslbl->setAutoRaise(true);
    lblmipmapslbl->setGeometry(122, 64, 56, 22);
    alphabox = new QCheckBox(QStringLiteral("Se usa alfa"), this);
    alphabox->setGeometry(190, 66, 140, 20);

    btn_compressed = new Tcheckbox_32(this);
    btn_compressed->setText(QStringLiteral("Comprimido:"));
    btn_compressed->setGeometry(8, 96, 110, 22);
    // The list is disabled, so the user never picks an item here; it changes through Fill and
    // ShowCompression. Item 0 "Nada" is the uncompressed case that DrawIcon tells apart from the
    // three DXT items.
    compressiontype = new QComboBox(this);
    compressiontype->addItems({QStringLiteral("Nada"), QStringLiteral("DXT1"), QStringLiteral("DXT3"),
                               QStringLiteral("DXT5")});
    compressiontype->setEnabled(false);
    compressiontype->setGeometry(122, 96, 76, 22);
    // Disabled until Fill or alphaboxClick enables it from Dxt5Enabled.
    chk_dxt5 = new QCheckBox(QStringLiteral("Use DXT5"), this);
    chk_dxt5->setEnabled(false);
    chk_dxt5->setGeometry(210, 98, 120, 20);

    CheckListBox1 = new QListWidget(this);
    CheckListBox1->setViewMode(QListView::ListMode);
    CheckListBox1->setFlow(QListView::TopToBottom);
    CheckListBox1->setWrapping(true);
    for (int i = 0; i < 32; ++i) {
        auto* line = new QListWidgetItem(QString::number(i % 8), CheckListBox1);
        line->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        line->setCheckState(Qt::Unchecked);
    }
    CheckListBox1->setGeometry(8, 8, 200, 120);
    CheckListBox1->setVisible(false);

    btn_openimg = new QPushButton(QStringLiteral("Ok"), this);
    btn_openimg->setGeometry(172, 140, 78, 26);
    btn_imgactions = new QPushButton(QStringLiteral("Cancelar"), this);
    btn_imgactions->setGeometry(256, 140, 78, 26);
    // With neither button auto-default, focusing one does not make Enter press it.
    btn_openimg->setAutoDefault(false);
    btn_imgactions->setAutoDefault(false);

    // Enter in a name edit is swallowed: it neither closes the dialog nor reaches the edit.
    const auto nameeditKeypress = [](QObject*, QChar& key) {
        if (key == u'\r' || key == u'\n') key = QChar();
    };
    // Both name edits share one key handler; the mipmap edit gets none.
    nameedit->OnKeypress = nameeditKeypress;
    alphaedit->OnKeypress = nameeditKeypress;

    // The compressed box and the DXT5 box run the same reaction, so a click on either recomputes
    // the compression from all the controls at once.
    connect(btn_compressed, &QCheckBox::clicked, this, &Twnd_txdproperties::btn_compressedClick);
    connect(chk_dxt5, &QCheckBox::clicked, this, &Twnd_txdproperties::btn_compressedClick);
    connect(alphabox, &QCheckBox::clicked, this, &Twnd_txdproperties::alphaboxClick);
    connect(lblmipmapslbl, &QToolButton::clicked, this, &Twnd_txdproperties::lblmipmapslblClick);
    connect(btn_openimg, &QPushButton::clicked, this, &Twnd_txdproperties::btn_openimgClick);
    connect(btn_imgactions, &QPushButton::clicked, this, &Twnd_txdproperties::btn_imgactionsClick);
}

// setChecked and setCurrentIndex emit no clicked signal, which is why no reaction runs. The icon
// is not redrawn here; showEvent draws it when exec shows the dialog.
void Twnd_txdproperties::Fill(const TxdPropertiesValues& values) {
    // Kept whole so Values can return the fields that no control holds, such as AlphaBits,
    // unchanged.
    filled_ = values;
    nameedit->setText(ToQString(values.Name));
    alphaedit->setText(ToQString(values.AlphaName));
    mipmapsedit->setText(ToQString(values.Mipmaps));
    // The maximum is kept apart, because the button holds it only as caption text.
    maxMipmaps_ = values.MaxMipmaps;
    lblmipmapslbl->setText(ToQString(MaxMipmapsCaption(values.MaxMipmaps)));
    alphabox->setChecked(values.UsesAlpha);
    chk_dxt5->setEnabled(values.Dxt5Enabled);
    chk_dxt5->setChecked(values.UseDxt5);
    btn_compressed->setChecked(values.Compressed);
    compressiontype->setCurrentIndex(values.CompressionItem);
    for (int i = 0; i < 32; ++i)
        CheckListBox1->item(i)->setCheckState(values.AlphaBits[static_cast<std::size_t>(i)] ? Qt::Checked : Qt::Unchecked);
}

// Starts from the values last filled and overwrites each field that a control holds. The names and
// the mipmap count come back as the text typed.
TxdPropertiesValues Twnd_txdproperties::Values() const {
    TxdPropertiesValues v = filled_;
    v.Name = FromQString(nameedit->text());
    v.AlphaName = FromQString(alphaedit->text());
    v.Mipmaps = FromQString(mipmapsedit->text());
    v.MaxMipmaps = maxMipmaps_;
    v.UsesAlpha = alphabox->isChecked();
    v.Compressed = btn_compressed->isChecked();
    v.UseDxt5 = chk_dxt5->isChecked();
    // Read from the box's enabled state, which alphaboxClick may have changed since Fill.
    v.Dxt5Enabled = chk_dxt5->isEnabled();
    v.CompressionItem = compressiontype->currentIndex();
    return v;
}

// On any result other than PropertiesOkResult, values is left as given. For example, Escape goes
// through reject to PropertiesCancelResult and returns false.
bool Twnd_txdproperties::Execute(TxdPropertiesValues& values) {
    Fill(values);
    if (exec() != PropertiesOkResult) return false;
    values = Values();
    return true;
}

// Only the compression item and its icon are shown; the other fields of values are not written to
// any control.
void Twnd_txdproperties::ShowCompression(const TxdPropertiesValues& values) {
    compressiontype->setCurrentIndex(values.CompressionItem);
    DrawIcon();
}

// Works on a copy read from the controls, so the reaction sees the user's current edits. Of its
// result, only the compression item is shown back.
void Twnd_txdproperties::btn_compressedClick() {
    TxdPropertiesValues values = Values();
    editor::btn_compressedClick(values);
    ShowCompression(values);
}

// The alpha reaction's result also sets whether DXT5 may be used and the alpha name, so both are
// written back. chk_dxt5's checked state is left as it was.
void Twnd_txdproperties::alphaboxClick() {
    TxdPropertiesValues values = Values();
    editor::alphaboxClick(values);
    chk_dxt5->setEnabled(values.Dxt5Enabled);
    alphaedit->setText(ToQString(values.AlphaName));
    ShowCompression(values);
}

// The reaction's mipmap count replaces the edit's text; maxMipmaps_ does not change.
void Twnd_txdproperties::lblmipmapslblClick() {
    TxdPropertiesValues values = Values();
    editor::lblmipmapslblClick(values);
    mipmapsedit->setText(ToQString(values.Mipmaps));
}

// done ends exec with this code, which Execute compares with PropertiesOkResult.
void Twnd_txdproperties::btn_openimgClick() { done(PropertiesOkResult); }

void Twnd_txdproperties::btn_imgactionsClick() { done(PropertiesCancelResult); }

// Routing through the cancel handler ends Escape and the close box with PropertiesCancelResult
// rather than QDialog's rejected code 0.
void Twnd_txdproperties::reject() { btn_imgactionsClick(); }

// Paints the compression icon on a white 32 by 32 image, so any transparent part shows white. Item
// 0 picks icon 0 and every DXT item picks icon 1; for example, DXT3 at index 2 gives icon 1.
void Twnd_txdproperties::DrawIcon() {
    QImage picture(32, 32, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.drawImage(0, 0, CompressionIcon(compressiontype->currentIndex() == 0 ? 0 : 1));
    // The painter is ended before the image becomes a pixmap, so the conversion reads a finished
    // image.
    painter.end();
    icon->setPixmap(QPixmap::fromImage(picture));
}

// The icon is redrawn on every showing because Fill does not draw it, and CentreOnScreen runs each
// time after the base show.
void Twnd_txdproperties::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    DrawIcon();
    CentreOnScreen(*this);
}

} // namespace txdv::editor
