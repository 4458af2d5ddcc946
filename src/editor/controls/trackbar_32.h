#pragma once
// TTrackbar_32: the toolkit's track bar with its own painting laid over it: a choice of drawing
// styles, colours for channel, thumb and 3D edges, and an optional glyph drawn as the thumb.
// Value, range, orientation and tick marks are the slider's own.
#include <QColor>
#include <QImage>
#include <QRect>
#include <QSlider>

#include "editor/controls/control_events.h"

class QPainter;

namespace txdv::editor {

enum class T___drawstyle { Normal = 0, Special = 1, Flat = 2, unknown = 3 };

// A rectangle as the track bar reports it: right and bottom exclusive.
struct TrackRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

class TTrackbar_32 : public QSlider {
public:
    explicit TTrackbar_32(QWidget* parent = nullptr);

    T___drawstyle Drawstyle() const { return drawstyle_; }
    void SetDrawstyle(T___drawstyle style);
    QColor Color() const { return color_; }
    void SetColor(const QColor& color);
    // Setting these colours paints the bar anew at once.
    QColor thumbcolor() const { return thumbColor_; }
    void SetThumbcolor(const QColor& color);
    QColor trackcolor() const { return trackColor_; }
    void SetTrackcolor(const QColor& color);
    QColor color_light() const { return colorLight_; }
    void SetColor_light(const QColor& color);
    QColor color_shadow() const { return colorShadow_; }
    void SetColor_shadow(const QColor& color);
    QColor bordercolor() const { return borderColor_; }
    void SetBordercolor(const QColor& color);
    // Drawn into the thumb, stretched, its top-left pixel's colour transparent (not in Normal).
    QImage Glyph() const { return glyph_; }
    void SetGlyph(const QImage& glyph);
    // The Flat style draws a focus rectangle round the bar while it has the focus.
    bool DrawFocusRect() const { return drawFocusRect_; }
    void SetDrawFocusRect(bool draw);
    bool Enableselrange() const { return enableSelRange_; }
    void SetEnableselrange(bool enable);
    // While the thumb is dragged a tool tip shows the position.
    bool Autohint() const { return autohint_; }
    void SetAutohint(bool autohint);

    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseMove;
    TMouseEvent OnMouseUp;

    // The channel as the platform track bar reports it: for a vertical bar in horizontal form
    // (left and right along the bar, top and bottom across it), which the styles' vertical
    // formulas expect.
    TrackRect ChannelRect() const;
    TrackRect ThumbRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void PaintCustom(QPainter& painter);
    void PaintNow();

    T___drawstyle drawstyle_ = T___drawstyle::Normal;
    QColor color_;
    QColor thumbColor_;
    QColor trackColor_;
    QColor colorLight_;
    QColor colorShadow_;
    QColor borderColor_{Qt::black};
    QImage glyph_;
    bool drawFocusRect_ = true;
    bool enableSelRange_ = false;
    bool autohint_ = false;
};

} // namespace txdv::editor
