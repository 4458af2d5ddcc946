// Opens the editor's windows in the states a user sees them, with a dictionary written to a file
// and opened as a user opens one, and writes one PNG per window into the folder given. Run by
// scripts/screenshots.sh under Xvfb; not part of the program.
#include <cmath>
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QLinearGradient>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QToolButton>

#include "editor/controls/trackbar_32.h"
#include "editor/core/jobs/console_ui_port.h"
#include "editor/core/dxt/dxt_tools.h"
#include "editor/core/editing/templates.h"
#include "editor/core/editing/texture_editing.h"
#include "editor/core/dictionary/txd_writer.h"
#include "editor/gui/bitmap_image.h"
#include "editor/gui/program_windows.h"
#include "platform/temp_folder.h"
#include "shoot.h"

using namespace txdv::editor;

namespace {

// Fills the image with mortar grey, then lays 30x14 bricks on a 32x16 grid with every odd row
// shifted by 16. Columns start at -1 so the shifted rows also cover the left edge. Example: row 1,
// col -1 gives x = -16 and k = 7, so the colour is hue 17, saturation 150 + 217 % 40 = 167 and
// value 150 + 17 = 167.
QImage Brick(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    QPainter p(&image);
    p.fillRect(image.rect(), QColor(190, 185, 175));
    for (int row = 0; row * 16 < h; ++row)
        for (int col = -1; col * 32 < w; ++col) {
            const int x = col * 32 + (row % 2) * 16;
            const int k = row * 7 + (col + 1) * 13;
            const QColor c = QColor::fromHsv(10 + k % 14, 150 + k * 31 % 40, 150 + row * 17 % 50);
            p.fillRect(QRect(x + 1, row * 16 + 1, 30, 14), c);
        }
    return image;
}

// Spreads 40 translucent ellipses in a spiral from the centre on a transparent ground, so the
// texture has real alpha. Each step turns 2.4 radians, and the radius cycles through ten rings.
// Example: at w = 128 and i = 9, r = 1152 / 22.0 ≈ 52.4 pixels.
QImage Leaves(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 40; ++i) {
        const double a = i * 2.4, r = (i % 10) * w / 22.0;
        const QPointF centre(w / 2 + r * std::cos(a), h / 2 + r * std::sin(a));
        p.setBrush(QColor::fromHsv(90 + (i * 7) % 40, 200, 120 + (i * 11) % 120, 230));
        p.setPen(Qt::NoPen);
        p.drawEllipse(centre, w / 9.0, h / 14.0);
    }
    return image;
}

// The gradient has alpha from 90 to 200. Composition mode Source writes those values straight into
// the unfilled image instead of blending them over its previous contents. The two bright streaks
// and the dark frame then draw opaque on top.
QImage Glass(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor(180, 220, 255, 90));
    g.setColorAt(1, QColor(120, 170, 230, 200));
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(image.rect(), g);
    p.setPen(QPen(QColor(255, 255, 255, 255), 3));
    p.drawLine(w / 5, h, w, h / 5);
    p.drawLine(0, h * 3 / 5, w * 3 / 5, 0);
    p.setPen(QPen(QColor(60, 60, 70, 255), 4));
    p.setBrush(Qt::NoBrush);
    p.drawRect(image.rect().adjusted(2, 2, -2, -2));
    return image;
}

QImage Road(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    QPainter p(&image);
    p.fillRect(image.rect(), QColor(70, 70, 75));
    p.fillRect(QRect(0, 3, w, 3), QColor(230, 230, 230));
    p.fillRect(QRect(0, h - 6, w, 3), QColor(230, 230, 230));
    for (int x = 8; x < w; x += 40) p.fillRect(QRect(x, h / 2 - 2, 24, 4), QColor(240, 200, 40));
    return image;
}

// Green sign with a white frame and bold "TXD" whose pixel size is half the height; at h = 32 the
// text is 16 pixels.
QImage Sign(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    QPainter p(&image);
    p.fillRect(image.rect(), QColor(20, 110, 60));
    p.setPen(QPen(Qt::white, 2));
    p.drawRect(image.rect().adjusted(2, 2, -3, -3));
    QFont f = p.font();
    f.setPixelSize(h / 2);
    f.setBold(true);
    p.setFont(f);
    p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("TXD"));
    return image;
}

// Vertical sky gradient with six clouds at fixed positions from x = 20 to 220, so on narrower
// images the later clouds fall off the side.
QImage Sky(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, QColor(40, 90, 180));
    g.setColorAt(1, QColor(190, 220, 250));
    p.fillRect(image.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 220));
    for (int i = 0; i < 6; ++i) p.drawEllipse(QPointF(20 + i * 40, 30 + (i % 3) * 18), 26, 10);
    return image;
}

