#pragma once
// Twnd_pelk_about: the program's title, build line and credits, and the check box that
// associates the program's files with it.
#include <string>

#include <QDialog>

#include "editor/core/window/ui_port.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace txdv::editor {

class Twnd_pelk_about : public QDialog {
public:
    explicit Twnd_pelk_about(QWidget* parent = nullptr);

    void SetUi(UiPort& ui) { ui_ = &ui; }

    // Lays the dialog out for the texts, sets the check box from the key store (only with an
    // extension) and shows the dialog modal.
    void ShowAbout(const std::string& title, const std::string& build, const std::string& description,
                   const std::string& extension, const std::string& credits);
    // ShowAbout's steps before the dialog is shown (the tests look at the result).
    void Prepare(const std::string& title, const std::string& build, const std::string& description,
                 const std::string& extension, const std::string& credits);

    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QPushButton* btn_ok;
    QCheckBox* asociate;

    // The check box changed by the user: the association is made or removed.
    void asociateClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    UiPort* ui_ = nullptr;
    std::string extension_;
    std::string description_;
    std::string title_;
};

} // namespace txdv::editor
