#pragma once
// Twnd_templates: the image templates as thumbnails in columns, to insert one or to manage them
// (delete, rename).
#include <filesystem>
#include <optional>
#include <string>

#include <QDialog>

#include "editor/core/window/templates_dialog.h"
#include "editor/core/window/ui_port.h"

class QListWidget;

namespace txdv::editor {

class TMarlobtn;

class Twnd_templates : public QDialog {
public:
    explicit Twnd_templates(QWidget* parent = nullptr);

    void SetUi(UiPort& ui) { ui_ = &ui; }
    // The folder the templates live in (TemplatesFolder() unless a test says otherwise).
    void SetFolder(std::filesystem::path folder) { folder_ = std::move(folder); }
    const std::filesystem::path& Folder() const { return folder_; }

    // Insert mode ("Insertar" shown, "Ok" hidden): the chosen template's file when the user
    // inserted one.
    std::optional<std::filesystem::path> ExecuteInsert();
    // Managing only ("Ok" shown, "Insertar" hidden).
    void ExecuteEdit();
    void SetMode(TemplatesMode mode);

    QListWidget* ListBox1;
    TMarlobtn* btn_delete;
    TMarlobtn* btn_rename;
    TMarlobtn* btn_insert;
    TMarlobtn* btn_ok;

    // The list's columns as the last resize set them (0: one plain column).
    int Columns() const { return columns_; }
    // The file name of the selected line; empty without one.
    std::string SelectedName() const;

    void FormShow();
    void btn_insertClick();
    void btn_okClick();
    void btn_deleteClick();
    void btn_renameClick();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // FormResize: columns := list width div item height.
    void FormResize();

    UiPort* ui_ = nullptr;
    std::filesystem::path folder_;
    int columns_ = 2;
};

} // namespace txdv::editor
