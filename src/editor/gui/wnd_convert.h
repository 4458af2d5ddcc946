#pragma once
// Twnd_convert ("Convertidor de Lote"): picks an input folder (whose .txd files it lists) and an
// output folder, and runs one of the four batch jobs of the core over them. The main window is
// hidden while a job runs; "Abortar" stops it after the current texture or file.
#include <filesystem>
#include <functional>

#include <QDialog>

#include "editor/core/jobs/batch_convert.h"
#include "editor/core/window/ui_port.h"

class QComboBox;
class QFileSystemModel;
class QListWidget;
class QTreeView;

namespace txdv::editor {

class TMarlobtn;

class Twnd_convert : public QDialog {
public:
    // showMainWindow hides (false) and shows (true) the main window around a job. Both folders
    // start at the current folder.
    Twnd_convert(UiPort& ui, std::function<void(bool)> showMainWindow, QWidget* parent = nullptr);

    BatchConvert Convert;

    // The drive boxes hold the roots of the mounted volumes; each drives its folder list.
    QComboBox* drive_in;
    QTreeView* dir_in;
    QComboBox* drive_out;
    QTreeView* dir_out;
    QListWidget* files_in;
    TMarlobtn* btn_tga;
    TMarlobtn* btn_bmp;
    TMarlobtn* btn_compress;
    TMarlobtn* AlignSpeedButton5;
    TMarlobtn* AlignSpeedButton3;

    // Picks a folder in a folder list, as a click on it does.
    void SetInputFolder(const std::filesystem::path& folder);
    void SetOutputFolder(const std::filesystem::path& folder);

    void dir_inChange();
    void dir_outChange();
    void btn_tgaClick();
    void btn_bmpClick();
    void btn_compressClick();
    void AlignSpeedButton5Click();
    void AlignSpeedButton3Click();

    // True while a job runs.
    bool Running() const { return running_; }

    // Closing the window while a job runs stops the job as "Abortar" does; the window closes
    // once the job has stopped.
    void reject() override;

private:
    void RunJob(const std::function<void()>& job);
    void drive_inChange();
    void drive_outChange();

    UiPort& ui_;
    QFileSystemModel* folders_;
    bool running_ = false;
    bool closeAfterJob_ = false;
};

} // namespace txdv::editor
