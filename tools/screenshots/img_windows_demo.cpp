// Shows the main window with the IMG panel on an archive (and the panel's action menu), the DFF
// check of a model against the dictionary opened from the archive, and the batch convert window
// on a folder of dictionaries, all built here, and writes one PNG per window into the folder
// given. Run by scripts/screenshots.sh under Xvfb; not part of the program.
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QSplitter>

#include "editor/controls/qvr_edit.h"
#include "editor/core/jobs/console_ui_port.h"
#include "editor/core/model/dff_check.h"
#include "editor/core/dff_test_support.h"
#include "editor/core/txd_test_support.h"
#include "editor/core/dictionary/txd_writer.h"
#include "editor/gui/bitmap_image.h"
#include "editor/gui/img_panel_widget.h"
#include "editor/gui/program_windows.h"
#include "editor/gui/wnd_convert.h"
#include "platform/img_test_support.h"
#include "shoot.h"

using namespace txdv::editor;
namespace fs = std::filesystem;
using txdv::platform::testing::EntryBytes;
using txdv::platform::testing::ImgFileSpec;

namespace {

// A painted texture: a body colour with panel lines, or, with alpha, a soft round light.
std::unique_ptr<Ttxdimagepack> Texture(const std::string& name, int side, QColor colour, bool alpha) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(alpha ? Qt::transparent : colour);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (alpha) {
        QRadialGradient glow(side / 2.0, side / 2.0, side / 2.0);
        glow.setColorAt(0, QColor(255, 250, 220, 255));
        glow.setColorAt(0.5, colour);
        glow.setColorAt(1, QColor(colour.red(), colour.green(), colour.blue(), 0));
        p.fillRect(image.rect(), glow);
    } else {
        p.setPen(QPen(colour.darker(160), 2));
        for (int y = side / 4; y < side; y += side / 4) p.drawLine(0, y, side, y + side / 8);
        p.setPen(QPen(colour.lighter(150), 1));
        p.drawEllipse(QPointF(side * 0.7, side * 0.3), side / 8.0, side / 8.0);
    }
    p.end();
    auto t = std::make_unique<Ttxdimagepack>();
    t->Name = name;
    t->HasAlpha = alpha ? 1 : 0;
    if (alpha) t->AlphaName = name + "a";
    t->Picture.Reset(side, side, PixelFormat::Bit32);
    DrawIntoPicture(image, t->Picture);
    return t;
}

struct TextureSpec {
    const char* name;
    QColor colour;
    bool alpha;
};

std::vector<std::uint8_t> Dictionary(const std::vector<TextureSpec>& textures, int side) {
    EditorState s;
    s.ImageCount = static_cast<int>(textures.size());
    for (std::size_t i = 0; i < textures.size(); ++i)
        s.Images[static_cast<int>(i)] = Texture(textures[i].name, side, textures[i].colour, textures[i].alpha);
    s.RwVersion = RwVersionGTAVC;
    return BuildTxd(s).Data();
}

// An archive much like the game's: models, dictionaries, collisions and animations of the city.
void MakeArchive(const fs::path& folder) {
    const QColor red(170, 30, 30), blue(40, 70, 160), yellow(230, 190, 40), grey(120, 120, 125), light(255, 200, 80);
    const std::vector<ImgFileSpec> files = {
        {"admiral.dff", EntryBytes(38000, 1)},
        {"admiral.txd", Dictionary({{"admiral92body", grey, false}, {"admiral92wheel", grey.darker(), false}}, 64)},
        {"banshee.dff", EntryBytes(41000, 2)},
        {"banshee.txd", Dictionary({{"banshee92body", red, false},
                                    {"vehiclelights128", light, true},
                                    {"banshee92interior", grey.darker(), false}},
                                   128)},
        {"gta_int_building_lod.col", EntryBytes(2100 * 1024, 13)},
        {"cutscene_intro_anim.ifp", EntryBytes(1200 * 1024, 14)},
        {"cargobob.dff", EntryBytes(90000, 3)},
        {"cargobob.txd", Dictionary({{"cargobob92body", QColor(80, 100, 60), false}}, 64)},
        {"carbonfib.txd", Dictionary({{"carbon", QColor(30, 30, 30), false}}, 32)},
        {"generic.txd", Dictionary({{"vehiclelights128", light, true}}, 128)},
        {"hospital.col", EntryBytes(120000, 4)},
        {"ped.ifp", EntryBytes(400000, 5)},
        {"car.ifp", EntryBytes(23000, 6)},
        {"vegepart.dat", EntryBytes(3000, 7)},
        {"lawyer1.dff", EntryBytes(52000, 8)},
        {"lawyer1.txd", Dictionary({{"lawyer1", blue, false}}, 128)},
        {"oceandrv_lawn.col", EntryBytes(6000, 9)},
        {"pizzaboy.dff", EntryBytes(30000, 10)},
        {"pizzaboy.txd", Dictionary({{"pizzaboy92body", yellow, false}}, 64)},
        {"sentinel.dff", EntryBytes(44000, 11)},
        {"sentinel.txd", Dictionary({{"sentinel92body", blue.darker(), false}}, 128)},
        {"taxi.dff", EntryBytes(39000, 12)},
        {"taxi.txd", Dictionary({{"taxi92body", yellow, false}}, 128)},
    };
    txdv::platform::testing::MakeImgArchive(folder, "gta3", files);
}

