// Shows every custom control in its states, and the progress window, and writes one PNG per
// window into the folder given. Run by scripts/screenshots.sh under Xvfb; not part of the program.
#include <cstdio>
#include <functional>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "editor/controls/align_speed_button.h"
#include "editor/controls/checkbox_32.h"
#include "editor/controls/marlobtn.h"
#include "editor/controls/qvr_captionedit.h"
#include "editor/controls/qvr_edit.h"
#include "editor/controls/trackbar_32.h"
#include "editor/gui/qt_ui_port.h"
#include "editor/gui/wnd_progress.h"
#include "shoot.h"

using namespace txdv::editor;

namespace {

// A 16x16 glyph on magenta (the colour that is left out): a disk with a light spot.
QImage DiskGlyph(QColor colour) {
    // RGB32 has no alpha channel, so magenta fills the whole image as the colour that is left out
    // when the glyph is drawn.
    QImage glyph(16, 16, QImage::Format_RGB32);
    glyph.fill(Qt::magenta);
    QPainter p(&glyph);
    p.setPen(Qt::black);
    p.setBrush(colour);
    // The disk stays inside pixels 1 to 14, so the image keeps a magenta edge and its corners stay
    // uncovered.
    p.drawEllipse(1, 1, 13, 13);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(4, 4, 4, 4);
    return glyph;
}

// A grey label for column 0, naming what the control beside it shows.
QLabel* Caption(const QString& text) {
    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("color: #404040"));
    return label;
}

// Builds one window with a grid: each add call puts a caption in column 0 and a control in column
// 1, and moves the shared row counter down by one, so the rows appear in call order.
std::unique_ptr<QWidget> Buttons() {
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("TMarlobtn, TAlignSpeedButton, Tcheckbox_32"));
    auto* grid = new QGridLayout(window.get());
    int row = 0;
    const auto add = [&](const QString& what, QWidget* control) {
        grid->addWidget(Caption(what), row, 0);
        grid->addWidget(control, row, 1, Qt::AlignLeft);
        ++row;
    };
    // Every button has the same fixed 110x25 size so that the states can be compared side by side;
    // the caption is set before setUp, so setUp can still change anything.
    const auto button = [&](const QString& caption, const std::function<void(TMarlobtn&)>& setUp) {
        auto* b = new TMarlobtn;
        b->setFixedSize(110, 25);
        b->SetCaption(caption);
        setUp(*b);
        return b;
    };
    // An empty setUp shows the button with only its caption and its default state.
    add(QStringLiteral("TMarlobtn"), button(QStringLiteral("Exportar"), [](TMarlobtn&) {}));
    add(QStringLiteral("glyph"), button(QStringLiteral("Abrir IMG"), [](TMarlobtn& b) { b.SetGlyph(DiskGlyph(QColor(40, 120, 220))); }));
    add(QStringLiteral("Down"), button(QStringLiteral("Abajo"), [](TMarlobtn& b) {
            b.SetGlyph(DiskGlyph(QColor(40, 160, 60)));
            b.SetDown(true);
        }));
    // The same Down state as the row above, with only NoBottomDownBorder turned off, so the two
    // rows differ in that setting alone.
    add(QStringLiteral("Down, NoBottomDownBorder off"), button(QStringLiteral("Abajo"), [](TMarlobtn& b) {
            b.SetDown(true);
            b.SetNoBottomDownBorder(false);
        }));
    add(QStringLiteral("Enabled off"), button(QStringLiteral("Acci\u00F3n"), [](TMarlobtn& b) {
            b.SetGlyph(DiskGlyph(QColor(220, 60, 40)));
            b.SetEnabled(false);
        }));
    add(QStringLiteral("Flat"), button(QStringLiteral("Plano"), [](TMarlobtn& b) { b.SetFlat(true); }));
    add(QStringLiteral("Flat, Down"), button(QStringLiteral("Plano"), [](TMarlobtn& b) {
            b.SetFlat(true);
            b.SetDown(true);
        }));
    add(QStringLiteral("Roundededges, colours"), button(QStringLiteral("Redondo"), [](TMarlobtn& b) {
            b.SetRoundededges(true);
            b.SetColor(QColor(0xC8, 0xD8, 0xF0));
            b.SetBordercolor(QColor(0x20, 0x40, 0x90));
        }));
    add(QStringLiteral("Checkbox, Down"), button(QStringLiteral("Casilla"), [](TMarlobtn& b) {
            b.SetCheckbox(true);
            b.SetDown(true);
        }));
    // The button is kept so that it can take the focus at the end; its focus rectangle only
    // appears once it has the focus.
    auto* focused = button(QStringLiteral("Foco"), [](TMarlobtn& b) { b.SetDrawFocusrect(true); });
    add(QStringLiteral("DrawFocusrect, focused"), focused);

    auto* speed = new TAlignSpeedButton;
    speed->setText(QStringLiteral("Velocidad"));
    add(QStringLiteral("TAlignSpeedButton"), speed);
    auto* flatSpeed = new TAlignSpeedButton;
    flatSpeed->setText(QStringLiteral("Plano"));
    flatSpeed->SetFlat(true);
    add(QStringLiteral("TAlignSpeedButton, Flat"), flatSpeed);

    // Boxes are 150 wide, so long texts have to wrap; setUp runs last and can override the text,
    // the check state or the size.
    const auto box = [&](const QString& text, bool checked, const std::function<void(Tcheckbox_32&)>& setUp) {
        auto* c = new Tcheckbox_32;
        c->setText(text);
        c->setChecked(checked);
        c->setFixedWidth(150);
        setUp(*c);
        return c;
    };
    add(QStringLiteral("Tcheckbox_32"), box(QStringLiteral("Se usa alfa"), true, [](Tcheckbox_32&) {}));
    // The extra height leaves room for the wrapped text on a second line.
    add(QStringLiteral("wordwrap"), box(QStringLiteral("Una casilla con un texto largo que no cabe en una l\u00EDnea"), false,
                                        [](Tcheckbox_32& c) { c.setFixedHeight(40); }));
    add(QStringLiteral("button, unchecked"), box(QStringLiteral("Comprimido:"), false, [](Tcheckbox_32& c) { c.SetButton(true); }));
    add(QStringLiteral("button, checked"), box(QStringLiteral("Comprimido:"), true, [](Tcheckbox_32& c) { c.SetButton(true); }));
    add(QStringLiteral("Flat"), box(QStringLiteral("Use DXT5"), true, [](Tcheckbox_32& c) { c.SetFlat(true); }));
    add(QStringLiteral("Flat, button"), box(QStringLiteral("Plano"), true, [](Tcheckbox_32& c) {
            c.SetFlat(true);
            c.SetButton(true);
        }));
    // Focus is given after every control is in the grid; Qt hands it to this button when the
    // window is shown and activated.
    focused->setFocus();
    return window;
}

