// Printing a bug report, checked on the PDF it makes by poppler (pdfinfo, pdftotext -layout and
// -bbox) and pypdf; the page layout by its pure functions; the Save As dialog of the report file;
// the windows the program installs for the report actions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMessageBox>
#include <QPageLayout>
#include <QPrinter>
#include <QTest>
#include <QTimer>

#include <regex>
#include <sstream>
#include <thread>

#include "crashreport/capture/settings_test_support.h"
#include "crashreport/capture/report/exception.h"
#include "crashreport/delivery/report_file/send_driver.h"
#include "crashreport/foundation/vel_test_support.h"
#include "crashreport/foundation/process/threads.h"
#include "crashreport/ui/bug_report_file_dialog.h"
#include "crashreport/ui/print_report.h"
#include "crashreport/ui/report_action_windows.h"

namespace txdv::vel {
namespace {

namespace fs = std::filesystem;
constexpr double PointsPerMm = 72.0 / 25.4;

// PrintAreaOf takes the printable size in device pixels and in millimetres plus the printer's own
// border in pixels. The expectations give a 20 mm left margin and 10 mm top, right and bottom
// margins, each cut by the border and never below zero. In the second case, at 10 pixels per mm
// with borders 50 and 30: Left = 200 - 50 = 150, Top = 100 - 30 = 70, Width = 2100 - 150 - (100 -
// 50) = 1900, Height = 2970 - 2 × 70 = 2830.
TEST(PrintLayout, TheTextAreaKeepsItsMarginsFromThePapersEdge) {
    // A4 at 10 pixels per millimetre.
    const struct {
        int OffsetX, OffsetY;
        TPrintArea Area;
    } cases[] = {
        {0, 0, {200, 100, 1800, 2770}},
        {50, 30, {150, 70, 1900, 2830}},
        {250, 150, {0, 0, 2100, 2970}},  // the printer's own border is wider than the margins
    };
    for (const auto& c : cases) {
        const TPrintArea a = PrintAreaOf(2100, 2970, 210, 297, c.OffsetX, c.OffsetY);
        EXPECT_EQ(std::tie(a.Left, a.Top, a.Width, a.Height), std::tie(c.Area.Left, c.Area.Top, c.Area.Width, c.Area.Height))
            << c.OffsetX;
    }
    // A page of zero size must give a zero area, not a negative one.
    const TPrintArea none = PrintAreaOf(0, 0, 0, 0, 0, 0);
    EXPECT_EQ(none.Width, 0);
    EXPECT_EQ(none.Height, 0);
}

TEST(PrintLayout, ALineThatWouldEndBelowThePageStartsTheNextOne) {
    using Places = std::vector<std::vector<TPrintPlace>>;
    // Keeps only the page and top of each placed row, grouped by source line, so the expectations
    // can be written as plain pairs.
    const auto pages = [](const Places& p) {
        std::vector<std::vector<std::pair<int, int>>> out;
        for (const auto& line : p) {
            auto& o = out.emplace_back();
            for (const auto& place : line) o.emplace_back(place.Page, place.Top);
        }
        return out;
    };
    using Expect = std::vector<std::vector<std::pair<int, int>>>;
    // Three lines fit a page of 35; the fourth opens page 2 at the top.
    EXPECT_EQ(pages(PlacePrintLines({{10}, {10}, {10}, {10}}, 35)), (Expect{{{0, 0}}, {{0, 10}}, {{0, 20}}, {{1, 0}}}));
    // A wrapped line moves whole to the next page...
    EXPECT_EQ(pages(PlacePrintLines({{10}, {10, 10, 10}}, 35)), (Expect{{{0, 0}}, {{1, 0}, {1, 10}, {1, 20}}}));
    // ...and one taller than a page goes on over as many pages as it needs, with no blank page.
    EXPECT_EQ(pages(PlacePrintLines({{10, 10, 10, 10, 10}}, 25)), (Expect{{{0, 0}, {0, 10}, {1, 0}, {1, 10}, {2, 0}}}));
    // With 25 per page, two rows fit on a page: the first line takes page 0, the four-row line
    // starts page 1, and its third row opens page 2.
    EXPECT_EQ(pages(PlacePrintLines({{10}, {10, 10, 10, 10}}, 25)),
              (Expect{{{0, 0}}, {{1, 0}, {1, 10}, {2, 0}, {2, 10}}}));
    // A page lower than a line still takes one line each.
    EXPECT_EQ(pages(PlacePrintLines({{10}, {10}}, 0)), (Expect{{{0, 0}}, {{1, 0}}}));
}

TEST(PrintLayout, ReportLinesSplitAtLineBreaks) {
    // Each of \r\n, \n and \r ends a line. An empty line, including the one after the trailing
    // \r\n, comes back as a single space, so "a\r\n\r\nb" gives a, space, b.
    const auto lines = ReportPrintLines(u"a\r\n\r\nb\nc\rd\r\n");
    EXPECT_EQ(lines, (std::vector<QString>{"a", " ", "b", "c", "d", " "}));
}

// One word as pdftotext -bbox reports it, with its page counted from 0; the word's lower edge is
// not kept.
struct TWord {
    int Page;
    double XMin, YMin, XMax;
    std::string Text;
};

struct TPdf {
    int Pages = 0;
    double Width = 0, Height = 0;  // points
    std::string Title;
    std::vector<TWord> Words;      // pdftotext -bbox
    std::vector<std::string> Lines;  // pdftotext -layout, without empty lines
};

// Gathers the page count and size from pdfinfo, the title through pypdf, and the words and lines
// through pdftotext; a field stays zero or empty when its tool's output has no match.
TPdf ReadPdf(const fs::path& pdf) {
    TPdf r;
    const auto info = testkit::Run("pdfinfo " + testkit::Quote(pdf.string()));
    std::smatch m;
    if (std::regex_search(info.Output, m, std::regex("Pages:\\s+(\\d+)"))) r.Pages = std::stoi(m[1]);
    if (std::regex_search(info.Output, m, std::regex("Page size:\\s+([\\d.]+) x ([\\d.]+) pts")))
        r.Width = std::stod(m[1]), r.Height = std::stod(m[2]);
    r.Title = testkit::Run("/usr/bin/python3 -c 'import sys, pypdf; print(pypdf.PdfReader(sys.argv[1]).metadata.title)' " +
                           testkit::Quote(pdf.string()))
                  .Output;
    while (!r.Title.empty() && r.Title.back() == '\n') r.Title.pop_back();
    const std::string bbox = testkit::Run("pdftotext -bbox " + testkit::Quote(pdf.string()) + " -").Output;
    const std::regex word("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"[\\d.]+\">([^<]*)</word>");
    // Starts before the first page, so the first <page tag makes it 0, the index the checks use
    // for the first page.
    int page = -1;
    std::istringstream in(bbox);
    for (std::string line; std::getline(in, line);) {
        if (line.find("<page ") != std::string::npos) ++page;
        // Only the first match on a line is taken, which relies on -bbox writing each word on its
        // own line.
        if (std::regex_search(line, m, word)) r.Words.push_back({page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), m[4]});
    }
    std::istringstream text(testkit::Run("pdftotext -layout " + testkit::Quote(pdf.string()) + " -").Output);
    for (std::string line; std::getline(text, line);) {
        // Drops the form feeds pdftotext puts at page breaks, then trims spaces on both sides and
        // skips blank lines, so Lines can be compared with the report's lines directly.
        line.erase(std::remove(line.begin(), line.end(), '\f'), line.end());
        const std::size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos) r.Lines.push_back(line.substr(first, line.find_last_not_of(' ') - first + 1));
    }
    return r;
}

