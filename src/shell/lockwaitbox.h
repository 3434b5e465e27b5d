#pragma once

#include "engines/lockwait.h"

#include <QPointer>
#include <QString>

class QMessageBox;
class QWidget;

namespace shell {

// The program's lock-wait hook: while a statement of the UI thread waits for a file another
// program holds locked, a small application-modal box names the file and offers to stop
// waiting. Between retries the UI thread runs its event loop, so the windows keep painting;
// the box keeps the user's input from them.
class LockWaitBox final : public engines::LockWaitHook {
public:
    LockWaitBox() = default;
    ~LockWaitBox() override;
    LockWaitBox(const LockWaitBox &) = delete;
    LockWaitBox &operator=(const LockWaitBox &) = delete;

    void Begin(const QString &file) override;
    bool Pause(int ms) override;
    void End() override;

    static QString Text(const QString &file);
    static QString StopButtonText() { return QStringLiteral("Stop waiting"); }
    // How long a wait lasts when the event loop no longer runs (the program is quitting).
    static constexpr int UnattendedTimeoutMs = 5000;

private:
    QPointer<QMessageBox> box_; // may go with the window it was shown over
    QPointer<QWidget> previous_;
    bool stopped_ = false;
    int unattendedMs_ = 0;
};

} // namespace shell
