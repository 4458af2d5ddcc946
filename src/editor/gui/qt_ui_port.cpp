/*
 * Implements the core's UiPort with Qt dialogs and the Twnd_progress window, and converts texts
 * and paths between the core's std::string and Qt. Every dialog gets its parent from DialogParent.
 * Progress calls nest: progressDepth_ counts the open ProgressShow calls. The main window is
 * disabled on the first show and enabled again only when ProgressHide brings the count back to
 * zero.
 */
#include "editor/gui/qt_ui_port.h"

#include <algorithm>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QStringDecoder>
#include <QStringList>

#include "editor/gui/wnd_progress.h"

namespace txdv::editor {

QString ToQString(const std::string& text) {
    // A stateless decoder treats each call as a whole text, so hasError tells whether any of these
    // bytes was invalid UTF-8.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QByteArrayView bytes(text.data(), static_cast<qsizetype>(text.size()));
    QString decoded = utf8.decode(bytes);
    if (!utf8.hasError()) return decoded;
    // If Qt has no Windows-1252 codec, fromLatin1 maps each byte to the code point of the same
    // value.
    QStringDecoder cp1252("windows-1252");
    return cp1252.isValid() ? cp1252.decode(bytes) : QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// toStdString yields UTF-8, the encoding ToQString tries first, so texts edited in the windows go
// back as UTF-8.
std::string FromQString(const QString& text) { return text.toStdString(); }

QString ToQString(const std::filesystem::path& path) {
    // decodeName and encodeName use the local 8-bit file name encoding, so path bytes survive a
    // round trip through ToPath.
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

std::filesystem::path ToPath(const QString& name) { return QFile::encodeName(name).toStdString(); }

QString QtFileFilter(const std::string& filter) {
    const QStringList parts = ToQString(filter).split(u'|');
    QStringList filters;
    // Text and patterns go in pairs, so a trailing text without patterns is dropped. For example,
    // "Textures|*.txd; *.TXD|All|*" becomes "Textures (*.txd *.TXD);;All (*)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        for (QString& p : patterns) p = p.trimmed();
        // Trimming turns a blank part such as the one in "*.txd; ;" into an empty string, which is
        // removed here.
        patterns.removeAll(QString());
        filters << parts[i].trimmed() + QStringLiteral(" (") + patterns.join(u' ') + u')';
    }
    return filters.join(QStringLiteral(";;"));
}

QtUiPort::QtUiPort(Twnd_progress& progress, QWidget* mainWindow) : progress_(progress), mainWindow_(mainWindow) {}

QWidget* QtUiPort::DialogParent() const {
    // During a job the progress window stays on top; a question must come up above it.
    if (progress_.isVisible()) return &progress_;
    return mainWindow_;
}

MsgAnswer QtUiPort::MessageBox(const std::string& text, MsgButtons buttons) {
    // The editor's texts break their lines with "\r".
    QString shown = ToQString(text);
    shown.replace(u'\r', u'\n');
    // The box has no icon and takes the application display name as its title.
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), shown, QMessageBox::NoButton,
                    DialogParent());
    switch (buttons) {
    case MsgButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        return MsgAnswer::Ok;
    case MsgButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // Escape and closing the box both count as No.
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? MsgAnswer::Yes : MsgAnswer::No;
    case MsgButtons::YesNoCancel:
        // YesNoCancel, and any value no case names, leaves the switch for the three-button box
        // below.
        break;
    }
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Yes: return MsgAnswer::Yes;
    case QMessageBox::No: return MsgAnswer::No;
    // Cancel, Escape and closing the box all end here.
    default: return MsgAnswer::Cancel;
    }
}

bool QtUiPort::InputBox(const std::string& caption, const std::string& prompt, std::string& value) {
    bool ok = false;
    const QString text = QInputDialog::getText(DialogParent(), ToQString(caption), ToQString(prompt),
                                               QLineEdit::Normal, ToQString(value), &ok);
    // On cancel, value keeps the text it came with; it is overwritten only when the dialog is
    // accepted.
    if (!ok) return false;
    value = FromQString(text);
    return true;
}

std::optional<std::filesystem::path> QtUiPort::OpenFileDialog(const std::string& filter,
                                                              const std::filesystem::path& proposed) {
    const QString name = QFileDialog::getOpenFileName(DialogParent(), QString(), ToQString(proposed), QtFileFilter(filter));
    // An empty name means the dialog was cancelled.
    if (name.isEmpty()) return std::nullopt;
    return ToPath(name);
}

std::vector<std::filesystem::path> QtUiPort::OpenFilesDialog(const std::string& filter,
                                                             const std::filesystem::path& proposed) {
    std::vector<std::filesystem::path> chosen;
    // A cancelled dialog yields an empty list.
    for (const QString& name :
         QFileDialog::getOpenFileNames(DialogParent(), QString(), ToQString(proposed), QtFileFilter(filter)))
        chosen.push_back(ToPath(name));
    return chosen;
}

std::optional<std::filesystem::path> QtUiPort::SaveFileDialog(const std::string& filter,
                                                              const std::filesystem::path& proposed) {
    const QString name = QFileDialog::getSaveFileName(DialogParent(), QString(), ToQString(proposed), QtFileFilter(filter),
                                                      nullptr, QFileDialog::DontConfirmOverwrite);
    if (name.isEmpty()) return std::nullopt;
    return ToPath(name);
}

void QtUiPort::ProgressShow(const std::string& label, int maximum) {
    // The post-increment makes only the outermost show (depth 0 before it) disable the main
    // window; nested shows only reset the bar and the label.
    if (progressDepth_++ == 0 && mainWindow_) mainWindow_->setEnabled(false);
    // A range of 0..0 would make the bar a busy indicator; an empty 0..1 bar looks the same as
    // a bar with one item to go.
    progress_.ProgressBar1->setRange(0, std::max(maximum, 1));
    progress_.ProgressBar1->setValue(0);
    progress_.Label1->setText(ToQString(label));
    progress_.show();
    progress_.raise();
    progress_.activateWindow();
}

void QtUiPort::ProgressLabel(const std::string& label) {
    progress_.Label1->setText(ToQString(label));
    // repaint draws the label at once rather than waiting for the event loop, so it changes during
    // a job that does not return to the loop.
    progress_.Label1->repaint();
}

void QtUiPort::ProgressPosition(int position) {
    QProgressBar& bar = *progress_.ProgressBar1;
    // The clamp lets callers overshoot the range, and repaint draws the bar at once for the same
    // reason as the label.
    bar.setValue(std::clamp(position, bar.minimum(), bar.maximum()));
    bar.repaint();
}

void QtUiPort::ProgressHide() {
    // A hide with no show outstanding does nothing, so the count never goes below zero.
    if (progressDepth_ == 0) return;
    if (--progressDepth_ > 0) return;
    if (mainWindow_) mainWindow_->setEnabled(true);
    progress_.hide();
}

// Handles pending events so the windows stay responsive during a long job.
void QtUiPort::ProcessEvents() { QCoreApplication::processEvents(); }

} // namespace txdv::editor
