// The main window's construction: menus, tool bar, texture list, preview and its bar. The
// handlers are in wnd_vostrane_commands.cpp.
#include "editor/gui/wnd_vostrane.h"

#include <QAction>
#include <QCloseEvent>
#include <QResizeEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "editor/controls/qvr_dragdrop.h"
#include "editor/controls/trackbar_32.h"
#include "editor/core/jobs/command_line_jobs.h"
#include "editor/core/jobs/console_ui_port.h"
#include "editor/core/editing/templates.h"
#include "editor/gui/glyphs.h"
#include "editor/gui/img_panel_widget.h"
#include "editor/gui/preview_image.h"
#include "editor/gui/qt_ui_port.h"
#include "editor/gui/size_grip.h"
#include "editor/gui/txd_list_view.h"
#include "editor/gui/window_placement.h"
#include "editor/gui/wnd_convert.h"
#include "editor/gui/wnd_dffcheck.h"
#include "editor/gui/wnd_export_button.h"

namespace txdv::editor {

namespace {

// Captions are read as UTF-8 because several carry accents. An empty key sequence leaves the entry
// without a shortcut.
QAction* AddEntry(QMenu* menu, const char* caption, const QKeySequence& shortcut = {}) {
    QAction* action = menu->addAction(QString::fromUtf8(caption));
    if (!shortcut.isEmpty()) action->setShortcut(shortcut);
    return action;
}

// A null caption leaves the button without text, which the glyph buttons rely on. Auto-raise draws
// the button's frame only under the mouse.
QToolButton* ToolButton(QWidget* parent, const char* caption, const char* hint) {
    auto* button = new QToolButton(parent);
    if (caption != nullptr) button->setText(QString::fromUtf8(caption));
    button->setToolTip(QString::fromUtf8(hint));
    button->setAutoRaise(true);
    return button;
}

// Built through ToolButton with no caption, then given the glyph's icon.
QToolButton* GlyphButton(QWidget* parent, ToolGlyph glyph, const char* hint) {
    QToolButton* button = ToolButton(parent, nullptr, hint);
    button->setIcon(ToolIcon(glyph));
    return button;
}

// The bar below the preview: the view buttons, then the level slider with its label and the
// version box. When the preview is too narrow for one row the view buttons go above the rest, so
// the preview can give way to the texture list without cutting a caption.
class TPreviewBar : public QWidget {
public:
    // rows_ runs LeftToRight for one row and TopToBottom for two. Controls is added with stretch
    // 1, so the controls side takes the spare width.
    explicit TPreviewBar(QWidget* parent) : QWidget(parent) {
        rows_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
        rows_->setContentsMargins(2, 0, 0, 0);
        rows_->setSpacing(4);
        Views = new QHBoxLayout;
        Views->setSpacing(4);
        Controls = new QHBoxLayout;
        Controls->setSpacing(4);
        rows_->addLayout(Views);
        rows_->addLayout(Controls, 1);
    }

    QHBoxLayout* Views;
    QHBoxLayout* Controls;

    // The least width is that of the wider row, not of both rows side by side, so a layout can
    // shrink the bar to its stacked form. For example, Views 200 and Controls 250 with left margin
    // 2 gives 252. The height is that of the current direction.
    QSize minimumSizeHint() const override {
        const QMargins m = rows_->contentsMargins();
        return {std::max(Views->minimumSize().width(), Controls->minimumSize().width()) + m.left() + m.right(),
                rows_->minimumSize().height()};
    }

protected:
    // One row needs both rows' widths plus the spacing and margins. With the numbers above, 2 +
    // 200 + 4 + 250 = 456, so at 456 pixels the bar stays one row and at 455 it stacks.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        const QMargins m = rows_->contentsMargins();
        const int oneRow =
            Views->minimumSize().width() + rows_->spacing() + Controls->minimumSize().width() + m.left() + m.right();
        const auto direction = width() >= oneRow ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        // When the direction is already right nothing is changed, so a resize does not trigger a
        // new layout pass each time.
        if (rows_->direction() == direction) return;
        rows_->setDirection(direction);
        // The stacked form is taller, so the parent layout is asked to read the size hint again.
        updateGeometry();
    }

private:
    QBoxLayout* rows_;
};

// The least width that shows a widget's caption whole.
int CaptionWidth(const QWidget& widget, const QString& caption, int margins) {
    return QFontMetrics(widget.font()).horizontalAdvance(caption) + margins;
}

} // namespace

