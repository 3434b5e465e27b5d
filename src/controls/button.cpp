/*
 * Wraps a QPushButton as a control: the widget's clicked signal lands in Click, which runs the
 * bound OnClick handler inside core::Guard.
 */
#include "button.h"

#include "core/reporting.h"

#include <QPushButton>

TButton::TButton(TComponent *owner) : TControl(owner), button_(new QPushButton)
{
    button_->setAutoDefault(false);
    button_->setDefault(false);
    // From here TControl owns the button and its destructor deletes it.
    SetWidget(button_);
    connect(button_, &QPushButton::clicked, this, &TButton::Click);
}

QString TButton::Caption() const
{
    return button_->text();
}

void TButton::SetCaption(const QString &caption)
{
    button_->setText(caption);
}

void TButton::Click()
{
    // With no handler bound, a click does nothing.
    if (!OnClick)
        return;
    core::Guard([this] { OnClick(this); });
}

void TButton::BindEvent(const QString &eventName, QObject *target, const QMetaMethod &method)
{
    if (eventName == u"OnClick")
        OnClick.Bind(target, method);
    else
        TControl::BindEvent(eventName, target, method);
}
