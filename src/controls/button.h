#pragma once

#include "control.h"
#include "core/notifyevent.h"

class QPushButton;

// An ordinary push button: neither the default nor the cancel button, so Enter and Esc do not
// press it. OnClick runs through the application's default reporting.
class TButton : public TControl {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)

public:
    explicit TButton(TComponent *owner);

    QString Caption() const;
    void SetCaption(const QString &caption);

    // Presses the button as a click does.
    void Click();

    TNotifyEvent OnClick;

    void BindEvent(const QString &eventName, QObject *target, const QMetaMethod &method) override;

private:
    QPushButton *button_;
};