// The window is sized before CentreOnScreen, so the 1133 by 473 frame is what gets centred.
// ApplyEditingState runs last because it touches menu entries from BuildMenus and widgets from
// BuildBody.
Twnd_Vostrane::Twnd_Vostrane() {
    setWindowTitle(QStringLiteral("TXD vostrane"));
    resize(1133, 473);
    CentreOnScreen(*this);
    // FormCreate: the templates folder exists from the start (a failure is no error here).
    TemplatesFolder();

    BuildMenus();
    BuildBody();
    ApplyEditingState();
}

// Child widgets are deleted by the base destructor, which runs only after members such as State
// are destroyed. Deleting imgpanel in this body ends it before that happens.
Twnd_Vostrane::~Twnd_Vostrane() {
    // The panel lets go of State's save; it must go while State is still here.
    delete imgpanel;
}

// ui_ starts null, and both the command-line jobs in showEvent and the close query in closeEvent
// dereference it, so this must be called before either can run. The IMG panel gets the same port.
void Twnd_Vostrane::SetUi(UiPort& ui) {
    ui_ = &ui;
    imgpanel->SetUi(ui);
}

// Only the pointers are stored; the destructor deletes none of these dialogs.
void Twnd_Vostrane::SetDialogs(Twnd_txdproperties* properties, Twnd_newimage* newImage, Twnd_pelk_about* about,
                               Twnd_templates* templates) {
    properties_ = properties;
    newImage_ = newImage;
    about_ = about;
    templates_ = templates;
}

