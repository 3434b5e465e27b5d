#include "waitbox.h"

#include "controls/form.h" // before application.h, which needs TForm complete
#include "shell/application.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <thread>

namespace shell {

WaitBox::~WaitBox()
{
    delete box_.data();
}

void WaitBox::Begin(const QString &text)
{
    Q_ASSERT(engines::OnUiThread()); // the hook of the UI thread's engine calls
    delete box_.data();
    stopped_ = false;
    unattended_ = {};
    previous_ = QApplication::activeWindow();
    auto *box = new QMessageBox(QMessageBox::Information,
                                Application ? Application->Title() : QString(), text,
                                QMessageBox::NoButton, previous_.data());
    box->setObjectName(QStringLiteral("WaitBox"));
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

void WaitBox::Retell(const QString &text)
{
    Q_ASSERT(engines::OnUiThread()); // the hook of the UI thread's engine calls
    if (box_ && box_->text() != text)
        box_->setText(text);
}

bool WaitBox::Pause(int ms)
{
    Q_ASSERT(engines::OnUiThread()); // the hook of the UI thread's engine calls
    if (stopped_ || !box_)
        return false;
    const auto start = std::chrono::steady_clock::now();
    QEventLoop loop;
    bool ran = false;
    // Queued after what is pending now: the loop handles that, then ends (or the box does).
    QTimer::singleShot(ms, &loop, [&] {
        ran = true;
        loop.quit();
    });
    const QMetaObject::Connection ended = QObject::connect(box_.data(), &QDialog::finished, &loop,
                                                           &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(ended);
    if (!ran && !stopped_) {
        // The loop did not run: the program is quitting (a write on the way out). Nobody can
        // answer the box now, so the wait ends as an unattended one would, after the timeout.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        unattended_ += std::chrono::steady_clock::now() - start;
        if (unattended_ >= UnattendedTimeout)
            return false;
    }
    return !stopped_ && box_;
}

void WaitBox::End()
{
    Q_ASSERT(engines::OnUiThread()); // the hook of the UI thread's engine calls
    delete box_.data();
    if (previous_) {
        previous_->raise();
        previous_->activateWindow();
    }
    previous_ = nullptr;
}

} // namespace shell
