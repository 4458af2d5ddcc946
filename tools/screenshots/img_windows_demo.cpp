// Shows the IMG panel on an archive, the DFF check on a model and the batch convert window on a
// folder of dictionaries, all built here, and writes one PNG per window into the folder given.
// Run by scripts/screenshots.sh under Xvfb; not part of the program.
#include <cstdio>
#include <filesystem>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QMenu>
#include <QScreen>
#include <QTest>

#include "editor/controls/qvr_edit.h"
#include "editor/core/dff_test_support.h"
#include "editor/core/txd_test_support.h"
#include "editor/gui/img_panel_widget.h"
#include "editor/gui/qt_ui_port.h"
#include "editor/gui/wnd_convert.h"
#include "editor/gui/wnd_dffcheck.h"
#include "editor/gui/wnd_progress.h"
#include "platform/img_test_support.h"

using namespace txdv::editor;
namespace fs = std::filesystem;
using txdv::platform::testing::EntryBytes;
using txdv::platform::testing::ImgFileSpec;

namespace {

// The screen's pixels in an area.
bool Grab(QScreen& screen, const QRect& area, const QString& file) {
    const QPixmap shot = screen.grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const bool ok = shot.save(file);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(file));
    return ok;
}

// The window brought to the front and its pixels as the screen shows them.
bool Shoot(QWidget& window, const QString& file) {
    window.show();
    window.raise();
    window.activateWindow();
    if (!QTest::qWaitForWindowExposed(&window)) return false;
    QTest::qWait(200);
    return Grab(*window.screen(), window.frameGeometry(), file);
}

std::vector<std::uint8_t> Dictionary(const std::vector<std::string>& names, int side) {
    EditorState s;
    std::vector<std::unique_ptr<Ttxdimagepack>> textures;
    std::uint32_t seed = 1;
    for (const std::string& n : names) {
        textures.push_back(testing::MakeUncompressed(n, side, side, PixelFormat::Bit32, seed % 2, seed));
        ++seed;
    }
    testing::SetTextures(s, std::move(textures));
    s.RwVersion = RwVersionGTAVC;
    return BuildTxd(s).Data();
}

// An archive much like the game's: models, dictionaries, collisions and animations of the city.
fs::path MakeArchive(const fs::path& folder) {
    const std::vector<ImgFileSpec> files = {
        {"admiral.dff", EntryBytes(38000, 1)},       {"admiral.txd", Dictionary({"admiral92body", "admiral92wheel"}, 64)},
        {"banshee.dff", EntryBytes(41000, 2)},       {"banshee.txd", Dictionary({"banshee92body"}, 128)},
        {"cargobob.dff", EntryBytes(90000, 3)},      {"cargobob.txd", Dictionary({"cargobob92body"}, 64)},
        {"carbonfib.txd", Dictionary({"carbon"}, 32)}, {"generic.txd", Dictionary({"vehiclelights128"}, 128)},
        {"hospital.col", EntryBytes(120000, 4)},     {"ped.ifp", EntryBytes(400000, 5)},
        {"car.ifp", EntryBytes(23000, 6)},           {"vegepart.dat", EntryBytes(3000, 7)},
        {"lawyer1.dff", EntryBytes(52000, 8)},       {"lawyer1.txd", Dictionary({"lawyer1"}, 128)},
        {"oceandrv_lawn.col", EntryBytes(6000, 9)},  {"pizzaboy.dff", EntryBytes(30000, 10)},
        {"pizzaboy.txd", Dictionary({"pizzaboy92body"}, 64)}, {"sentinel.dff", EntryBytes(44000, 11)},
        {"sentinel.txd", Dictionary({"sentinel92body", "sentinel92wheel"}, 128)},
    };
    return txdv::platform::testing::MakeImgArchive(folder, "gta3", files);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("TXD vostrane"));
    QApplication::setCursorFlashTime(0);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    const auto path = [&](const char* name) { return QDir(out).filePath(QString::fromLatin1(name)); };
    const fs::path data = testing::TestFolder("screenshots");
    bool ok = true;

    Twnd_progress progress;
    QtUiPort ui(progress);

    // The IMG panel as the main window holds it at its left, on an archive with an entry open
    // and a search typed.
    EditorState state;
    QWidget host;
    host.setWindowTitle(QStringLiteral("imgpanel"));
    auto* layout = new QHBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new TImgPanel(state, &host);
    panel->SetUi(ui);
    layout->addWidget(panel);
    host.resize(190, 440);
    host.move(10, 10);
    host.show();
    MakeArchive(data);
    panel->OpenImgFile(data / "gta3.img");
    panel->ListBox1Click(3);
    panel->inp_find->setText(QStringLiteral("lawyer"));
    ok &= Shoot(host, path("img_panel.png"));
    panel->btn_imgactionsClick();
    QTest::qWait(150);
    ok &= Grab(*host.screen(), host.frameGeometry().united(panel->imgactionmenu->frameGeometry()).adjusted(0, 0, 4, 4),
               path("img_panel_menu.png"));
    panel->imgactionmenu->hide();
    host.hide();

    // The DFF check of a model against the dictionary opened from the archive.
    testing::WriteBytes(data / "banshee.dff",
                        testing::MakeDff(testing::ModelWith(testing::DffVC, {{"banshee92body", "banshee92bodya"},
                                                                             {"vehiclelights128", "vehiclelightsa128"},
                                                                             {"banshee92interior", ""},
                                                                             {"vehiclegeneric256", ""}}))
                            .bytes);
    Twnd_dffcheck check(state);
    check.SetUi(ui);
    FillDffLists(check.Lists, [&] {
        TDffLoader loader;
        loader.LoadFromFile(data / "banshee.dff");
        return loader;
    }(), data / "banshee.dff");
    check.btn_redoClick();
    ok &= Shoot(check, path("dffcheck.png"));
    check.hide();

    // Batch convert on a folder of dictionaries.
    const fs::path in = data / "dictionaries";
    fs::create_directories(in / "converted");
    for (const char* name : {"admiral.txd", "banshee.txd", "cargobob.txd", "generic.txd", "lawyer1.txd", "pizzaboy.txd"})
        testing::WriteBytes(in / name, Dictionary({"body"}, 32));
    QDir::setCurrent(QString::fromStdString(data.string()));
    Twnd_convert convert(ui, [](bool) {});
    convert.SetInputFolder(in);
    convert.SetOutputFolder(in / "converted");
    convert.move(10, 10);
    ok &= Shoot(convert, path("convert.png"));
    return ok ? 0 : 1;
}