// Each entry is stored in its field and wired to its handler at the end. ApplyEditingState later
// enables or disables the Imagen and Plantillas entries as a group.
void Twnd_Vostrane::BuildMenus() {
    QMenuBar* bar = menuBar();
    Archivo = bar->addMenu(QStringLiteral("Archivo"));
    CreatenewTXD1 = AddEntry(Archivo, "Nuevo", QKeySequence(Qt::CTRL | Qt::Key_N));
    Open1 = AddEntry(Archivo, "Abrir", QKeySequence(Qt::CTRL | Qt::Key_O));
    Archivo->setDefaultAction(Open1);
    Savetxd1 = AddEntry(Archivo, "Guardar", QKeySequence(Qt::CTRL | Qt::Key_S));
    SaveTXDas1 = AddEntry(Archivo, "Guardar Como...");
    Archivo->addSeparator();
    ToggleIMGEditor1 = AddEntry(Archivo, "Alternar Editor de IMG", QKeySequence(Qt::CTRL | Qt::Key_I));
    ToggleIMGEditor1->setCheckable(true);
    UVFlip1 = AddEntry(Archivo, "Archivo UV Flip Dff");
    Batchconvert1 = AddEntry(Archivo, "Convertidor de Lotes...");
    // Hidden from the start, though its handler is still connected below.
    Batchconvert1->setVisible(false);
    Dffcheck1 = AddEntry(Archivo, "Cheque de Dff");
    Archivo->addSeparator();
    Debuginfo1 = AddEntry(Archivo, "Debug / Mostrar Encabezados de Imagen");
    Debuginfo1->setCheckable(true);
    Archivo->addSeparator();
    Exit1 = AddEntry(Archivo, "Salir");

    Imagen = bar->addMenu(QStringLiteral("Imagen"));
    New1 = AddEntry(Imagen, "Nuevo", QKeySequence(Qt::Key_Insert));
    Imagen->addSeparator();
    ExportBMP1 = AddEntry(Imagen, "Exportar BMP");
    Imagen->setDefaultAction(ExportBMP1);
    Exportalltexturestobmps1 = AddEntry(Imagen, "Exportar Todas las Texturas a GMP");
    ExportTGA1 = AddEntry(Imagen, "Exportar TGA");
    Exportalltexturestotga1 = AddEntry(Imagen, "Exportar Todas las Texturas a Imágenes TGA");
    Imagen->addSeparator();
    SpecialProcessing1 = AddEntry(Imagen, ":: Procesamiento Especial ::");
    // Serves as a heading: it is disabled here and skipped by ApplyEditingState, so it stays
    // disabled when editing turns on.
    SpecialProcessing1->setEnabled(false);
    Decompressallimages1 = AddEntry(Imagen, "Descomprimir Todas las Imagenes");
    Compressallimages1 = AddEntry(Imagen, "Comprimir Todas las Imágenes");
    AddMipmapstoallimages1 = AddEntry(Imagen, "Añadir Mipmaps a Todas las Imágenes", QKeySequence(Qt::SHIFT | Qt::Key_L));
    Addmipmapstosuggestedimages1 =
        AddEntry(Imagen, "Añadir Mipmaps a las Imágenes Sugeridas", QKeySequence(Qt::SHIFT | Qt::Key_M));
    Removeallmipmaps1 = AddEntry(Imagen, "Eliminar Todos los mipmaps", QKeySequence(Qt::SHIFT | Qt::Key_N));
    renamealphastobeZmodelercompatible1 =
        AddEntry(Imagen, "Renombra a Alfas para que sea Compatible con Zmodeler", QKeySequence(Qt::CTRL | Qt::Key_Z));
    Imagen->addSeparator();
    Properties1 = AddEntry(Imagen, "Propiedades", QKeySequence(Qt::CTRL | Qt::Key_P));
    Delete1 = AddEntry(Imagen, "Borrar", QKeySequence(Qt::Key_Delete));
    Duplicate1 = AddEntry(Imagen, "Duplicar", QKeySequence(Qt::CTRL | Qt::Key_Insert));
    Imagen->addSeparator();
    Plantillas = Imagen->addMenu(QStringLiteral("Plantillas"));
    Insertimagefromtemplate1 = AddEntry(Plantillas, "Insertar Imagen Desde Plantillas");
    Addtotemplates1 = AddEntry(Plantillas, "Añadir a las Plantillas");
    Edittemplates1 = AddEntry(Plantillas, "Editar Plantillas");

    // An action placed on the menu bar itself, with no menu under it.
    About2 = bar->addAction(QStringLiteral("Acerca de..."));

    // Parented to the window, so Qt deletes it together with the window.
    exportmenu = new QMenu(this);
    PNG1 = AddEntry(exportmenu, "PNG");
    Exportalltexturestopngimages1 = AddEntry(exportmenu, "Exportar Todas las Texturas a Imágenes PNG");
    BMP1 = AddEntry(exportmenu, "BMP");
    Exportalltexturestobmps2 = AddEntry(exportmenu, "Exportar Todas las Texturas a Imágenes BMP");
    TGA1 = AddEntry(exportmenu, "TGA");
    Exportalltexturestotga2 = AddEntry(exportmenu, "Exportar Todas las Texturas a Imágenes TGA");

    // Binds triggered to a handler that takes no arguments. The checked flag is dropped, since Qt
    // accepts a slot with fewer arguments than the signal.
    const auto on = [this](QAction* action, void (Twnd_Vostrane::*handler)()) {
        connect(action, &QAction::triggered, this, handler);
    };
    on(CreatenewTXD1, &Twnd_Vostrane::CreatenewTXD1Click);
    on(Open1, &Twnd_Vostrane::btn_openClick);
    on(Savetxd1, &Twnd_Vostrane::Savetxd1Click);
    on(SaveTXDas1, &Twnd_Vostrane::SaveTXDas1Click);
    on(ToggleIMGEditor1, &Twnd_Vostrane::ToggleIMGEditor1Click);
    on(UVFlip1, &Twnd_Vostrane::UVFlip1Click);
    on(Dffcheck1, &Twnd_Vostrane::Dffcheck1Click);
    on(Batchconvert1, &Twnd_Vostrane::Batchconvert1Click);
    on(Debuginfo1, &Twnd_Vostrane::Debuginfo1Click);
    on(Exit1, &Twnd_Vostrane::Exit1Click);
    on(New1, &Twnd_Vostrane::New1Click);
    on(Decompressallimages1, &Twnd_Vostrane::Decompressallimages1Click);
    on(Compressallimages1, &Twnd_Vostrane::Compressallimages1Click);
    on(AddMipmapstoallimages1, &Twnd_Vostrane::AddMipmapstoallimages1Click);
    on(Addmipmapstosuggestedimages1, &Twnd_Vostrane::Addmipmapstosuggestedimages1Click);
    on(Removeallmipmaps1, &Twnd_Vostrane::Removeallmipmaps1Click);
    on(renamealphastobeZmodelercompatible1, &Twnd_Vostrane::renamealphastobeZmodelercompatible1Click);
    on(Properties1, &Twnd_Vostrane::btn_propertiesClick);
    on(Delete1, &Twnd_Vostrane::btn_deleteClick);
    on(Duplicate1, &Twnd_Vostrane::btn_duplicateClick);
    on(Insertimagefromtemplate1, &Twnd_Vostrane::Insertimagefromtemplate1Click);
    on(Addtotemplates1, &Twnd_Vostrane::Addtotemplates1Click);
    on(Edittemplates1, &Twnd_Vostrane::Edittemplates1Click);
    on(About2, &Twnd_Vostrane::About2Click);
    // The command is captured by value in each lambda. Most formats have an entry in Imagen and
    // one in the pop-up that send the same ExportCommand, while PNG appears only in the pop-up.
    const auto exportOn = [this](QAction* action, ExportCommand command) {
        connect(action, &QAction::triggered, this, [this, command] { ExportClick(command); });
    };
    exportOn(ExportBMP1, ExportCommand::Bmp);
    exportOn(BMP1, ExportCommand::Bmp);
    exportOn(ExportTGA1, ExportCommand::Tga);
    exportOn(TGA1, ExportCommand::Tga);
    exportOn(PNG1, ExportCommand::Png);
    exportOn(Exportalltexturestobmps1, ExportCommand::AllBmp);
    exportOn(Exportalltexturestobmps2, ExportCommand::AllBmp);
    exportOn(Exportalltexturestotga1, ExportCommand::AllTga);
    exportOn(Exportalltexturestotga2, ExportCommand::AllTga);
    exportOn(Exportalltexturestopngimages1, ExportCommand::AllPng);
}

