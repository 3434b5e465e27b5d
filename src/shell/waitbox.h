#pragma once

#include "engines/uiwait.h"

#include <QCoreApplication>
#include <QPointer>
#include <QString>

#include <chrono>

class QMessageBox;
class QWidget;

namespace shell {

// The program's wait hook: while an engine call of the UI thread takes longer than a moment
// (a long statement, a slow server, a file another program holds locked), a small
// application-modal box says what is being waited for and offers to stop waiting. Between
// pieces of the engine's work the UI thread handles its events, so the windows keep painting;
// the box keeps the user's input from them. Before the main window exists (the first open at
// start-up) the box stands alone.
class WaitBox final : public engines::WaitHook {
public:
    WaitBox() = default;
    ~WaitBox() override;
    WaitBox(const WaitBox &) = delete;
    WaitBox &operator=(const WaitBox &) = delete;

    void Begin(const QString &text) override;
    void Retell(const QString &text) override;
    bool Pause(int ms) override;
    void End() override;

    static QString StopButtonText()
    {
        return QCoreApplication::translate("shell::WaitBox", "Stop waiting");
    }
    // How long a wait lasts when the event loop no longer runs (the program is quitting).
    static constexpr std::chrono::milliseconds UnattendedTimeout{5000};

private:
    QPointer<QMessageBox> box_; // may go with the window it was shown over
    QPointer<QWidget> previous_;
    bool stopped_ = false;
    std::chrono::steady_clock::duration unattended_{};
};

} // namespace shell