// The screen's pixels in an area, with whatever pop-ups lie above the window.
bool Grab(QWidget& window, const QRect& area, const QString& file) {
    const QPixmap shot = window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const bool ok = shot.save(file);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(file));
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
    QApplication::setCursorFlashTime(0);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    const auto path = [&](const char* name) { return QDir(out).filePath(QString::fromLatin1(name)); };
    const fs::path data = testing::TestFolder("img_windows_shots");
    MakeArchive(data);
    bool ok = true;

    // The main window with the archive open, banshee.txd opened from it and a search typed.
    auto w = CreateProgramWindows();
    Twnd_Vostrane& main = *w->Main;
    main.show();
    main.imgpanel->OpenImgFile(data / "gta3.img");
    main.imgpanel->ListBox1Click(3);
    main.imgpanel->inp_find->setText(QStringLiteral("lawyer"));
    main.Select(1);
    ok &= main.State.ImageCount == 3;
    ok &= Shoot(main, path("main_img_panel.png"));
    main.imgpanel->btn_imgactionsClick();
    QTest::qWait(150);
    ok &= Grab(main, main.frameGeometry().united(main.imgpanel->imgactionmenu->frameGeometry()), path("main_img_menu.png"));
    main.imgpanel->imgactionmenu->hide();

    // The panel widened: the long names and the sizes above 1000 Kb whole, the preview given way.
    main.Splitter2->setSizes({330, main.width() - 330});
    ok &= Shoot(main, path("main_img_panel_wide.png"));
    main.Splitter2->setSizes({150, main.width() - 150});

    // The DFF check of the banshee's model against the dictionary taken out of the archive.
    testing::WriteBytes(data / "banshee.dff",
                        testing::MakeDff(testing::ModelWith(testing::DffVC, {{"banshee92body", ""},
                                                                             {"vehiclelights128", "vehiclelights128a"},
                                                                             {"banshee92interior", ""},
                                                                             {"vehiclegeneric256", ""},
                                                                             {"Banshee92Body", "banshee92bodya"}}))
                            .bytes);
    Twnd_dffcheck& check = *w->DffCheck;
    TDffLoader loader;
    loader.LoadFromFile(data / "banshee.dff");
    FillDffLists(check.Lists, loader, data / "banshee.dff");
    check.btn_redoClick();
    ok &= Shoot(check, path("dffcheck.png"));
    check.hide();

    // Batch convert on a folder of dictionaries.
    const fs::path in = data / "dictionaries";
    fs::create_directories(in / "converted");
    for (const char* name : {"admiral.txd", "banshee.txd", "cargobob.txd", "generic.txd", "lawyer1.txd", "pizzaboy.txd"})
        testing::WriteBytes(in / name, Dictionary({{"body", QColor(90, 90, 90), false}}, 32));
    QDir::setCurrent(QString::fromStdString(data.string()));
    Twnd_convert convert(*w->Ui, [&](bool show) { main.setVisible(show); });
    convert.SetInputFolder(in);
    convert.SetOutputFolder(in / "converted");
    ok &= Shoot(convert, path("convert.png"));
    convert.hide();
    main.State.FileChanged = 0;
    return ok ? 0 : 1;
}
