#include "lockwaitbox.h"

#include "controls/form.h" // before application.h, which needs TForm complete
#include "shell/application.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <thread>

namespace shell {

LockWaitBox::~LockWaitBox()
{
    delete box_.data();
}

QString LockWaitBox::Text(const QString &file)
{
    return QStringLiteral("%1 is locked by another program.\nWaiting until the other program releases it...").arg(file);
}

void LockWaitBox::Begin(const QString &file)
{
    delete box_.data();
    stopped_ = false;
    unattendedMs_ = 0;
    previous_ = QApplication::activeWindow();
    auto *box = new QMessageBox(QMessageBox::Information, Application ? Application->Title() : QString(), Text(file),
                                QMessageBox::NoButton, previous_.data());
    box->setObjectName(QStringLiteral("LockWaitBox"));
    box->setTextFormat(Qt::PlainText); // a file name is shown as it is
    QPushButton *stop = box->addButton(StopButtonText(), QMessageBox::RejectRole);
    box->setDefaultButton(stop);
    box->setEscapeButton(stop);
    box->setWindowModality(Qt::ApplicationModal);
    // The button, Esc and the window's close button all end the box: each means "stop".
    QObject::connect(box, &QDialog::finished, box, [this] { stopped_ = true; });
    box_ = box;
    box->show();
}

bool LockWaitBox::Pause(int ms)
{
    if (stopped_ || !box_)
        return false;
    QEventLoop loop;
    bool paused = false;
    QTimer::singleShot(ms, &loop, [&] {
        paused = true;
        loop.quit();
    });
    const QMetaObject::Connection ended = QObject::connect(box_.data(), &QDialog::finished, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(ended);
    if (!paused && !stopped_) {
        // The loop did not run: the program is quitting (a write on the way out). Nobody can
        // answer the box now, so the wait ends as an unattended one would, after the timeout.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        unattendedMs_ += ms;
        if (unattendedMs_ >= UnattendedTimeoutMs)
            return false;
    }
    return !stopped_ && box_;
}

void LockWaitBox::End()
{
    delete box_.data();
    if (previous_) {
        previous_->raise();
        previous_->activateWindow();
    }
    previous_ = nullptr;
}

} // namespace shell
