/*
 * Lets a window take files dropped on it, watching its drag and drop events through an event
 * filter. While active_, drags carrying URLs are accepted. A drop collects the local regular files
 * into files_, records where it landed, and passes them to onfilesdropped through InvokeHandler.
 * The owner's own acceptDrops setting is saved at construction and restored on destruction.
 */
#include "editor/controls/qvr_dragdrop.h"

#include <stdexcept>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "editor/controls/control_events.h"

namespace txdv::editor {

TQVR_dragdrop::TQVR_dragdrop(QWidget* owner) : QObject(owner), owner_(owner) {
    if (owner == nullptr) throw std::invalid_argument("TQVR_dragdrop needs an owner window");
    ownerAcceptedDrops_ = owner->acceptDrops();
    owner->installEventFilter(this);
    SetActive(active_);
}

TQVR_dragdrop::~TQVR_dragdrop() {
    if (owner_) {
        owner_->removeEventFilter(this);
        owner_->setAcceptDrops(ownerAcceptedDrops_);
    }
}

void TQVR_dragdrop::SetActive(bool active) {
    active_ = active;
    // Drops stay enabled while inactive if the owner accepted them before.
    if (owner_) owner_->setAcceptDrops(active || ownerAcceptedDrops_);
}

bool TQVR_dragdrop::eventFilter(QObject* watched, QEvent* event) {
    // Returning false lets every other event reach the owner as usual.
    if (watched != owner_) return false;
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        if (!active_ || !drag->mimeData()->hasUrls()) return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (!active_ || !drop->mimeData()->hasUrls()) return false;
        drop->acceptProposedAction();
        files_.clear();
        dropPoint_ = drop->position().toPoint();
        const QList<QUrl> urls = drop->mimeData()->urls();
        for (const QUrl& url : urls) {
            // Folders, vanished files and anything that is not a local file are passed over.
            if (!url.isLocalFile()) continue;
            const QString name = url.toLocalFile();
            if (!QFileInfo(name).isFile()) continue;
            // encodeName gives the name in the file system's 8-bit encoding, and the path is built
            // from those bytes.
            const QByteArray bytes = QFile::encodeName(name);
            files_.emplace_back(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        }
        if (!files_.empty() && onfilesdropped) {
            // A copy: the handler may run a nested event loop that takes the next drop.
            const std::vector<std::filesystem::path> list = files_;
            // count is the number of URLs dropped, not of files kept: a folder and one file give
            // count 2 and a list of one.
            const int count = static_cast<int>(urls.size());
            InvokeHandler([&] { onfilesdropped(count, list); });
        }
        // A drop carrying URLs is consumed even when no file was kept.
        return true;
    }
    default:
        return false;
    }
}

} // namespace txdv::editor
