/*
 * A batch converter dialog. Two drive boxes and two folder trees over one shared QFileSystemModel
 * pick the input and output folders. Picking a folder writes its path into Convert, and picking
 * the input folder also has the core fill Convert.files_in, which the middle list shows. The
 * buttons run the core's batch jobs on Convert through RunJob, one at a time. Closing during a job
 * asks the job to abort and defers the close until the job returns.
 */
#include "editor/gui/wnd_convert.h"

#include <exception>

#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QListWidget>
#include <QStorageInfo>
#include <QTreeView>

#include "editor/controls/marlobtn.h"
#include "editor/gui/qt_ui_port.h"

namespace txdv::editor {
namespace {

// The roots of the mounted volumes a user keeps files on (the kernel's own file systems left out),
// and the one of the current folder in any case.
QStringList VolumeRoots() {
    QStringList roots;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady()) continue;
        const QString root = volume.rootPath();
        bool system = false;
        for (const char* prefix : {"/proc", "/sys", "/dev", "/run"})
            system |= root == QLatin1String(prefix) || root.startsWith(QLatin1String(prefix) + u'/');
        if (!system) roots << root;
    }
    // The current folder's volume is added even if the filter above dropped it, so the start-up
    // picks always find it in the boxes.
    roots << QStorageInfo(QDir::currentPath()).rootPath();
    roots.removeDuplicates();
    roots.sort();
    return roots;
}

QTreeView* FolderList(QFileSystemModel* folders, QWidget* parent) {
    auto* tree = new QTreeView(parent);
    tree->setModel(folders);
    // Only the name column shows; the model's other columns are hidden.
    for (int column = 1; column < folders->columnCount(); ++column) tree->hideColumn(column);
    tree->setHeaderHidden(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return tree;
}

TMarlobtn* JobButton(const char* caption, QWidget* parent) {
    auto* button = new TMarlobtn(parent);
    button->SetCaption(QString::fromUtf8(caption));
    button->setFixedHeight(23);
    button->setMinimumWidth(120);
    return button;
}

// Roots the folder list at the drive's volume and picks the volume's root folder.
void ApplyDrive(QComboBox* drive, QTreeView* folders, QFileSystemModel* model) {
    // The box's text is a volume root path, from VolumeRoots or from PickFolder.
    const QModelIndex root = model->index(drive->currentText());
    folders->setRootIndex(root);
    // Setting the current index fires the tree's currentChanged, so picking a drive also updates
    // the folder in Convert.
    folders->setCurrentIndex(root);
}

// Shows folder in the list under the drive that holds it.
void PickFolder(QComboBox* drive, QTreeView* folders, QFileSystemModel* model, const QString& folder) {
    const QString volume = QStorageInfo(folder).rootPath();
    // A volume missing from the box, such as one the filter dropped, is added to it.
    if (drive->findText(volume) < 0) drive->addItem(volume);
    {
        // Blocking the box's signals stops ApplyDrive from re-rooting the tree and picking the
        // volume's root, which would replace the folder picked below.
        const QSignalBlocker quiet(drive);
        drive->setCurrentText(volume);
    }
    folders->setRootIndex(model->index(volume));
    const QModelIndex index = model->index(folder);
    folders->setCurrentIndex(index);
    folders->scrollTo(index);
}

} // namespace