// BuildBody reads this bar's size hint to set the right side's minimum width, so every button must
// be added here first.
void Twnd_Vostrane::BuildToolBar() {
    ToolBar1 = new QToolBar(this);
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setIconSize(QSize(16, 16));
    btn_open = ToolButton(ToolBar1, "Abrir TXD", "Abrir Archivo TXD");
    btn_save = ToolButton(ToolBar1, "Guardar TXD", "Guardar Archivo TXD");
    btn_import1 = ToolButton(ToolBar1, "Importar", "Importar Imagenes");
    btn_export1 = new TExportButton(ToolBar1);
    btn_export1->setText(QStringLiteral("Exportar"));
    btn_export1->setToolTip(QStringLiteral("Exportar Imagenes."));
    btn_export1->setAutoRaise(true);
    btn_flip = ToolButton(ToolBar1, "Dar la Vuelta!", "Voltear la Imagen");
    btn_properties = ToolButton(ToolBar1, "Propiedades", "Mostrar Propiedades de la Imagen");
    btn_up = GlyphButton(ToolBar1, ToolGlyph::Up, "Mover la Imagen Hacia Arriba");
    btn_down = GlyphButton(ToolBar1, ToolGlyph::Down, "Mover la Imagen Abajo");
    btn_zoomin = GlyphButton(ToolBar1, ToolGlyph::ZoomIn, "Acercar la Imagen");
    btn_zoomout = GlyphButton(ToolBar1, ToolGlyph::ZoomOut, "Alejar la Imagen");
    large_preview = GlyphButton(ToolBar1, ToolGlyph::LargePreview, "Vista Previa Grande");
    large_preview->setCheckable(true);
    // Starts checked; showEvent runs its handler once so the preview matches the button.
    large_preview->setChecked(true);
    btn_imgpanl = GlyphButton(ToolBar1, ToolGlyph::ImgPanel, "Mostrar / Ocultar la Herramienta IMG");
    btn_imgpanl->setCheckable(true);
    btn_imgpanl->setChecked(true);

    // The casts give each initializer list a single element type.
    for (QWidget* w : {static_cast<QWidget*>(btn_open), static_cast<QWidget*>(btn_save)}) ToolBar1->addWidget(w);
    ToolBar1->addSeparator();
    for (QToolButton* b : {btn_import1, static_cast<QToolButton*>(btn_export1), btn_flip, btn_properties})
        ToolBar1->addWidget(b);
    ToolBar1->addSeparator();
    for (QToolButton* b : {btn_up, btn_down}) ToolBar1->addWidget(b);
    ToolBar1->addSeparator();
    for (QToolButton* b : {btn_zoomin, btn_zoomout, large_preview}) ToolBar1->addWidget(b);
    ToolBar1->addSeparator();
    ToolBar1->addWidget(btn_imgpanl);

    const auto on = [this](QToolButton* button, void (Twnd_Vostrane::*handler)()) {
        connect(button, &QToolButton::clicked, this, handler);
    };
    on(btn_open, &Twnd_Vostrane::btn_openClick);
    on(btn_save, &Twnd_Vostrane::Savetxd1Click);
    on(btn_import1, &Twnd_Vostrane::btn_import1Click);
    on(btn_export1, &Twnd_Vostrane::btn_export1Click);
    // A single click runs btn_export1Click through clicked, and a double click runs
    // btn_export1DblClick through the button's OnDblClick callback.
    btn_export1->OnDblClick = [this] { btn_export1DblClick(); };
    on(btn_flip, &Twnd_Vostrane::btn_flipClick);
    on(btn_properties, &Twnd_Vostrane::btn_propertiesClick);
    on(btn_up, &Twnd_Vostrane::btn_upClick);
    on(btn_down, &Twnd_Vostrane::btn_downClick);
    on(btn_zoomin, &Twnd_Vostrane::btn_zoominClick);
    on(btn_zoomout, &Twnd_Vostrane::btn_zoomoutClick);
    on(large_preview, &Twnd_Vostrane::large_previewClick);
    on(btn_imgpanl, &Twnd_Vostrane::btn_imgpanlClick);
}

