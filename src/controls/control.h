#pragma once

#include "core/component.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

// A visual component: a component that owns one Qt widget placed on its form's client area.
// Left/Top/Width/Height are the stored bounds in pixels of the client area; TabOrder is the
// position in the form's tab order (the form applies it after loading).
class TControl : public TComponent {
    Q_OBJECT
    Q_PROPERTY(int Left READ Left WRITE SetLeft)
    Q_PROPERTY(int Top READ Top WRITE SetTop)
    Q_PROPERTY(int Width READ Width WRITE SetWidth)
    Q_PROPERTY(int Height READ Height WRITE SetHeight)
    Q_PROPERTY(int TabOrder READ TabOrder WRITE SetTabOrder)

public:
    explicit TControl(TComponent *owner);
    ~TControl() override;

    QWidget *Widget() const { return widget_.data(); }

    int Left() const { return bounds_.x(); }
    int Top() const { return bounds_.y(); }
    int Width() const { return bounds_.width(); }
    int Height() const { return bounds_.height(); }
    QRect BoundsRect() const { return bounds_; }
    void SetLeft(int v) { SetBounds(v, Top(), Width(), Height()); }
    void SetTop(int v) { SetBounds(Left(), v, Width(), Height()); }
    void SetWidth(int v) { SetBounds(Left(), Top(), v, Height()); }
    void SetHeight(int v) { SetBounds(Left(), Top(), Width(), v); }
    void SetBounds(int left, int top, int width, int height);

    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int order) { tabOrder_ = order; }

    // Places the widget on a parent (the form's client area).
    void SetParentWidget(QWidget *parent);

    // From stored settings: a control inside a form is placed on the form's client area,
    // one inside another control on that control's widget.
    void SetParentComponent(TComponent *parent) override;

protected:
    // Takes ownership of the control's widget (not null); called once by the subclass
    // constructor.
    void SetWidget(QWidget *widget);

private:
    QPointer<QWidget> widget_;
    QRect bounds_;
    int tabOrder_ = -1;
};
