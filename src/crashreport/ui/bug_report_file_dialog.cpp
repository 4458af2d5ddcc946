/*
 * Supplies the Qt side of saving a report. The dialog is built from a request, and
 * InstallBugReportFileDialogs puts a save-dialog procedure and a beep into the report file hooks.
 */
#include "crashreport/ui/bug_report_file_dialog.h"

#include <QApplication>
#include <QThread>

namespace txdv::vel {

namespace {

// The length is passed explicitly, so the conversion does not rely on a terminating zero.
QString Q(const WideString& text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

std::unique_ptr<QFileDialog> MakeBugReportSaveDialog(const TSaveDialogRequest& request, QWidget* owner) {
    auto dialog = std::make_unique<QFileDialog>(owner, Q(request.Title), Q(request.Folder));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // The filter text is used as both the label and the pattern. For example, "*.txt" becomes
    // "*.txt (*.txt)".
    dialog->setNameFilter(Q(request.Filter) + QStringLiteral(" (") + Q(request.Filter) + QStringLiteral(")"));
    dialog->setDefaultSuffix(Q(request.DefaultSuffix));
    dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog->selectFile(Q(request.FileName));
    return dialog;
}

void InstallBugReportFileDialogs() {
    // Copies the current hooks and changes only two, so the others are kept.
    TReportFileHooks hooks = ReportFileHooks();
    hooks.SaveDialog = [](const TSaveDialogRequest& request) -> WideString {
        // An empty result off the GUI thread, or without an application, cancels the save.
        if (qApp == nullptr || QThread::currentThread() != qApp->thread()) return {};
        auto dialog = MakeBugReportSaveDialog(request, reinterpret_cast<QWidget*>(request.Owner));
        if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return {};
        const QString file = dialog->selectedFiles().front();
        // Returns the first selected path as UTF-16 of the same length.
        return WideString(reinterpret_cast<const char16_t*>(file.utf16()), static_cast<std::size_t>(file.size()));
    };
    hooks.Beep = [] {
        if (qApp != nullptr) QApplication::beep();
    };
    SetReportFileHooks(std::move(hooks));
}

} // namespace txdv::vel
