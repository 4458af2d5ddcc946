#pragma once
// TQVR_CaptionEdit: a TQVR_edit with a caption inside its left edge and, optionally, an options
// button at its right edge that drops down a list of predefined values. The texture properties
// dialog uses three of them.
#include <QRect>
#include <QString>
#include <QStringList>

#include "editor/controls/qvr_edit.h"

class QLabel;
class QMenu;

namespace txdv::editor {

class TAlignSpeedButton;

// Where the parts of a caption edit go, in client coordinates.
struct CaptionEditLayout {
    QRect CaptionBevel;
    QRect Label;
    QRect Separator;
    QRect Button;
    // The text area: left, top, right and bottom, the right and bottom exclusive.
    int TextLeft = 0, TextTop = 0, TextRight = 0, TextBottom = 0;
};
// captionWidth is the caption's measured text width; fixedCaptionSize -1 means automatic.
CaptionEditLayout LayOutCaptionEdit(int clientWidth, int clientHeight, bool hasCaption, int captionWidth,
                                    int fixedCaptionSize, bool options);

class TQVR_CaptionEdit : public TQVR_edit {
public:
    explicit TQVR_CaptionEdit(QWidget* parent = nullptr);

    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    int FixedCaptionSize() const { return fixedCaptionSize_; }
    void SetFixedCaptionSize(int size);
    bool Options() const { return options_; }
    void SetOptions(bool options);
    QStringList OptionsList() const { return optionsList_; }
    void SetOptionsList(const QStringList& lines) { optionsList_ = lines; }

    // With the edit enabled and OnButtonClick assigned, the options button calls only this.
    TNotifyEvent OnButtonClick;

    // The handler of the options button and of every options menu item.
    void btnclick(QObject* sender);

    // The parts, for the windows that place things beside them.
    QLabel* CaptionLabel() const { return label_; }
    TAlignSpeedButton* OptionsButton() const { return button_; }
    QMenu* OptionsMenu() const { return menu_; }
    CaptionEditLayout Layout() const { return layout_; }

protected:
    void UpdateTextArea() override;

private:
    QString caption_;
    int fixedCaptionSize_ = -1;
    bool options_ = false;
    QStringList optionsList_;
    QWidget* captionBevel_ = nullptr;
    QLabel* label_ = nullptr;
    QWidget* separator_ = nullptr;
    TAlignSpeedButton* button_ = nullptr;
    QMenu* menu_ = nullptr;
    CaptionEditLayout layout_;
};

} // namespace txdv::editor
