#pragma once
// Twnd_txdproperties: the texture properties dialog. One instance, made at start-up and used for
// every texture. Its reactions (compressed, DXT5 and alpha boxes, the "Max" button) are the
// core's, run on the values the controls hold.
#include <QDialog>

#include "editor/core/editing/texture_editing.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QToolButton;

namespace txdv::editor {

class TQVR_CaptionEdit;
class Tcheckbox_32;

// Modal results of the dialog's buttons.
inline constexpr int PropertiesOkResult = 1;
inline constexpr int PropertiesCancelResult = 2;

class Twnd_txdproperties : public QDialog {
public:
    explicit Twnd_txdproperties(QWidget* parent = nullptr);

    // Fills the dialog from values (none of its reactions run), shows it modal and, on "Ok",
    // reads the values back. True on "Ok".
    bool Execute(TxdPropertiesValues& values);
    void Fill(const TxdPropertiesValues& values);
    TxdPropertiesValues Values() const;

    TQVR_CaptionEdit* nameedit;
    TQVR_CaptionEdit* alphaedit;
    TQVR_CaptionEdit* mipmapsedit;
    QToolButton* lblmipmapslbl;  // "Max %d"; the maximum is its tag
    QCheckBox* alphabox;
    Tcheckbox_32* btn_compressed;
    QComboBox* compressiontype;
    QCheckBox* chk_dxt5;
    QListWidget* CheckListBox1;
    QLabel* icon;
    QPushButton* btn_openimg;
    QPushButton* btn_imgactions;

    void btn_compressedClick();
    void alphaboxClick();
    void lblmipmapslblClick();
    void btn_openimgClick();
    void btn_imgactionsClick();

protected:
    // FormShow: the icon for the current compression.
    void showEvent(QShowEvent* event) override;
    // Escape clicks "Cancelar".
    void reject() override;

private:
    void DrawIcon();
    void ShowCompression(const TxdPropertiesValues& values);
    int maxMipmaps_ = 1;
    TxdPropertiesValues filled_;
};

} // namespace txdv::editor