// Splitter2 holds the IMG panel on the left and the right column. The right column holds the tool
// bar above Splitter1, which holds the texture list and the preview column. The panel, the list
// model and the delegate are each built from State.
void Twnd_Vostrane::BuildBody() {
    Splitter2 = new QSplitter(Qt::Horizontal, this);
    Splitter2->setOpaqueResize(true);
    Splitter2->setChildrenCollapsible(false);
    setCentralWidget(Splitter2);

    // OnChanged tells whether the panel opened another dictionary, which ImgPanelChanged needs to
    // choose the line shown.
    imgpanel = new TImgPanel(State, Splitter2);
    imgpanel->OnChanged = [this](bool opened) { ImgPanelChanged(opened); };

    auto* right = new QWidget(Splitter2);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);
    BuildToolBar();
    rightLayout->addWidget(ToolBar1);
    // Every tool button shows, none goes into the tool bar's overflow menu.
    right->setMinimumWidth(ToolBar1->sizeHint().width());

    Splitter1 = new QSplitter(Qt::Horizontal, right);
    Splitter1->setOpaqueResize(true);
    Splitter1->setChildrenCollapsible(false);
    rightLayout->addWidget(Splitter1, 1);

    model_ = new TxdListModel(State, this);
    delegate_ = new TxdListDelegate(State, this);
    TxdList = new QListView(Splitter1);
    TxdList->setModel(model_);
    TxdList->setItemDelegate(delegate_);
    TxdList->setUniformItemSizes(true);
    TxdList->setSelectionMode(QAbstractItemView::SingleSelection);
    TxdList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TxdList->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    TxdList->setMinimumWidth(100);
    TxdList->setToolTip(QStringLiteral("Lista de Texturas"));
    QFont listFont = TxdList->font();
    listFont.setPixelSize(11);  // three lines of text fit an entry of 48 pixels
    TxdList->setFont(listFont);
    // A current-row change runs TxdListClick only while refreshing_ is false, so a selection made
    // during a refresh does not run the click handler again.
    connect(TxdList->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        if (!refreshing_) TxdListClick();
    });
    // A double click on a line opens the properties, the same way the tool button does.
    connect(TxdList, &QListView::doubleClicked, this, &Twnd_Vostrane::btn_propertiesClick);

    auto* previewColumn = new QWidget(Splitter1);
    auto* previewLayout = new QVBoxLayout(previewColumn);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    previewLayout->setSpacing(2);
    ScrollBox1 = new QScrollArea(previewColumn);
    // With widget resizing off, the preview keeps the size set on it, and the area shows scroll
    // bars when the preview is larger than the view.
    ScrollBox1->setWidgetResizable(false);
    txdview = new TPreviewImage;
    txdview->setToolTip(QStringLiteral("La Textura"));
    txdview->setFixedSize(128, 128);
    ScrollBox1->setWidget(txdview);
    previewLayout->addWidget(ScrollBox1, 1);

    auto* bottom = new TPreviewBar(previewColumn);
    btn_view_image = GlyphButton(bottom, ToolGlyph::ViewImage, "Imagen");
    btn_view_image->setText(QStringLiteral("Imagen"));
    btn_view_alpha = GlyphButton(bottom, ToolGlyph::ViewAlpha, "Alfa / Máscara");
    btn_view_alpha->setText(QString::fromUtf8("Alfa / Máscara"));
    btn_view_alphamix = GlyphButton(bottom, ToolGlyph::ViewMixed, "Vista Mixta");
    btn_view_alphamix->setText(QStringLiteral("Vista Mixta"));
    // Auto-exclusive checkable buttons act as one group, so checking one unchecks the other two.
    for (QToolButton* b : {btn_view_image, btn_view_alpha, btn_view_alphamix}) {
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setCheckable(true);
        b->setAutoExclusive(true);
        bottom->Views->addWidget(b);
    }
    bottom->Views->addStretch(1);  // on a row of their own they stay at the left
    btn_view_image->setChecked(true);
    mipmapbar = new TTrackbar_32(bottom);
    mipmapbar->setOrientation(Qt::Horizontal);
    mipmapbar->setMinimum(1);
    mipmapbar->setMaximum(1);
    // The level slider starts with the single value 1 and disabled.
    mipmapbar->setValue(1);
    mipmapbar->setEnabled(false);
    mipmapbar->setMinimumWidth(80);
    bottom->Controls->addWidget(mipmapbar, 1);
    lbl_mipmaplvl = new QLabel(ToQString(Preview.Label), bottom);
    // Room for the longest of its texts, whichever it shows now.
    lbl_mipmaplvl->setMinimumWidth(std::max({70, CaptionWidth(*lbl_mipmaplvl, QStringLiteral("No mipmaps"), 4),
                                             CaptionWidth(*lbl_mipmaplvl, QStringLiteral("255 / 255"), 4)}));
    bottom->Controls->addWidget(lbl_mipmaplvl);
    BitBtn1 = new QPushButton(QStringLiteral("Version..."), bottom);
    BitBtn1->setVisible(false);
    bottom->Controls->addWidget(BitBtn1);
    // Index -1 shows no game until ApplyEditingState sets State.GameIdIndex.
    gameid = new QComboBox(bottom);
    for (const char* name : GameIdNames) gameid->addItem(QString::fromLatin1(name));
    gameid->setCurrentIndex(-1);
    gameid->setEnabled(false);
    bottom->Controls->addWidget(gameid);
    Image5 = new TSizeGrip(bottom);
    bottom->Controls->addWidget(Image5, 0, Qt::AlignBottom | Qt::AlignRight);
    previewLayout->addWidget(bottom);

    connect(btn_view_image, &QToolButton::clicked, this, &Twnd_Vostrane::btn_view_imageClick);
    connect(btn_view_alpha, &QToolButton::clicked, this, &Twnd_Vostrane::btn_view_alphaClick);
    connect(btn_view_alphamix, &QToolButton::clicked, this, &Twnd_Vostrane::btn_view_alphamixClick);
    connect(mipmapbar, &QSlider::valueChanged, this, &Twnd_Vostrane::mipmapbarChange);
    // activated fires only for a choice the user makes, so setting the index from code does not
    // run gameidChange.
    connect(gameid, &QComboBox::activated, this, &Twnd_Vostrane::gameidChange);
    connect(BitBtn1, &QPushButton::clicked, this, &Twnd_Vostrane::BitBtn1Click);
    // Both splitters resize live; the lists repaint as they go.
    connect(Splitter1, &QSplitter::splitterMoved, TxdList->viewport(), qOverload<>(&QWidget::update));
    connect(Splitter2, &QSplitter::splitterMoved, imgpanel->ListBox1->viewport(), qOverload<>(&QWidget::update));

    QVR_dragdrop1 = new TQVR_dragdrop(this);
    QVR_dragdrop1->SetActive(true);
    QVR_dragdrop1->onfilesdropped = [this](int numitems, const std::vector<std::filesystem::path>& list) {
        QVR_dragdrop1filesdropped(numitems, list);
    };

    // The starting widths add up to the window's 1133: 150 for the panel and 983 for the right
    // side, split into 300 for the list and 683 for the preview. With stretch 0 on the first pane
    // and 1 on the second, resizing the window changes only the preview's width.
    Splitter2->setSizes({150, 983});
    Splitter1->setSizes({300, 683});
    Splitter2->setStretchFactor(0, 0);
    Splitter2->setStretchFactor(1, 1);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
}

