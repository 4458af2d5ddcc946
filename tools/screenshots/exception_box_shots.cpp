// The crash reporter's exception box in each of its forms, and with the report shown each of its
// details pages; one PNG each into the folder given. Run by scripts/screenshots.sh under Xvfb; not
// part of the program.
#include <cstdio>
#include <stdexcept>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QTabBar>
#include <QTableView>

#include "crashreport/capture/report/exception.h"
#include "crashreport/delivery/box/exception_presentation.h"
#include "crashreport/delivery/present_fixtures.h"
#include "crashreport/foundation/x86/analyser.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/ui/details_view.h"
#include "crashreport/ui/exception_box.h"
#include "shoot.h"

using namespace txdv::vel;
using present_fixtures::TFakeException;

namespace {

// A 32x32 picture as a BMP file: a red badge with an exclamation mark.
std::vector<std::uint8_t> Badge() {
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(QColor(240, 240, 240));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(200, 40, 40));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(1, 1, 30, 30));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(14, 6, 4, 14), 2, 2);
    p.drawEllipse(QRectF(13.5, 22, 5, 5));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return {bytes.begin(), bytes.end()};
}

__attribute__((noinline)) int ListedFunction(const int* values, int count) {
    int sum = 0;
    for (int i = 0; i < count; ++i) sum += values[i] * (i + 1);
    return sum;
}

WideString FullReport() {
    using namespace details_fixtures;
    std::string listing;
    TFunctionInfo info;
    const auto entry = reinterpret_cast<std::uintptr_t>(&ListedFunction);
    ParseFunctionText(entry, listing, entry + 4, info, 0, pfLabels, TCpuMode::X64);
    std::vector<trace_detail::TComposeLine> worker = {
        Frame(0x0000555555570000, 0x11, u"txdvostrane", u"jobs.cpp", 77, 2, u"txdv::TaskRun::RunJob()"),
        Frame(0x00007ffff7894ac3, 0, u"libc.so.6", u"", 0, 0, u"start_thread"),
        Frame(0x0000555555571234, 0x44, u"txdvostrane", u"jobs.cpp", 20, 1, u"txdv::TaskRun::Start()"),
    };
    WideString workerText = trace_detail::ComposeColumns(worker, true, true);
    workerText.insert(workerText.rfind(u"\r\n"), u"\r\n>> created by main thread ($1a2b) at:");
    return AssembleReport(LinuxHeader(), {{u"main thread ($1a2b):", MainTrace()},
                                          {u"texture loader ($1a2c):", workerText},
                                          {u"cpu registers", Registers()},
                                          {u"stack dump", StackDump()},
                                          {u"disassembling", Utf8ToWide(listing)},
                                          {u"error details", u"Texture \"grass_01\" declares 4096 bytes of level 0,\r\n"
                                                             u"but only 512 bytes remain in the file."}});
}

// Opens the box, lets step prepare it, shoots it, closes it.
bool ShootBox(IExceptBoxSubject& e, int mode, const QString& file, const std::function<void(TExceptionBox&)>& step = {}) {
    const bool small = mode == BoxModeSmall || mode == BoxModeSmallWithDetails;
    TExceptionBox box(e, false, mode != BoxModeSmall, small);
    if (step) step(box);
    const bool ok = Shoot(box, file);
    box.HandleMessage(ExceptBoxClose);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);
    auto path = [&](const char* name) { return QDir(folder).filePath(QString::fromLatin1(name)); };
    bool ok = true;

    // The full box as the built-in settings make it: stacked beside the message.
    TFakeException full;
    ok &= ShootBox(full, BoxModeFull, path("exception_box_full.png"));

    // One row (no send or show button), with the picture and a long message that breaks.
    TFakeException row;
    row.Box.Visible = {false, false, false, false, true, false, true};
    row.Box.Picture = Badge();
    row.Box.FullMessage = BreakMessageSentences(
        u"The texture dictionary could not be read. Texture \"grass_01\" declares more data than the file holds. "
        u"Nothing was changed on disk.");
    ok &= ShootBox(row, BoxModeFull, path("exception_box_one_row.png"));

    // Flat buttons, every command, the countdown of an automatic close half run.
    TFakeException flat;
    flat.Box.UglyBtns = true;
    flat.Box.Visible = {true, true, true, true, true, true, true};
    flat.Box.AutoCloseDue = true;
    flat.Box.AutoDelay = 10;
    std::int64_t now = 0;
    {
        TExceptionBox box(flat, false, true, false, [&] { return now; });
        now = 5000;
        box.CountdownTick();
        ok &= Shoot(box, path("exception_box_countdown.png"));
        box.HandleMessage(ExceptBoxClose);
    }

    // The small boxes.
    TFakeException smallBox;
    ok &= ShootBox(smallBox, BoxModeSmallWithDetails, path("exception_box_small_details.png"));
    ok &= ShootBox(smallBox, BoxModeSmall, path("exception_box_small_ok.png"));

    // The report shown: each page.
    TFakeException report;
    report.Report = FullReport();
    report.Box.AutoShowBugRep = true;
    const char* pages[] = {"general", "call_stacks", "cpu_regs", "stack_dump", "disasm", "error_details"};
    for (int tab = 0; tab < 6; ++tab) {
        const std::string name = std::string("exception_box_report_") + pages[tab] + ".png";
        ok &= ShootBox(report, BoxModeFull, path(name.c_str()), [&](TExceptionBox& box) {
            box.Details()->Tabs()->setCurrentIndex(tab);
            if (tab == 1) box.Details()->Table()->selectRow(2);
        });
    }

    // A real exception object of this program, its report complete: the general page and the
    // call stacks of its threads.
    std::runtime_error thrown("Texture \"grass_01\" declares 4096 bytes of level 0, but only 512 bytes remain");
    TExceptionParams params;
    params.Object = &thrown;
    auto object = MakeIntf<TIVEException>(TIntf<IVEModuleSettings>(), params);
    object->SetTitleBar(u"txdvostrane");
    object->SetAutoShowBugRep(true);
    object->SetCreateBugReport(true);
    object->BugReportText(true, 20000);
    TExceptionPresentation presented(object.get());
    const char* objectPages[] = {"general", "call_stack"};
    for (int tab = 0; tab < 2; ++tab) {
        const std::string name = std::string("exception_box_object_") + objectPages[tab] + ".png";
        ok &= ShootBox(presented, BoxModeFull, path(name.c_str()), [&](TExceptionBox& box) {
            box.Details()->Tabs()->setCurrentIndex(tab);
        });
    }
    return ok ? 0 : 1;
}