class PrintReportTest : public testkit::SettingsFixture {
protected:
    // Clears the hook so no later test prints through a lambda that refers to this test's locals.
    void TearDown() override {
        SetPrintDialogHook({});
        SettingsFixture::TearDown();
    }
    // Prints through the dialog seam into a PDF file with the page margins (the printer's own
    // unprintable border) given.
    bool Print(const WideString& report, double marginMm, const fs::path& pdf, IVESettings* settings) {
        // Captures pdf and marginMm by reference; the hook only runs inside the PrintBugReport
        // call below, while both are still alive.
        SetPrintDialogHook([&](QPrinter& printer, QWidget*) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(QString::fromStdString(pdf.string()));
            printer.setPageSize(QPageSize(QPageSize::A4));
            printer.setPageMargins(QMarginsF(marginMm, marginMm, marginMm, marginMm), QPageLayout::Millimeter);
            // Gives the fixture's Printer the same paper and margins, so the expected line height
            // and margins can be worked out on it.
            Printer.setPageSize(QPageSize(QPageSize::A4));
            Printer.setPageMargins(QMarginsF(marginMm, marginMm, marginMm, marginMm), QPageLayout::Millimeter);
            return true;
        });
        return PrintBugReport(report, 0, settings);
    }
    // The PrintBtnTxt string stored here is what the checks later find as the PDF title.
    TIntf<TIVESettings> Settings() {
        testkit::TStreamBuilder stream;
        stream.Wide("PrintBtnTxt", u"Print bug report");
        const std::uintptr_t module = Modules.Add(stream.End());
        Modules.Main = module;
        return Load(module);
    }
    testkit::TempDir Dir;
    QPrinter Printer{QPrinter::HighResolution};  // set up as the printed one, for the expectations
};

