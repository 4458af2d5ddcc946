#pragma once
// Printing a bug report on a printer the user picks: "Courier New" 8 pt, 10 mm top and bottom,
// 20 mm left and 10 mm right of the paper's edge (less what the printer cannot reach), long lines
// wrapped. The layout is computed by pure functions; the dialog is a seam, so tests print to PDF.
#include <QFont>

#include <functional>
#include <vector>

#include "crashreport/capture/settings/settings_intf.h"
#include "crashreport/delivery/progress/progress_alert.h"

class QPrinter;
class QWidget;

namespace txdv::vel {

// The text area of a page in device pixels, relative to the printable area's top-left corner.
struct TPrintArea {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
};

// The text area of a printable area of width x height pixels and widthMm x heightMm millimetres
// that begins offsetX/offsetY pixels into the paper. Pixels per millimetre are rounded; a margin
// the printer's own offset already covers becomes 0, and the area never leaves the printable one.
TPrintArea PrintAreaOf(int width, int height, int widthMm, int heightMm, int offsetX, int offsetY);

// Where each wrapped line goes: page (from 0) and top (within the text area).
struct TPrintPlace {
    int Page = 0;
    int Top = 0;
};

// Places the wrapped lines of each report line (their heights, in order) on pages of the given
// height. A report line that would end below the page starts a new page, unless the page holds
// nothing yet; a report line taller than a page is continued on the next one, line by line.
std::vector<std::vector<TPrintPlace>> PlacePrintLines(const std::vector<std::vector<int>>& lineHeights,
                                                      int pageHeight);

// The report's lines: split at CR LF (a lone CR or LF breaks a line too, as the printer's text
// drawing would); an empty line stays as one blank line.
std::vector<QString> ReportPrintLines(const WideString& report);

// The font of a printed report.
QFont PrintFont();

// Prints report on printer (set up already): document name, pages and lines as above. False when
// the printer could not be started.
bool PrintReportOn(QPrinter& printer, const WideString& report, const WideString& documentName);

// The printer dialog; returns false when the user cancelled. The default shows a QPrintDialog
// without selection, page range or print-to-file; tests put one in that sets up a PDF file.
using TPrintDialogHook = std::function<bool(QPrinter& printer, QWidget* owner)>;
void SetPrintDialogHook(TPrintDialogHook hook); // an empty hook: the QPrintDialog again

// Asks for a printer and prints the report on it, named "PrintBtnTxt" of settings (null: the
// settings of the calling module). False without a dialog (a beep) while no window may be shown or
// off the GUI thread, and when the user cancelled; true once a printer was chosen, even when the
// printer then failed.
bool PrintBugReport(const WideString& report, TWindowHandle owner, IVESettings* settings);

} // namespace txdv::vel