// Like Buttons, with one row per edit; through withOptions it also gives back the mipmaps edit, so
// main can open that edit's options list. The window's layout owns that edit.
std::unique_ptr<QWidget> Edits(TQVR_CaptionEdit*& withOptions) {
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("TQVR_edit, TQVR_CaptionEdit"));
    auto* grid = new QGridLayout(window.get());
    // Column 1 is at least 220 wide, so the edits have a common width; the long text row still
    // runs past its box.
    grid->setColumnMinimumWidth(1, 220);
    int row = 0;
    const auto add = [&](const QString& what, QWidget* control) {
        grid->addWidget(Caption(what), row, 0);
        grid->addWidget(control, row, 1);
        ++row;
    };
    auto* plain = new TQVR_edit;
    plain->setText(QStringLiteral("grass_128"));
    add(QStringLiteral("TQVR_edit"), plain);
    auto* flat = new TQVR_edit;
    flat->SetFlat(true);
    flat->setText(QStringLiteral("Flat"));
    add(QStringLiteral("Flat"), flat);
    auto* right = new TQVR_edit;
    right->SetAlignment(TAlignment::RightJustify);
    right->setText(QStringLiteral("RightJustify"));
    add(QStringLiteral("Alignment right"), right);
    auto* centre = new TQVR_edit;
    centre->SetAlignment(TAlignment::Center);
    centre->setText(QStringLiteral("Center"));
    centre->setFixedHeight(36);
    add(QStringLiteral("Alignment centre, tall"), centre);
    auto* numbers = new TQVR_edit;
    numbers->SetNumbersonly(true);
    numbers->setText(QStringLiteral("-12"));
    add(QStringLiteral("Numbersonly"), numbers);
    auto* caret = new TQVR_edit;
    // A white 3x14 bitmap used as the caret, shown on the focused edit below.
    QImage caretBitmap(3, 14, QImage::Format_RGB32);
    caretBitmap.fill(Qt::white);
    caret->SetInput_caret(caretBitmap);
    caret->setText(QStringLiteral("caret 3x14"));
    add(QStringLiteral("Input_caret, focused"), caret);

    auto* name = new TQVR_CaptionEdit;
    name->SetCaption(QStringLiteral(" Nombre"));
    name->setText(QStringLiteral("vehiclelights128"));
    add(QStringLiteral("TQVR_CaptionEdit"), name);
    auto* longText = new TQVR_CaptionEdit;
    longText->SetCaption(QStringLiteral(" Alpha"));
    longText->SetOptions(true);
    longText->setText(QStringLiteral("a very long alpha name that runs past the end of the box"));
    // Moves the cursor to the start, so the box shows the beginning of the text and not its end.
    longText->setCursorPosition(0);
    add(QStringLiteral("long text, Options"), longText);
    withOptions = new TQVR_CaptionEdit;
    withOptions->SetCaption(QStringLiteral(" mipmaps"));
    withOptions->SetOptions(true);
    withOptions->SetNumbersonly(true);
    // The list gives the values the drop-down menu offers; the text "4" is one of them.
    withOptions->SetOptionsList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("4"), QStringLiteral("8")});
    withOptions->setText(QStringLiteral("4"));
    add(QStringLiteral("Options"), withOptions);
    auto* fixed = new TQVR_CaptionEdit;
    fixed->SetCaption(QStringLiteral(" Un t\u00EDtulo demasiado largo"));
    // The caption is given only 60 pixels, so its long text does not fit.
    fixed->SetFixedCaptionSize(60);
    fixed->setText(QStringLiteral("FixedCaptionSize 60"));
    add(QStringLiteral("FixedCaptionSize 60"), fixed);
    auto* empty = new TQVR_CaptionEdit;
    empty->setText(QStringLiteral("no caption"));
    add(QStringLiteral("Caption empty"), empty);
    auto* flatCaption = new TQVR_CaptionEdit;
    flatCaption->SetFlat(true);
    flatCaption->SetCaption(QStringLiteral(" Nombre"));
    flatCaption->SetOptions(true);
    flatCaption->setText(QStringLiteral("Flat"));
    add(QStringLiteral("Flat, Options"), flatCaption);
    auto* disabled = new TQVR_CaptionEdit;
    disabled->SetCaption(QStringLiteral(" Alpha"));
    disabled->setText(QStringLiteral("disabled"));
    disabled->setEnabled(false);
    add(QStringLiteral("disabled"), disabled);
    // Focus goes to the edit with the bitmap caret, and the cursor goes after "caret" (position
    // 5), so the custom caret is drawn inside the text.
    caret->setFocus();
    caret->setCursorPosition(5);
    return window;
}

