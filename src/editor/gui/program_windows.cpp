/*
 * Makes and tears down the windows that live for the whole run. CreateProgramWindows makes each
 * window in a fixed order and records its class name in Created. It then makes the QtUiPort over
 * the progress window and the main window, and hands it and the dialogs to the windows that use
 * them. The DFF check is built from the main window's State, so the main window must exist first.
 */
#include "editor/gui/program_windows.h"

namespace txdv::editor {

ProgramWindows::~ProgramWindows() {
    // The dialogs and the UiPort before the window they belong to.
    Templates.reset();
    About.reset();
    DffCheck.reset();
    NewImage.reset();
    Properties.reset();
    // The port goes after every window given it through SetUi, and before the progress window it
    // holds a reference to.
    Ui.reset();
    Progress.reset();
    Main.reset();
}

std::unique_ptr<ProgramWindows> CreateProgramWindows() {
    auto w = std::make_unique<ProgramWindows>();
    w->Main = std::make_unique<Twnd_Vostrane>();
    w->Created.push_back("Twnd_Vostrane");
    w->Properties = std::make_unique<Twnd_txdproperties>();
    w->Created.push_back("Twnd_txdproperties");
    w->Progress = std::make_unique<Twnd_progress>();
    w->Created.push_back("Twnd_progress");
    w->NewImage = std::make_unique<Twnd_newimage>();
    w->Created.push_back("Twnd_newimage");
    w->DffCheck = std::make_unique<Twnd_dffcheck>(w->Main->State);
    w->Created.push_back("Twnd_dffcheck");
    w->About = std::make_unique<Twnd_pelk_about>();
    w->Created.push_back("Twnd_pelk_about");
    w->Templates = std::make_unique<Twnd_templates>();
    w->Created.push_back("Twnd_templates");

    w->Ui = std::make_unique<QtUiPort>(*w->Progress, w->Main.get());
    w->Main->SetUi(*w->Ui);
    w->Main->SetDialogs(w->Properties.get(), w->NewImage.get(), w->About.get(), w->Templates.get());
    w->About->SetUi(*w->Ui);
    w->Templates->SetUi(*w->Ui);
    w->DffCheck->SetUi(*w->Ui);
    w->Main->SetDffCheck(w->DffCheck.get());
    return w;
}

} // namespace txdv::editor
