/*
 * Shows the editor state's textures in a Qt item view. The model reports one row per texture, from
 * ImageCount, and holds no drawing data of its own. For each row, the delegate gets the entry's
 * layout from LayoutTxdListItem, takes the thumbnail from the cache at the laid-out size, and
 * paints with PaintTxdListItem. Both read EditorState by reference, so Reset must be called after
 * the textures change for the view to pick up the new count.
 */
#include "editor/gui/txd_list_view.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <qdrawutil.h>

#include "editor/gui/bitmap_image.h"
#include "editor/gui/qt_ui_port.h"

namespace txdv::editor {

namespace {

// The QRect is built from the corner plus width and height, rather than from the far edges.
QRect ToQRect(const ListRect& r) { return QRect(r.Left, r.Top, r.Width(), r.Height()); }

QColor Colour(ListColour colour, const QPalette& palette) {
    switch (colour) {
    case ListColour::ButtonFace: return palette.color(QPalette::Button);
    case ListColour::Highlight: return palette.color(QPalette::Highlight);
    case ListColour::ButtonText: return palette.color(QPalette::ButtonText);
    case ListColour::HighlightText: return palette.color(QPalette::HighlightedText);
    case ListColour::Red: return QColor(255, 0, 0);
    }
    // This is reached only for a value no case names, which falls back to the text colour.
    return palette.color(QPalette::ButtonText);
}

void DrawTexts(QPainter& painter, const std::vector<ListText>& lines, const QPalette& palette) {
    const QFontMetrics metrics = painter.fontMetrics();
    for (const ListText& line : lines) {
        // When Right lies left of X, the width clamps to 0 and elision leaves nothing to draw.
        const int width = std::max(line.Right - line.X, 0);
        painter.setPen(Colour(line.Colour, palette));
        // Each line is one font height tall from its Y and is cut off with an ellipsis to fit its
        // width.
        painter.drawText(QRect(line.X, line.Y, width, metrics.height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                         metrics.elidedText(ToQString(line.Text), Qt::ElideRight, width));
    }
}

} // namespace

int TxdListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : state_.ImageCount; }

QVariant TxdListModel::data(const QModelIndex& index, int role) const {
    // The row is checked against ImageCount as well, and an empty texture slot yields an empty
    // QVariant.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= state_.ImageCount) return {};
    const auto& texture = state_.Images[index.row()];
    return texture ? QVariant(ToQString(texture->Name)) : QVariant();
}

void TxdListModel::Reset() {
    // A begin and an end with nothing between them make the view query rowCount again and repaint
    // every entry.
    beginResetModel();
    endResetModel();
}

void PaintTxdListItem(QPainter& painter, const TxdListItemDrawing& d, const QImage& thumbnail, const QPalette& palette,
                      const QFont& font) {
    const QRect fill = ToQRect(d.Fill);
    const QColor background = Colour(d.Background, palette);
    painter.fillRect(fill, background);
    // Sunken picks the pressed panel edge over the raised one.
    qDrawWinPanel(&painter, fill, palette, d.Sunken);

    painter.setFont(font);
    DrawTexts(painter, d.Lines, palette);

    // The frame's outline in the pen's black, its inside in the background, as a filled rectangle.
    const QRect frame = ToQRect(d.Frame);
    painter.fillRect(frame, background);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    // drawRect draws one pixel wider and taller than its rectangle, so shrinking it by one keeps
    // the outline inside the frame.
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
    if (!thumbnail.isNull()) painter.drawImage(ToQRect(d.Thumbnail), thumbnail);

    QFont bold = font;
    bold.setBold(true);
    painter.setFont(bold);
    DrawTexts(painter, d.BoldLines, palette);
}

void TxdListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Only Busy equal to 1 skips drawing; any other value draws.
    if (state_.Busy == 1) return;
    try {
        const int row = index.row();
        if (row < 0 || row >= state_.ImageCount || !state_.Images[row]) return;
        const Ttxdimagepack& texture = *state_.Images[row];
        const QRect r = option.rect;
        const bool selected = (option.state & QStyle::State_Selected) != 0;
        const bool focused = (option.state & QStyle::State_HasFocus) != 0;
        const QFontMetrics metrics(option.font);
        const TxdListItemDrawing d =
            LayoutTxdListItem(texture, {r.left(), r.top(), r.right() + 1, r.bottom() + 1}, selected, focused,
                              largePreview_, metrics.height());
        const Bitmap& thumbnail =
            thumbnails_.Get(texture, d.ThumbnailView, d.Thumbnail.Width(), d.Thumbnail.Height());
        // Saving and restoring the painter undoes the clip, pen and font changes on every exit,
        // including an exception.
        struct Saved {
            QPainter* p;
            explicit Saved(QPainter* painter) : p(painter) { p->save(); }
            ~Saved() { p->restore(); }
        } saved(painter);
        painter->setClipRect(r);
        PaintTxdListItem(*painter, d, WrapRgb32(thumbnail), option.palette, option.font);
        if (d.FocusRect) {
            QStyleOptionFocusRect focus;
            focus.rect = r;
            focus.state = option.state;
            focus.backgroundColor = option.palette.color(QPalette::Highlight);
            const QWidget* widget = option.widget;
            (widget != nullptr ? widget->style() : QApplication::style())
                ->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
        }
    } catch (...) {
        // A paint handler never raises: the entry stays as far as it was drawn.
    }
}

// Every row has the same height, which follows the large-preview setting.
QSize TxdListDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // The list stretches its entries to its own width; they need no more than its minimum.
    return {TxdListMinimumWidth, ItemHeight()};
}

} // namespace txdv::editor
