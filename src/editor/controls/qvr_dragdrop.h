#pragma once
// TQVR_dragdrop: makes its owner widget accept files dragged from the desktop and reports the
// dropped files. The main window owns one and opens, imports or converts what is dropped.
#include <filesystem>
#include <functional>
#include <vector>

#include <QObject>
#include <QPoint>
#include <QPointer>

class QWidget;

namespace txdv::editor {

// numitems counts every dropped item; list holds the names of the existing files among them,
// in drop order.
using tfilesdropped = std::function<void(int numitems, const std::vector<std::filesystem::path>& list)>;

class TQVR_dragdrop : public QObject {
public:
    // Watches owner's drag and drop events until this object goes. Raises std::invalid_argument
    // without an owner.
    explicit TQVR_dragdrop(QWidget* owner);
    ~TQVR_dragdrop() override;

    bool active() const { return active_; }
    // While false the owner refuses drops and nothing is reported.
    void SetActive(bool active);

    tfilesdropped onfilesdropped;

    // The files of the last drop, and where it landed (owner coordinates).
    const std::vector<std::filesystem::path>& Files() const { return files_; }
    QPoint DropPoint() const { return dropPoint_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> owner_;
    bool ownerAcceptedDrops_ = false;
    bool active_ = false;
    std::vector<std::filesystem::path> files_;
    QPoint dropPoint_;
};

} // namespace txdv::editor
