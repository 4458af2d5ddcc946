#pragma once
// txdview: the preview picture, at its own size or stretched to the size the zoom gives it. Only
// the part on the screen is drawn, so a picture zoomed to thousands of pixels costs no more than
// the window it shows in.
#include <QImage>
#include <QWidget>

namespace txdv::editor {

class TPreviewImage : public QWidget {
public:
    using QWidget::QWidget;

    const QImage& Picture() const { return picture_; }
    void SetPicture(QImage picture);
    bool Stretch() const { return stretch_; }
    void SetStretch(bool stretch);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
    bool stretch_ = false;
};

} // namespace txdv::editor