TEST_F(PrintReportTest, TwoHundredLinesFillAsManyPagesAsTheFontNeedsFromTheSameTop) {
    WideString report;
    std::vector<std::string> expected;
    for (int i = 1; i <= 200; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "line%03d stack 0000000000401%03d txdvostrane main.cpp", i, i);
        expected.push_back(line);
        // A break goes only between lines, with none after the last, so no trailing blank line
        // appears in the PDF.
        if (i > 1) report += u"\r\n";
        report += Utf8ToWide(line);
    }
    auto settings = Settings();
    const struct {
        double MarginMm;
        double LeftMm;
    } cases[] = {{0, 20}, {6, 20}, {25, 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.MarginMm);
        const fs::path pdf = Dir / "report.pdf";
        ASSERT_TRUE(Print(report, c.MarginMm, pdf, settings.get()));
        const TPdf r = ReadPdf(pdf);

        // As many pages as whole line heights fit between the margins.
        Printer.setOutputFormat(QPrinter::PdfFormat);
        // The font is bound to the printer so its metrics come out in printer pixels, the same
        // units as height().
        const QFont font(PrintFont(), &Printer);
        const int lineHeight = QFontMetrics(font, &Printer).lineSpacing();
        // Device pixels per millimetre of the printable area, used to turn the 10 mm top margin
        // into pixels.
        const int perMm = static_cast<int>(std::lround(static_cast<double>(Printer.height()) / Printer.heightMM()));
        // Top margin in pixels: 10 mm less the border, never below zero, so the 25 mm case has
        // none.
        const int top = std::max(10 * perMm - static_cast<int>(std::lround(c.MarginMm * Printer.resolution() / 25.4)), 0);
        // The same margin comes off at the bottom, and only whole lines count.
        const int perPage = (Printer.height() - 2 * top) / lineHeight;
        ASSERT_GT(perPage, 0);
        // Ceiling division: with, say, 60 lines a page, 200 lines need (200 + 59) / 60 = 4 pages.
        EXPECT_EQ(r.Pages, (200 + perPage - 1) / perPage);
        EXPECT_EQ(r.Title, "Print bug report");

        // Every line, in order.
        EXPECT_EQ(r.Lines, expected);

        // Each page's first line at the same height, and every line 20 mm (or the border) from the left.
        std::map<int, double> tops;
        for (const TWord& w : r.Words) {
            // The first word met on each page is taken as that page's top.
            if (!tops.count(w.Page)) tops[w.Page] = w.YMin;
            if (w.Text.rfind("line", 0) == 0) {
                // Converts points to millimetres and allows 0.6 mm either way.
                EXPECT_NEAR(w.XMin / PointsPerMm, c.LeftMm, 0.6) << w.Text;
            }
        }
        // Every page must hold at least one word, or it would have no top to compare.
        ASSERT_EQ(static_cast<int>(tops.size()), r.Pages);
        for (const auto& [page, y] : tops) EXPECT_NEAR(y, tops[0], 0.01) << page;
        // The first line begins at 10 mm or at the border, whichever is larger, within 4 mm.
        EXPECT_NEAR(tops[0] / PointsPerMm, std::max(10.0, c.MarginMm), 4.0);
    }
}

