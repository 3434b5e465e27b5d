#pragma once

#include "translators.h"

#include <QApplication>

#include <memory>

// The Qt application of the program. Its notify() is the last net of the default reporting:
// handlers are called through core::Guard, so an exception should never get here; if
// one does, it is reported and the event counts as not handled.
//
// Qt's own high-density scaling is switched off before Qt starts: the forms scale themselves
// by the rule of their stored settings (font sized for the screen, controls by text height), and
// sizes in stored settings are screen pixels.
//
// The program's texts and Qt's are translated into the user's language from the start
// (shell::Translators, chosen by the environment's locale), before any box or thread.
//
// The threads Qt paints with are started here and kept (shell::KeepPaintThreads), so that a
// window still paints once a load has taken all the memory there is.
class TGuiApplication : public QApplication {
    Q_OBJECT

public:
    TGuiApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

private:
    static int &PrepareQt(int &argc);

    std::unique_ptr<shell::Translators> translators_;
};