// Scatters 300 short blades by stepping 37 and 53 pixels modulo the size. Each blade rises 4
// pixels and leans -1, 0 or +1 by i % 3.
QImage Grass(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    QPainter p(&image);
    p.fillRect(image.rect(), QColor(70, 120, 40));
    for (int i = 0; i < 300; ++i) {
        const int x = (i * 37) % w, y = (i * 53) % h;
        p.setPen(QColor::fromHsv(80 + i % 30, 180, 100 + (i * 7) % 100));
        p.drawLine(x, y, x + (i % 3) - 1, y - 4);
    }
    return image;
}

// Builds a texture pack from the picture. format chooses 32-bit, 8-bit palette or 16-bit storage.
// A nonzero kind makes it a DXT texture with a full mipmap chain rebuilt from level 0.
std::unique_ptr<Ttxdimagepack> Texture(const char* name, const QImage& image, PixelFormat format, bool alpha,
                                       int kind, UiPort& ui) {
    auto t = std::make_unique<Ttxdimagepack>();
    t->Name = name;
    t->HasAlpha = alpha ? 1 : 0;
    if (alpha) t->AlphaName = std::string(name) + "a";
    t->Picture.Reset(image.width(), image.height(), PixelFormat::Bit32);
    DrawIntoPicture(image, t->Picture);
    if (format == PixelFormat::Bit8) {
        t->Picture.Reset(image.width(), image.height(), PixelFormat::Bit8);
        DrawIntoPicture(image, t->Picture);
        // Copies all 256 palette entries out of the 8-bit picture as red, green, blue bytes with
        // alpha forced to 255. Palette must therefore hold 1024 bytes.
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint32_t argb = t->Picture.Palette()[i];
            t->Palette[4 * i] = static_cast<std::uint8_t>(argb >> 16);
            t->Palette[4 * i + 1] = static_cast<std::uint8_t>(argb >> 8);
            t->Palette[4 * i + 2] = static_cast<std::uint8_t>(argb);
            t->Palette[4 * i + 3] = 255;
        }
    } else if (format == PixelFormat::Bit16) {
        t->Picture.SetPixelFormat(PixelFormat::Bit16);
    }
    // Kind 0 leaves the texture uncompressed with no mipmap count set.
    if (kind != 0) {
        t->DxtKind = static_cast<std::uint8_t>(kind);
        t->MipmapCount = static_cast<std::uint8_t>(MipmapCountForSize(*t));
        RebuildMipmaps(*t, 0, ui);
    }
    return t;
}

// Textures whose names fill their 32-character fields, as real dictionaries have them.
std::filesystem::path WriteLongNamesDictionary(const std::filesystem::path& folder, UiPort& ui) {
    EditorState state;
    std::vector<std::unique_ptr<Ttxdimagepack>> list;
    list.push_back(Texture("vehicle_generic_detail_wheel_128", Road(128, 128), PixelFormat::Bit32, true, Dxt3, ui));
    // Texture would make the alpha name "…128" plus "a", 33 characters, one past the field. This
    // replaces it with a 32-character one.
    list.back()->AlphaName = "vehicle_generic_detail_wheel128a";
    list.push_back(Texture("building_facade_windows_dirty_64", Brick(64, 64), PixelFormat::Bit32, false, Dxt1, ui));
    list.push_back(Texture("palm_tree_leaves_bunch_with_mask", Leaves(128, 128), PixelFormat::Bit32, true, 0, ui));
    list.back()->AlphaName = "palm_tree_leaves_bunch_mask_alph";
    state.ImageCount = static_cast<int>(list.size());
    // ImageCount is set first, and the packs are moved into the state's slots by index, leaving
    // list holding empty pointers.
    for (std::size_t i = 0; i < list.size(); ++i) state.Images[static_cast<int>(i)] = std::move(list[i]);
    const auto file = folder / "long_names.txd";
    SaveTxd(state, ui, file);
    return file;
}

std::filesystem::path WriteCityDictionary(const std::filesystem::path& folder, UiPort& ui) {
    // Seven textures covering each storage kind: DXT5 with alpha, DXT1, uncompressed 32-bit with
    // alpha, 8-bit palette, 16-bit, and a wide DXT1 sky. main checks for exactly seven.
    EditorState state;
    std::vector<std::unique_ptr<Ttxdimagepack>> list;
    list.push_back(Texture("tree_leaves", Leaves(128, 128), PixelFormat::Bit32, true, Dxt5, ui));
    list.push_back(Texture("brick_wall", Brick(128, 128), PixelFormat::Bit32, false, Dxt1, ui));
    list.push_back(Texture("glass_pane", Glass(64, 64), PixelFormat::Bit32, true, 0, ui));
    list.push_back(Texture("road_lines", Road(256, 64), PixelFormat::Bit32, false, 0, ui));
    list.push_back(Texture("sign_txd", Sign(64, 32), PixelFormat::Bit8, false, 0, ui));
    list.push_back(Texture("grass", Grass(64, 64), PixelFormat::Bit16, false, 0, ui));
    list.push_back(Texture("sky_clouds", Sky(256, 128), PixelFormat::Bit32, false, Dxt1, ui));
    state.ImageCount = static_cast<int>(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) state.Images[static_cast<int>(i)] = std::move(list[i]);
    const auto file = folder / "city.txd";
    SaveTxd(state, ui, file);
    // The same textures as templates.
    const auto templates = folder / "templates";
    std::filesystem::create_directories(templates);
    // Templates are written after the dictionary from textures 0, 2 and 3, which the state still
    // owns. They are the folder the templates window is pointed at later.
    for (int i : {0, 2, 3}) SaveTemplate(*state.Images[i], RwVersionSA, templates, state.Images[i]->Name);
    return file;
}

} // namespace