// 100,000 digits with no break and no space form a single line that has to wrap.
TEST_F(PrintReportTest, OneVeryLongLineWrapsOverPagesAndLosesNothing) {
    std::string digits;
    for (int i = 0; i < 10000; ++i) digits += "0123456789";
    const fs::path pdf = Dir / "long.pdf";
    auto settings = Settings();
    ASSERT_TRUE(Print(Utf8ToWide(digits), 0, pdf, settings.get()));
    const TPdf r = ReadPdf(pdf);
    EXPECT_GT(r.Pages, 1);
    std::string all;
    for (const TWord& w : r.Words) {
        all += w.Text;
        // No word may reach closer than 10 mm to the right paper edge, allowing 0.6 mm.
        EXPECT_LE(w.XMax / PointsPerMm, r.Width / PointsPerMm - 10 + 0.6) << "beyond the right margin";
        // Every wrapped row, on every page, starts at the 20 mm left margin.
        EXPECT_NEAR(w.XMin / PointsPerMm, 20, 0.6);
    }
    // The words joined back give the input, so the wrapping neither drops nor repeats a digit.
    EXPECT_EQ(all, digits);
}

TEST_F(PrintReportTest, NothingIsPrintedWhenCancelledOrWhileNoWindowMayShow) {
    auto settings = Settings();
    int asked = 0;
    // Returning false from the hook is how a cancelled dialog reaches PrintBugReport, which then
    // returns false.
    SetPrintDialogHook([&](QPrinter&, QWidget*) {
        ++asked;
        return false;
    });
    EXPECT_FALSE(PrintBugReport(u"report", 0, settings.get()));
    EXPECT_EQ(asked, 1);
    {
        TInitFiniScope loaderLock;
        // While a TInitFiniScope is alive, PrintBugReport fails without calling the hook at all,
        // as the count staying at 1 shows.
        EXPECT_FALSE(PrintBugReport(u"report", 0, settings.get()));
    }
    EXPECT_EQ(asked, 1);
}

