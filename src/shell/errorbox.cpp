#include "errorbox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace shell {

namespace {

ErrorBoxFunction &Replacement()
{
    static ErrorBoxFunction function;
    return function;
}

ErrorBoxFunction &InformationReplacement()
{
    static ErrorBoxFunction function;
    return function;
}

void ShowMessageBox(QMessageBox::Icon icon, const QString &caption, const QString &text)
{
    QPointer<QWidget> previous = QApplication::activeWindow();
    QMessageBox box(icon, caption, text, QMessageBox::Ok, previous.data());
    // Engine texts may contain markup characters; they are shown as they are.
    box.setTextFormat(Qt::PlainText);
    // The text can be selected and copied (Ctrl+A, Ctrl+C), to be searched for or passed on:
    // a message names a file and a reason, which the user may need word for word.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    if (previous) {
        previous->raise();
        previous->activateWindow();
    }
}

} // namespace

void ShowErrorBox(const QString &caption, const QString &text)
{
    if (const ErrorBoxFunction &replacement = Replacement())
        replacement(caption, text);
    else
        ShowMessageBox(QMessageBox::Critical, caption, text);
}

ErrorBoxFunction SetErrorBoxFunction(ErrorBoxFunction function)
{
    return std::exchange(Replacement(), std::move(function));
}

void ShowInformationBox(const QString &caption, const QString &text)
{
    if (const ErrorBoxFunction &replacement = InformationReplacement())
        replacement(caption, text);
    else
        ShowMessageBox(QMessageBox::Information, caption, text);
}

ErrorBoxFunction SetInformationBoxFunction(ErrorBoxFunction function)
{
    return std::exchange(InformationReplacement(), std::move(function));
}

} // namespace shell