// The main-window callback is stored in Convert, for the core's jobs to use.
Twnd_convert::Twnd_convert(UiPort& ui, std::function<void(bool)> showMainWindow, QWidget* parent)
    : QDialog(parent), ui_(ui) {
    setWindowTitle(QStringLiteral("Convertidor de Lote"));
    setSizeGripEnabled(true);
    resize(680, 420);
    Convert.ShowMainWindow = std::move(showMainWindow);

    folders_ = new QFileSystemModel(this);
    // The trees list folders and drives only, never files.
    folders_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    // The model watches from the file system root, so an index can be made for a folder on any
    // volume.
    folders_->setRootPath(QDir::rootPath());

    const QStringList volumes = VolumeRoots();
    drive_in = new QComboBox(this);
    drive_in->addItems(volumes);
    drive_out = new QComboBox(this);
    drive_out->addItems(volumes);
    dir_in = FolderList(folders_, this);
    dir_out = FolderList(folders_, this);
    files_in = new QListWidget(this);
    files_in->setSelectionMode(QAbstractItemView::NoSelection);

    btn_tga = JobButton("Extraer Todo TGA's", this);
    btn_bmp = JobButton("Extraer Todo BMP's", this);
    btn_compress = JobButton("Comprimir DXT", this);
    AlignSpeedButton5 = JobButton("Descomprimir", this);
    AlignSpeedButton3 = JobButton("Abortar", this);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    // The four job buttons go on the left, and the abort button stands apart at the right, after
    // the stretch.
    for (TMarlobtn* b : {btn_tga, btn_bmp, btn_compress, AlignSpeedButton5}) buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(AlignSpeedButton3);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->setSpacing(4);
    grid->addWidget(drive_in, 0, 0);
    grid->addWidget(dir_in, 1, 0);
    // The file list spans both rows of the middle column.
    grid->addWidget(files_in, 0, 1, 2, 1);
    grid->addWidget(drive_out, 0, 2);
    grid->addWidget(dir_out, 1, 2);
    grid->addLayout(buttons, 2, 0, 1, 3);
    files_in->setMinimumWidth(150);
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 2);

    connect(drive_in, &QComboBox::currentTextChanged, this, [this] { drive_inChange(); });
    connect(drive_out, &QComboBox::currentTextChanged, this, [this] { drive_outChange(); });
    connect(dir_in->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { dir_inChange(); });
    connect(dir_out->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { dir_outChange(); });
    btn_tga->OnClick = [this](QObject*) { btn_tgaClick(); };
    btn_bmp->OnClick = [this](QObject*) { btn_bmpClick(); };
    btn_compress->OnClick = [this](QObject*) { btn_compressClick(); };
    AlignSpeedButton5->OnClick = [this](QObject*) { AlignSpeedButton5Click(); };
    AlignSpeedButton3->OnClick = [this](QObject*) { AlignSpeedButton3Click(); };

    // The signals are connected before these picks, so the handlers run and fill the folders and
    // the file list in Convert at start-up.
    const QString here = QDir::currentPath();
    PickFolder(drive_in, dir_in, folders_, here);
    PickFolder(drive_out, dir_out, folders_, here);
}

void Twnd_convert::SetInputFolder(const std::filesystem::path& folder) {
    PickFolder(drive_in, dir_in, folders_, ToQString(folder));
}

void Twnd_convert::SetOutputFolder(const std::filesystem::path& folder) {
    PickFolder(drive_out, dir_out, folders_, ToQString(folder));
}

void Twnd_convert::drive_inChange() { ApplyDrive(drive_in, dir_in, folders_); }

void Twnd_convert::drive_outChange() { ApplyDrive(drive_out, dir_out, folders_); }

void Twnd_convert::dir_inChange() {
    // An invalid current index gives an empty file path, and so an empty folder.
    Convert.InputFolder = ToPath(folders_->filePath(dir_in->currentIndex()));
    files_in->clear();
    try {
        editor::dir_inChange(Convert, &ui_);
    } catch (const std::exception& e) {
        ui_.ShowMessage(e.what());
    }
    // The list is filled from Convert.files_in even after an error, with whatever the core left in
    // it.
    for (const std::string& name : Convert.files_in) files_in->addItem(ToQString(name));
}

void Twnd_convert::dir_outChange() { Convert.OutputFolder = ToPath(folders_->filePath(dir_out->currentIndex())); }

void Twnd_convert::RunJob(const std::function<void()>& job) {
    // This guard stops a second job from starting while one runs, for example from a click handled
    // while the job processes events.
    if (running_) return;
    running_ = true;
    TMarlobtn* const jobs[] = {btn_tga, btn_bmp, btn_compress, AlignSpeedButton5};
    for (TMarlobtn* b : jobs) b->SetEnabled(false);
    try {
        job();
    } catch (const std::exception& e) {
        ui_.ShowMessage(e.what());
    }
    // The buttons come back on after a failed job too, because its exception is caught above.
    for (TMarlobtn* b : jobs) b->SetEnabled(true);
    running_ = false;
    // A close asked for during the job by reject happens here, once the job has returned.
    if (closeAfterJob_) {
        closeAfterJob_ = false;
        QDialog::reject();
    }
}

void Twnd_convert::btn_tgaClick() {
    RunJob([this] { editor::btn_tgaClick(Convert, ui_); });
}

void Twnd_convert::btn_bmpClick() {
    RunJob([this] { editor::btn_bmpClick(Convert, ui_); });
}

void Twnd_convert::btn_compressClick() {
    RunJob([this] { editor::btn_compressClick(Convert, ui_); });
}

void Twnd_convert::AlignSpeedButton5Click() {
    RunJob([this] { editor::AlignSpeedButton5Click(Convert, ui_); });
}

// Abort does not go through RunJob, so it can be used while a job runs.
void Twnd_convert::AlignSpeedButton3Click() { editor::AlignSpeedButton3Click(Convert); }

// Escape and the window's close button both arrive here.
void Twnd_convert::reject() {
    if (!running_) {
        QDialog::reject();
        return;
    }
    AlignSpeedButton3Click();
    // The flag makes the running RunJob close the dialog once the aborted job returns.
    closeAfterJob_ = true;
}

} // namespace txdv::editor
