/*
 * Prints a bug report on a printer the user chooses. PrintBugReport refuses to run off the GUI
 * thread or when IsLoaderLocked(250) reports true. Otherwise it gets a configured printer from the
 * hook or from a QPrintDialog, and hands it to PrintReportOn. PrintReportOn takes the text area
 * from PrintAreaOf and splits the report with ReportPrintLines. It then wraps each line with a
 * QTextLayout, assigns pages through PlacePrintLines and draws line by line. The only shared state
 * is the dialog hook, which HookLock guards.
 */
#include "crashreport/ui/print_report.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPageLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextLayout>
#include <QThread>

#include <algorithm>
#include <mutex>

#include "crashreport/capture/settings/settings.h"
#include "crashreport/foundation/process/threads.h"

namespace txdv::vel {

namespace {

// HookLock guards every read and write of the hook in HookStore; the function-local static is
// built on first use.
std::mutex HookLock;
TPrintDialogHook& HookStore() {
    static TPrintDialogHook hook;
    return hook;
}

bool RunPrintDialog(QPrinter& printer, QWidget* owner) {
    QPrintDialog dialog(&printer, owner);
    // Selection, page range and current page are switched off, because PrintReportOn always prints
    // the whole report.
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
    dialog.setOption(QAbstractPrintDialog::PrintCollateCopies, true);
    return dialog.exec() == QDialog::Accepted;
}

// Rounds to the nearest integer: RoundedDiv(4800, 200) = (4800 + 100) / 200 = 24. A zero or
// negative divisor gives 0 instead of dividing by zero.
int RoundedDiv(int a, int b) { return b <= 0 ? 0 : (a + b / 2) / b; }

} // namespace

TPrintArea PrintAreaOf(int width, int height, int widthMm, int heightMm, int offsetX, int offsetY) {
    // At least 1 pixel per millimetre, so a printer that reports 0 mm still gets margins and no
    // division by zero.
    const int perMmX = std::max(RoundedDiv(width, widthMm), 1);
    const int perMmY = std::max(RoundedDiv(height, heightMm), 1);
    TPrintArea a;
    // The printer's unprintable offset counts towards the margin. With 24 px/mm and offsetY 100,
    // Top is 240 - 100 = 140, and Height subtracts Top again for the bottom: 6000 - 280 = 5720.
    a.Top = std::max(10 * perMmY - offsetY, 0);
    a.Left = std::max(20 * perMmX - offsetX, 0);
    a.Height = std::max(height - 2 * a.Top, 0);
    // For width 4800, offsetX 100 and 24 px/mm: Left = 480 - 100 = 380 and Width = 4800 + 100 -
    // 380 - 240 = 4280. The clamp keeps Width between 0 and what lies right of Left.
    a.Width = std::clamp(width + offsetX - a.Left - 10 * perMmX, 0, std::max(width - a.Left, 0));
    return a;
}

// For pageHeight 100 and heights {{60},{30,30}}, the first line goes to (0,0). The second totals
// 60, 60 + 60 > 100, so its parts go to (1,0) and (1,30).
std::vector<std::vector<TPrintPlace>> PlacePrintLines(const std::vector<std::vector<int>>& lineHeights,
                                                      int pageHeight) {
    std::vector<std::vector<TPrintPlace>> places(lineHeights.size());
    int page = 0, top = 0;
    bool used = false;
    // Never breaks on an empty page, so a line taller than a page is still placed and the loop
    // always moves on.
    const auto breakBefore = [&](long long height) {
        if (used && top + height > pageHeight) {
            ++page;
            top = 0;
            used = false;
        }
    };
    for (std::size_t i = 0; i < lineHeights.size(); ++i) {
        long long total = 0;
        for (int h : lineHeights[i]) total += h;
        // The whole report line is checked first, so it starts a new page rather than splitting,
        // unless it is taller than the page.
        breakBefore(total);
        for (int h : lineHeights[i]) {
            breakBefore(h);
            places[i].push_back({page, top});
            top += h;
            used = true;
        }
    }
    return places;
}

std::vector<QString> ReportPrintLines(const WideString& report) {
    std::vector<QString> lines;
    // The loop runs to i == size, so the last line is emitted without a trailing break. "a\r\n"
    // gives "a" and then " ", and an empty report gives one " ".
    const QString text = QString::fromUtf16(report.data(), static_cast<qsizetype>(report.size()));
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u'\r' && text[i] != u'\n') continue;
        lines.push_back(i > start ? text.mid(start, i - start) : QStringLiteral(" "));
        // CR LF counts as one break, so it does not yield an extra blank line.
        if (i + 1 < text.size() && text[i] == u'\r' && text[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    return lines;
}

QFont PrintFont() {
    QFont font(QStringLiteral("Courier New"));
    // The TypeWriter hint lets font matching fall back to a monospace font when Courier New is
    // missing.
    font.setStyleHint(QFont::TypeWriter);
    font.setPointSize(8);
    font.setWeight(QFont::Normal);
    return font;
}

bool PrintReportOn(QPrinter& printer, const WideString& report, const WideString& documentName) {
    printer.setDocName(QString::fromUtf16(documentName.data(), static_cast<qsizetype>(documentName.size())));
    const QRect full = printer.pageLayout().fullRectPixels(printer.resolution());
    const QRect paint = printer.pageLayout().paintRectPixels(printer.resolution());
    // The offsets are the unprintable left and top margins: the paint rectangle's corner minus the
    // paper's corner.
    const TPrintArea area = PrintAreaOf(printer.width(), printer.height(), printer.widthMM(), printer.heightMM(),
                                        paint.left() - full.left(), paint.top() - full.top());
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    // Binding the font to the printer gives its metrics in printer pixels. Those metrics size the
    // layouts and lineHeight.
    const QFont font(PrintFont(), &printer);
    painter.setFont(font);
    const int lineHeight = std::max(QFontMetrics(font, &printer).lineSpacing(), 1);

    // Each report line wrapped to the text area's width (anywhere, when one word is wider), so
    // nothing runs off the paper.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    std::vector<std::unique_ptr<QTextLayout>> layouts;
    std::vector<std::vector<int>> heights;
    for (const QString& line : ReportPrintLines(report)) {
        auto layout = std::make_unique<QTextLayout>(line, font, &printer);
        layout->setTextOption(option);
        layout->beginLayout();
        std::vector<int>& h = heights.emplace_back();
        for (QTextLine l = layout->createLine(); l.isValid(); l = layout->createLine()) {
            l.setLineWidth(area.Width);
            // Every wrapped line gets the font's line spacing as its height and position 0,0;
            // where it is drawn comes only from PlacePrintLines.
            l.setPosition(QPointF(0, 0));
            h.push_back(lineHeight);
        }
        layout->endLayout();
        layouts.push_back(std::move(layout));
    }
    const auto places = PlacePrintLines(heights, area.Height);
    int page = 0;
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        for (int j = 0; j < layouts[i]->lineCount(); ++j) {
            const TPrintPlace& place = places[i][static_cast<std::size_t>(j)];
            // Calls newPage once for each page skipped, so the page numbers from PlacePrintLines
            // map onto printer pages; page 0 is the one begin opened.
            for (; page < place.Page; ++page) printer.newPage();
            layouts[i]->lineAt(j).draw(&painter, QPointF(area.Left, area.Top + place.Top));
        }
    }
    return painter.end();
}

void SetPrintDialogHook(TPrintDialogHook hook) {
    std::lock_guard lock(HookLock);
    HookStore() = std::move(hook);
}

bool PrintBugReport(const WideString& report, TWindowHandle owner, IVESettings* settings) {
    const bool guiThread = qApp != nullptr && QThread::currentThread() == qApp->thread();
    if (!guiThread || IsLoaderLocked(250)) {
        if (qApp != nullptr) QApplication::beep();
        return false;
    }
    // caller keeps the interface from GetCallerSettings alive until the function returns.
    TIntf<IVESettings> caller;
    if (settings == nullptr) {
        caller = GetCallerSettings(1);
        settings = caller.get();
    }
    TPrintDialogHook hook;
    {
        std::lock_guard lock(HookLock);
        // The hook is copied under the lock and called outside it, so the dialog never runs with
        // HookLock held.
        hook = HookStore();
    }
    QPrinter printer(QPrinter::HighResolution);
    QWidget* parent = reinterpret_cast<QWidget*>(owner);
    if (!(hook ? hook(printer, parent) : RunPrintDialog(printer, parent))) return false;
    // A printer that cannot start or finish the document ends quietly.
    PrintReportOn(printer, report, settings != nullptr ? settings->GetPrintBtnTxt() : WideString());
    return true;
}

} // namespace txdv::vel
