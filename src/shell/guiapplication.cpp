#include "guiapplication.h"

#include "application.h"
#include "paintthreads.h"

TGuiApplication::TGuiApplication(int &argc, char **argv) : QApplication(PrepareQt(argc), argv)
{
    // Only closing the main form ends the program (not the last error box of the start-up).
    setQuitOnLastWindowClosed(false);
    translators_ = std::make_unique<shell::Translators>(shell::MessageLanguagesOfEnvironment());
    shell::KeepPaintThreads();
}

int &TGuiApplication::PrepareQt(int &argc)
{
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    return argc;
}

bool TGuiApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (Application)
            Application->HandleException(std::current_exception());
        return false;
    }
}
