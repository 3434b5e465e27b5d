#pragma once

#include <QApplication>
#include <QMessageBox>

// The program's wait box while it is on the screen, or null.
inline QMessageBox *ShownWaitBox()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == u"WaitBox" && w->isVisible())
            return qobject_cast<QMessageBox *>(w);
    }
    return nullptr;
}