// Each bar gets the same value of 4 and a fixed 220x36 size; any style other than Normal also gets
// a light track and a blue thumb, then the optional setUp runs. The bar is returned so that one
// row can be focused.
std::unique_ptr<QWidget> Trackbars() {
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("TTrackbar_32"));
    auto* grid = new QGridLayout(window.get());
    int row = 0;
    const auto bar = [&](const QString& what, T___drawstyle style, QSlider::TickPosition ticks,
                         const std::function<void(TTrackbar_32&)>& setUp = {}) {
        auto* b = new TTrackbar_32;
        b->SetDrawstyle(style);
        b->setTickPosition(ticks);
        b->setValue(4);
        b->setFixedSize(220, 36);
        if (style != T___drawstyle::Normal) {
            b->SetTrackcolor(QColor(0xF0, 0xF0, 0xF0));
            b->SetThumbcolor(QColor(0xB8, 0xC8, 0xE8));
        }
        if (setUp) setUp(*b);
        grid->addWidget(Caption(what), row, 0);
        grid->addWidget(b, row, 1);
        ++row;
        return b;
    };
    bar(QStringLiteral("Normal"), T___drawstyle::Normal, QSlider::TicksBelow,
        [](TTrackbar_32& b) { b.SetGlyph(DiskGlyph(Qt::red)); });
    bar(QStringLiteral("Special, ticks below"), T___drawstyle::Special, QSlider::TicksBelow);
    bar(QStringLiteral("Special, ticks above"), T___drawstyle::Special, QSlider::TicksAbove);
    bar(QStringLiteral("Special, both sides"), T___drawstyle::Special, QSlider::TicksBothSides);
    bar(QStringLiteral("Flat, ticks below"), T___drawstyle::Flat, QSlider::TicksBelow);
    // This is the only focused bar, so its focus drawing can be told apart from the others.
    bar(QStringLiteral("Flat, both sides, focused"), T___drawstyle::Flat, QSlider::TicksBothSides)->setFocus();
    bar(QStringLiteral("style 3, ticks below"), T___drawstyle::unknown, QSlider::TicksBelow);
    bar(QStringLiteral("style 3, both sides"), T___drawstyle::unknown, QSlider::TicksBothSides);
    bar(QStringLiteral("Special with Glyph"), T___drawstyle::Special, QSlider::TicksBelow,
        [](TTrackbar_32& b) { b.SetGlyph(DiskGlyph(QColor(40, 120, 220))); });

    // Three vertical bars side by side, one per named style, all at value 7 and 40x150. Only the
    // track colour is set for them, so they keep their default thumb.
    auto* verticals = new QWidget;
    auto* line = new QHBoxLayout(verticals);
    for (const T___drawstyle style : {T___drawstyle::Normal, T___drawstyle::Special, T___drawstyle::Flat}) {
        auto* b = new TTrackbar_32;
        b->setOrientation(Qt::Vertical);
        b->SetDrawstyle(style);
        b->setValue(7);
        b->setFixedSize(40, 150);
        if (style != T___drawstyle::Normal) b->SetTrackcolor(QColor(0xF0, 0xF0, 0xF0));
        line->addWidget(b);
    }
    grid->addWidget(Caption(QStringLiteral("vertical: Normal, Special, Flat")), row, 0);
    grid->addWidget(verticals, row, 1);
    // The vertical row is the last one, so the counter is not moved on.
    return window;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("TXD vostrane"));
    QApplication::setCursorFlashTime(0);  // the caret stays on for the picture
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);
    const auto path = [&](const char* name) { return QDir(folder).filePath(QString::fromLatin1(name)); };
    bool ok = true;

    // Each window is built, moved to the same place, shot and hidden before the next one comes, so
    // no window covers another in a picture.
    auto buttons = Buttons();
    buttons->move(10, 10);
    ok &= Shoot(*buttons, path("controls_buttons.png"));
    buttons->hide();

    TQVR_CaptionEdit* withOptions = nullptr;
    auto edits = Edits(withOptions);
    edits->move(10, 10);
    ok &= Shoot(*edits, path("controls_edits.png"));
    // The options list dropped down from the mipmaps edit.
    QTest::mouseClick(withOptions->OptionsButton(), Qt::LeftButton);
    QTest::qWait(150);
    const QRect menu = withOptions->OptionsMenu()->frameGeometry();
    // The area is the window's frame joined with the menu's frame, plus 4 pixels right and below.
    // For example, a window at (10, 10) of 300x400 with a menu at (150, 380) of 80x100 gives (10,
    // 10) of 304x474.
    ok &= Shoot(*edits, path("controls_edit_options.png"), edits->frameGeometry().united(menu).adjusted(0, 0, 4, 4));
    // The menu is a window of its own, so it is hidden apart from the edits window.
    withOptions->OptionsMenu()->hide();
    edits->hide();

    auto trackbars = Trackbars();
    trackbars->move(10, 10);
    ok &= Shoot(*trackbars, path("controls_trackbars.png"));
    trackbars->hide();

    // The progress window as a job shows it, part-way through.
    QWidget main;
    main.setWindowTitle(QStringLiteral("TXD vostrane"));
    main.resize(600, 300);
    main.move(10, 10);
    main.show();
    Twnd_progress progress;
    // The progress window is driven through QtUiPort, with main as the window it shows over.
    QtUiPort ui(progress, &main);
    ui.ProgressShow("Loading images...", 9);
    // Position 4 leaves the bar part-filled for the picture.
    ui.ProgressPosition(4);
    ok &= Shoot(progress, path("progress.png"));
    // The progress window is hidden before the program exits.
    ui.ProgressHide();
    // Exits 1 if any picture could not be written.
    return ok ? 0 : 1;
}
