/*
 * Keeps a control's stored bounds and its Qt widget in step: bounds can be set before the widget
 * exists, and they are applied when it arrives, changes size or gets a new parent.
 */
#include "control.h"

#include "form.h"

TControl::TControl(TComponent *owner) : TComponent(owner) {}

TControl::~TControl()
{
    delete widget_.data(); // null when the parent widget already took it down
}

void TControl::SetWidget(QWidget *widget)
{
    Q_ASSERT(widget && !widget_);
    widget_ = widget;
    widget_->setGeometry(bounds_);
}

void TControl::SetBounds(int left, int top, int width, int height)
{
    bounds_ = QRect(left, top, width, height);
    if (widget_)
        widget_->setGeometry(bounds_);
}

void TControl::SetParentWidget(QWidget *parent)
{
    if (!widget_)
        return;
    widget_->setParent(parent);
    widget_->setGeometry(bounds_);
    // Qt hides a widget when its parent changes, so it has to be shown again.
    widget_->show();
}

void TControl::SetParentComponent(TComponent *parent)
{
    if (auto *form = qobject_cast<TForm *>(parent))
        SetParentWidget(form->ClientArea());
    else if (auto *control = qobject_cast<TControl *>(parent); control && control->Widget())
        SetParentWidget(control->Widget());
}
