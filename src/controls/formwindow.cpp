/*
 * Passes each event to the form after QWidget has handled it, and leaves close requests to the
 * form.
 */
#include "formwindow.h"

#include "form.h"

#include <QCloseEvent>

TFormWindow::TFormWindow(TForm *form) : QWidget(nullptr, Qt::Window), form_(form) {}

bool TFormWindow::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    form_->HandleWindowEvent(event);
    return handled;
}

void TFormWindow::closeEvent(QCloseEvent *event)
{
    form_->HandleCloseRequest(event);
}
