// The windows of an assistant page's items, drawn as the assistant draws them: owner-drawn
// buttons in their colour schemes, a borderless edit inside the frame the page paints, a check
// box with its own box and mark, and a framed picture that can be clicked. Each is the item's
// control while the page runs. GUI thread only.
#pragma once

#include <QCheckBox>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "crashreport/delivery/assistant/nv_items.h"

class QPainter;

namespace txdv::vel {

// The page's fonts: "Tahoma" 11 px, "Arial" 15 px and "Arial" 15 px bold (fontconfig gives the
// nearest fonts it has).
QFont NVFont(TNVFont font);

// The page's colours, from the application's palette.
struct TNVColors {
    QColor Face;        // button face
    QColor Light;       // the light tint: white minus the inverted half of the face
    QColor Background;  // the page: slightly lighter than the face
    QColor Shadow;      // button shadow
    QColor DarkShadow;
    QColor Window;      // the edits' ground
    QColor WindowText;
};
TNVColors NVColors();

// Text with a one-pixel halo of another colour around it.
void DrawHaloText(QPainter& p, const QRect& rect, int flags, const QString& text, const QColor& color,
                  const QColor& halo);

QString ToQString(const WideString& s);
WideString FromQString(const QString& s);

// What the page hears from its items.
class INVItemEvents {
public:
    virtual ~INVItemEvents() = default;
    virtual void ItemClicked(TNVItem& item) = 0;
    virtual void EditChanged(TNVEdit& edit) = 0;
    virtual void EditFocusChanged() = 0;
};

// The colour scheme of an owner-drawn button: its frame colour and the step of its gradient.
struct TNVButtonScheme {
    QColor Frame;
    QColor Step;
};
TNVButtonScheme NVButtonScheme(const WideString& buttonName);

class TNVButtonWidget final : public QPushButton, public INVItemControl {
public:
    TNVButtonWidget(TNVButton& item, INVItemEvents& events, QWidget* parent);
    void SetControlEnabled(bool enabled) override { setEnabled(enabled); }
    void TakeFocus() override { setFocus(Qt::OtherFocusReason); }
    void Refresh() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TNVButton& Item;
};

class TNVLabelWidget final : public QLabel, public INVItemControl {
public:
    TNVLabelWidget(TNVLabel& item, QWidget* parent);
    void SetControlEnabled(bool enabled) override { setEnabled(enabled); }
    void Refresh() override;

private:
    TNVLabel& Item;
};

// An edit of one line, or of several (then Enter breaks the line and Tab leaves it).
class TNVEditControl final : public INVItemControl {
public:
    TNVEditControl(TNVEdit& item, INVItemEvents& events, QWidget* parent);
    QWidget* Widget() const { return Line ? static_cast<QWidget*>(Line) : static_cast<QWidget*>(Multi); }
    void SetControlEnabled(bool enabled) override { Widget()->setEnabled(enabled); }
    void TakeFocus() override;
    WideString EditText() const override;
    void SetEditText(const WideString& text) override;
    void Refresh() override;

private:
    TNVEdit& Item;
    QLineEdit* Line = nullptr;
    QPlainTextEdit* Multi = nullptr;
};

class TNVCheckWidget final : public QCheckBox, public INVItemControl {
public:
    TNVCheckWidget(TNVCheckBox& item, INVItemEvents& events, QWidget* parent);
    void SetControlEnabled(bool enabled) override { setEnabled(enabled); }
    void TakeFocus() override { setFocus(Qt::OtherFocusReason); }
    void Refresh() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    TNVCheckBox& Item;
};

class TNVImageWidget final : public QWidget, public INVItemControl {
public:
    TNVImageWidget(TNVImage& item, INVItemEvents& events, QWidget* parent);
    void SetControlEnabled(bool enabled) override;
    void Refresh() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TNVImage& Item;
    INVItemEvents& Events;
    QImage Picture;
    bool Pressed = false;
};

} // namespace txdv::vel