// Every editing control, the Imagen menu with its entries, the Plantillas entries and the two save
// entries follow State.EditingEnabled. The title follows State.Caption.
void Twnd_Vostrane::ApplyEditingState() {
    const bool on = State.EditingEnabled;
    for (QWidget* w : std::initializer_list<QWidget*>{btn_zoomin, btn_zoomout, TxdList, btn_properties, btn_import1,
                                                       btn_export1, btn_flip, btn_save, btn_up, btn_down,
                                                       btn_view_image, btn_view_alpha, btn_view_alphamix, gameid,
                                                       large_preview})
        w->setEnabled(on);
    // The entries too, so their shortcuts stay quiet while there is nothing to work on.
    Imagen->menuAction()->setEnabled(on);
    // SpecialProcessing1 is left out so the heading stays disabled when editing turns on.
    for (QMenu* menu : {Imagen, Plantillas})
        for (QAction* entry : menu->actions())
            if (entry != SpecialProcessing1) entry->setEnabled(on);
    Savetxd1->setEnabled(on);
    SaveTXDas1->setEnabled(on);
    setWindowTitle(ToQString(State.Caption));
    // gameid's signals are blocked until the function returns, so showing the state's game never
    // counts as a change.
    const QSignalBlocker quiet(gameid);
    gameid->setCurrentIndex(State.GameIdIndex);
}