// What the program installs at start-up: an exception prints its own report through the seam, and
// a failed background send shows its box on the GUI thread without waiting for it.
TEST_F(PrintReportTest, TheInstalledActionsPrintAnExceptionsReportAndShowTheFailureBox) {
    // InstallReportActionWindows replaces these hook sets, so they are saved here and put back at
    // the end for later tests.
    const TSendDriverHooks oldSendHooks = SendDriverHooks();
    const TReportFileHooks oldFileHooks = ReportFileHooks();
    // The install must fill in all four exception actions.
    InstallReportActionWindows();
    EXPECT_NE(ExceptionSeam().SaveBugReportFile, nullptr);
    EXPECT_NE(ExceptionSeam().SendBugReport, nullptr);
    EXPECT_NE(ExceptionSeam().RestartApplication, nullptr);
    EXPECT_NE(ExceptionSeam().TerminateApplication, nullptr);

    const fs::path pdf = Dir / "exception.pdf";
    {
        auto exception = MakeIntf<TIVEException>(TIntf<IVEModuleSettings>(Settings()), TExceptionParams{});
        exception->SetCreateBugReport(true);
        // This hook leaves paper and margins at the printer's defaults and only sends the output
        // to the PDF.
        SetPrintDialogHook([&](QPrinter& printer, QWidget*) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(QString::fromStdString(pdf.string()));
            return true;
        });
        exception->PrintReport(0);
        // The first nine characters of the complete report must open the printed text, which ties
        // the PDF to this exception's report.
        const std::string first = WideToUtf8(exception->CompleteReportText().substr(0, 9));
        const TPdf r = ReadPdf(pdf);
        EXPECT_EQ(r.Title, "Print bug report");
        ASSERT_FALSE(r.Lines.empty());
        EXPECT_EQ(r.Lines.front().substr(0, 9), first);
    }
    // Expects the pending report work to finish within 60 s before the window checks start.
    EXPECT_TRUE(WaitForReportCompletions(true, 60000));

    QWidget owner;
    owner.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    owner.show();
    // The GUI thread is blocked in join while these run, so FailureBox must return without waiting
    // for its box. The box itself can only come up once the GUI thread runs its events again.
    std::thread([&] {
        SendDriverHooks().MakeNotTopmost(reinterpret_cast<TWindowHandle>(&owner));
        SendDriverHooks().FailureBox(reinterpret_cast<TWindowHandle>(&owner), u"Could not send.");
    }).join();
    QString shown;
    QTimer answer;
    // Polls every 10 ms for the modal message box, records its text and accepts it, which ends the
    // wait below.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    answer.start(10);
    (void)QTest::qWaitFor([&] { return !shown.isEmpty(); }, 60000);  // the box comes at once; a net
    answer.stop();
    EXPECT_EQ(shown, "Could not send.");
    // MakeNotTopmost must have removed the stays-on-top flag. Changing a Qt widget's window flags
    // hides it, so the window must also have been shown again.
    EXPECT_FALSE(owner.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(owner.isVisible());

    // Puts back the seam and both hook sets the install replaced, so later tests see the earlier
    // ones.
    ExceptionSeam() = {};
    SetSendDriverHooks(oldSendHooks);
    SetReportFileHooks(oldFileHooks);
}

TEST(BugReportSaveDialog, AsksForATextFileWithTheGivenTitleFolderAndName) {
    testkit::TempDir dir;
    TSaveDialogRequest request;
    request.Folder = Utf8ToWide(dir.Path.string());
    request.FileName = u"bugreport.mbr";
    request.Title = u"Save bug report";
    const auto dialog = MakeBugReportSaveDialog(request, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Save bug report");
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    // Only .txt files are offered, and txt is appended to a name typed without a suffix.
    EXPECT_EQ(dialog->nameFilters(), QStringList{"*.txt (*.txt)"});
    EXPECT_EQ(dialog->defaultSuffix(), "txt");
    // The dialog does not ask before overwriting an existing file.
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_EQ(dialog->directory().absolutePath(), QString::fromStdString(dir.Path.string()));

    // Through the hooks: the user takes the suggested name, and the dialog gives the whole path.
    const TReportFileHooks old = ReportFileHooks();
    InstallBugReportFileDialogs();
    // A zero timeout runs this once the dialog's modal loop processes events, accepting it with
    // the suggested name.
    QTimer::singleShot(0, [] {
        if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) static_cast<QDialog*>(d)->accept();
    });
    const WideString chosen = ReportFileHooks().SaveDialog(request);
    SetReportFileHooks(old);
    // The result joins folder and name. The .mbr suffix survives because Qt adds the default
    // suffix only to names that have none.
    EXPECT_EQ(WideToUtf8(chosen), (dir.Path / "bugreport.mbr").string());
}

} // namespace
} // namespace txdv::vel
