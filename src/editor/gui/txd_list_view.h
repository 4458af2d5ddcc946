#pragma once
// TxdList: the main window's owner-drawn texture list. The model only counts the open
// dictionary's textures; the delegate paints each entry from LayoutTxdListItem and takes its
// thumbnail from a cache, so scrolling never renders a picture twice.
#include <QAbstractListModel>
#include <QImage>
#include <QStyledItemDelegate>

#include "editor/core/window/editor_state.h"
#include "editor/core/window/txd_list_item.h"

class QPalette;

namespace txdv::editor {

class TxdListModel : public QAbstractListModel {
public:
    explicit TxdListModel(const EditorState& state, QObject* parent = nullptr) : QAbstractListModel(parent), state_(state) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // The texture's name, for accessibility and tests; the drawing takes everything from the texture.
    QVariant data(const QModelIndex& index, int role) const override;
    // The textures were replaced, added or removed.
    void Reset();

private:
    const EditorState& state_;
};

class TxdListDelegate : public QStyledItemDelegate {
public:
    explicit TxdListDelegate(const EditorState& state, QObject* parent = nullptr)
        : QStyledItemDelegate(parent), state_(state) {}

    bool LargePreview() const { return largePreview_; }
    void SetLargePreview(bool large) { largePreview_ = large; }
    int ItemHeight() const { return TxdListItemHeightFor(largePreview_); }
    ThumbnailCache& Thumbnails() const { return thumbnails_; }

    // Draws nothing while the textures are being read, written or rearranged; an error while
    // drawing leaves the entry as far as it got.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const EditorState& state_;
    bool largePreview_ = false;
    mutable ThumbnailCache thumbnails_;
};

// Paints one entry as it is laid out, with its thumbnail (already at the thumbnail's size).
void PaintTxdListItem(QPainter& painter, const TxdListItemDrawing& drawing, const QImage& thumbnail,
                      const QPalette& palette, const QFont& font);

} // namespace txdv::editor