// shown_ limits the rest to the first showing; later showings only call the base.
void Twnd_Vostrane::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shown_) return;
    shown_ = true;
    // FormShow: the large-preview button starts down, and its action runs once.
    large_previewClick();
    if (!commandLine_.empty())
        QTimer::singleShot(0, this, [this] {
            Run([this] {
                // The program block runs the jobs before any window exists; one that still comes
                // here runs without questions and ends the program.
                ConsoleUiPort jobUi;
                if (const auto code = FormShowCommandLine(State, *ui_, jobUi, commandLine_)) {
                    QCoreApplication::exit(*code);
                    return;
                }
                if (State.EditingEnabled) Refresh(0);
            });
        });
}

void Twnd_Vostrane::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // A window system without a window manager takes any size it is told; below the minimum
    // captions would be cut, so the window grows back to it.
    const QSize least = minimumSize().expandedTo(minimumSizeHint());
    // For example, if the window is told to be 500 wide with a 600 minimum, it is resized back to
    // 600 after this event finishes. The least size is computed again when the timer fires.
    if (event->size().width() < least.width() || event->size().height() < least.height())
        QTimer::singleShot(0, this, [this] { resize(size().expandedTo(minimumSize().expandedTo(minimumSizeHint()))); });
}

// The flag is set before close, so closeEvent accepts without asking.
void Twnd_Vostrane::CloseWithoutQuestion() {
    closingWithoutQuestion_ = true;
    close();
}

void Twnd_Vostrane::closeEvent(QCloseEvent* event) {
    if (closingWithoutQuestion_) {
        event->accept();
        return;
    }
    // close stays false when Run catches an exception from the query, so a failing query keeps the
    // window open.
    bool close = false;
    Run([&] { close = FormCloseQuery(State, *ui_); });
    if (close)
        event->accept();
    else
        event->ignore();
}

} // namespace txdv::editor
