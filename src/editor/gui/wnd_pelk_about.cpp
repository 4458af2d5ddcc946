/*
 * The about dialog shows the title, build line and credits, plus a check box that registers the
 * program for an extension. Prepare sizes the credits label to its text, derives the dialog height
 * and the Ok position from that, and reads the box's state from the key store. ShowAbout is
 * Prepare followed by a modal exec. asociateClick writes the change to the store, using the
 * extension, description and title that Prepare saved.
 */
#include "editor/gui/wnd_pelk_about.h"

#include <exception>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "editor/core/window/about.h"
#include "editor/gui/qt_ui_port.h"
#include "editor/gui/window_placement.h"

namespace txdv::editor {

namespace {

constexpr int DialogWidth = 380;
// This leaves a 12-pixel margin on each side: 380 - 24 = 356.
constexpr int LabelWidth = DialogWidth - 24;

// Texts use "\r" as their line break, as the windows show them.
QString Lines(const std::string& text) {
    QString shown = ToQString(text);
    // QLabel breaks lines at "\n", so each "\r" is turned into one.
    shown.replace(u'\r', u'\n');
    return shown;
}

} // namespace

Twnd_pelk_about::Twnd_pelk_about(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("Acerca de..."));
    Label1 = new QLabel(this);
    Label1->setGeometry(12, 8, LabelWidth, 34);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    Label2 = new QLabel(this);
    Label2->setGeometry(12, 44, LabelWidth, 18);
    Label2->setText(QStringLiteral("A texture dictionary editor for the GTA games."));
    Label3 = new QLabel(this);
    Label3->setWordWrap(true);
    Label3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label3->move(12, 66);
    btn_ok = new QPushButton(QStringLiteral("&Ok"), this);
    btn_ok->resize(80, 26);
    asociate = new QCheckBox(this);
    // Hidden until Prepare receives a non-empty extension.
    asociate->setVisible(false);
    // The Ok button ends the dialog with result 1.
    connect(btn_ok, &QPushButton::clicked, this, [this] { done(1); });
    connect(asociate, &QCheckBox::clicked, this, &Twnd_pelk_about::asociateClick);
    setFixedWidth(DialogWidth);
}

void Twnd_pelk_about::Prepare(const std::string& title, const std::string& build, const std::string& description,
                              const std::string& extension, const std::string& credits) {
    // Clears the fixed height left by an earlier Prepare before the new one is set.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    Label1->setText(Lines(title + "\r" + build));
    Label3->setText(Lines("Credits:\r" + credits));
    // Sized to its text at Label2's width, then 8 pixels taller.
    Label3->setFixedWidth(Label2->width());
    // heightForWidth gives the wrapped text's height; LayoutAbout turns it into the credits
    // height, the dialog height and the top of the Ok row.
    const AboutLayout layout = LayoutAbout(Label3->heightForWidth(Label2->width()));
    Label3->setFixedHeight(layout.CreditsHeight);
    setFixedHeight(layout.DialogHeight);
    // Ok is right-aligned with a 12-pixel margin: with the 80-pixel button, x = 380 - 12 - 80 =
    // 288.
    btn_ok->move(DialogWidth - 12 - btn_ok->width(), layout.OkTop);
    asociate->move(12, layout.OkTop);

    // Saved for asociateClick, which builds the association from them.
    extension_ = extension;
    description_ = description;
    title_ = title;
    asociate->setText(ToQString(AssociateCaption(extension, title)));
    asociate->adjustSize();
    // With no extension, the box stays hidden and the key store is not read.
    if (extension.empty()) {
        asociate->setVisible(false);
        return;
    }
    // The box is changed by code from here on, and the blocker keeps these changes from emitting
    // signals.
    const QSignalBlocker quiet(asociate);
    asociate->setVisible(true);
    // Unchecked before the store is read, so if reading throws, the box does not keep the state
    // from an earlier Prepare.
    asociate->setChecked(false);
    const platform::KeyStore store(platform::KeyStore::DefaultFile());
    asociate->setChecked(IsAssociated(store, extension, ProgramPath()));
}

void Twnd_pelk_about::ShowAbout(const std::string& title, const std::string& build, const std::string& description,
                                const std::string& extension, const std::string& credits) {
    Prepare(title, build, description, extension, credits);
    exec();
}

void Twnd_pelk_about::asociateClick() {
    // Opens the store from its default file again on each click.
    platform::KeyStore store(platform::KeyStore::DefaultFile());
    const FileAssociation association{extension_, description_, title_, ProgramPath()};
    try {
        // By the time clicked fires, isChecked already holds the new state the user chose.
        if (asociate->isChecked())
            Associate(store, association);
        else
            RemoveAssociation(store, association);
    } catch (const std::exception& e) {
        // The port is optional here; without one, the failure is not reported.
        if (ui_ != nullptr) ui_->ShowMessage(e.what());
        // The box shows what is really registered.
        const QSignalBlocker quiet(asociate);
        asociate->setChecked(IsAssociated(store, extension_, association.Program));
    }
}

void Twnd_pelk_about::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    CentreOnScreen(*this);
}

} // namespace txdv::editor