int main(int argc, char** argv) {
    // Scratch folder for the written dictionaries, the templates and the redirected config and
    // data homes.
    const std::filesystem::path scratch = txdv::platform::GetTempFolder() + "shots";
    std::filesystem::create_directories(scratch);
    // The about box reads the association from these; the user's own stay untouched.
    setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
    // A flash time of 0 stops the text caret blinking, so the shots do not depend on its phase.
    QApplication::setCursorFlashTime(0);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);
    const auto path = [&](const char* name) { return QDir(folder).filePath(QString::fromLatin1(name)); };

    ConsoleUiPort quiet;
    const auto dictionary = WriteCityDictionary(scratch, quiet);

    auto w = CreateProgramWindows();
    Twnd_Vostrane& main = *w->Main;
    main.show();
    main.OpenFile(dictionary.string());
    // ok starts from whether all seven textures of the city dictionary were loaded.
    bool ok = main.State.ImageCount == 7;

    // Each view, with the large preview (as the program starts).
    main.Select(0);
    ok &= Shoot(main, path("main_view_image.png"));
    QTest::mouseClick(main.btn_view_alpha, Qt::LeftButton);
    ok &= Shoot(main, path("main_view_alpha.png"));
    QTest::mouseClick(main.btn_view_alphamix, Qt::LeftButton);
    ok &= Shoot(main, path("main_view_mixed.png"));
    // Back to the image view so the later shots show colour pictures.
    QTest::mouseClick(main.btn_view_image, Qt::LeftButton);

    // Small entries, a stored level of a DXT texture, and a zoomed picture.
    QTest::mouseClick(main.large_preview, Qt::LeftButton);
    main.Select(6);
    // Entry 6 is the 256x128 DXT1 sky, whose chain holds level 2, so the slider can reach it.
    main.mipmapbar->setValue(2);
    ok &= Shoot(main, path("main_small_entries_level2.png"));
    QTest::mouseClick(main.large_preview, Qt::LeftButton);
    main.Select(4);
    // Entry 4 is the 64x32 palette sign; two clicks zoom it in twice.
    QTest::mouseClick(main.btn_zoomin, Qt::LeftButton);
    QTest::mouseClick(main.btn_zoomin, Qt::LeftButton);
    ok &= Shoot(main, path("main_zoomed.png"));

    // Long texture and alpha names: cut before the thumbnails, at the start size and at the least.
    main.OpenFile(WriteLongNamesDictionary(scratch, quiet).string());
    main.Select(0);
    ok &= Shoot(main, path("main_long_names.png"));
    main.resize(1, 1);  // the minimum size
    ok &= Shoot(main, path("main_minimum_size.png"));
    // Back to a fixed window size before the city dictionary is reopened, because the following
    // windows read its texture 0.
    main.resize(1133, 473);
    main.OpenFile(dictionary.string());

    // The properties of the selected texture, as its command fills them.
    main.Select(0);
    // Texture 0 is tree_leaves, the DXT5 texture with alpha.
    w->Properties->Fill(FillProperties(*main.State.Images[0]));
    ok &= Shoot(*w->Properties, path("properties.png"));
    w->Properties->hide();

    // The folder holds the three templates written with the city dictionary; Insert mode shows the
    // window as it is opened for inserting one.
    w->Templates->SetFolder(scratch / "templates");
    w->Templates->SetMode(TemplatesMode::Insert);
    w->Templates->resize(560, 292);
    ok &= Shoot(*w->Templates, path("templates.png"));
    w->Templates->hide();

    ok &= Shoot(*w->NewImage, path("newimage.png"));
    w->NewImage->hide();

    // The texts the about box shows: title, version, description, file extension and the libraries
    // named.
    w->About->Prepare("TXD Vostrane", "Version 0.1", "renderware texture dictionaries", "txd",
                      "libsquish (DXT compression), zlib (PNG data), Qt 6 (windows and dialogs).");
    ok &= Shoot(*w->About, path("about.png"));
    w->About->hide();

    // The progress window in front of the main window, part-way through a job.
    w->Ui->ProgressShow("Loading images...", 6);
    w->Ui->ProgressPosition(3);
    ok &= Shoot(*w->Progress, path("progress_over_main.png"), main.frameGeometry());
    // The progress window is hidden before the program returns its result.
    w->Ui->ProgressHide();
    return ok ? 0 : 1;
}
