#include "editor/gui/preview_image.h"

#include <QPaintEvent>
#include <QPainter>

namespace txdv::editor {

void TPreviewImage::SetPicture(QImage picture) {
    picture_ = std::move(picture);
    update();
}

void TPreviewImage::SetStretch(bool stretch) {
    stretch_ = stretch;
    update();
}

void TPreviewImage::paintEvent(QPaintEvent* event) {
    if (picture_.isNull()) return;
    QPainter painter(this);
    painter.setClipRect(event->rect());
    // Nearest pixels when stretched, as a zoomed texture should look; the clip keeps the work to
    // what is exposed.
    if (stretch_)
        painter.drawImage(rect(), picture_);
    else
        painter.drawImage(0, 0, picture_);
}

} // namespace txdv::editor
