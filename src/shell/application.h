#pragma once

#include "core/component.h"

#include <QPointer>
#include <QString>

#include "core/reporting.h"

#include <exception>
#include <memory>
#include <utility>

class TForm;

namespace shell {
class WaitBox;
}

// The program's application object: its title and icon, the forms it owns, the start-up
// steps (Initialize, CreateForm, Run) and the default reporting of failures. There is one per
// process; the entry point creates it right after the Qt application and keeps it to the end.
// Destroying it destroys the forms and then tears down what Initialize() set up.
class TApplication : public TComponent {
    Q_OBJECT

public:
    // How the main form is to be shown when Run() starts, read from the command line.
    enum class StartRequest { Normal, Maximized, Minimized };

    TApplication();
    ~TApplication() override;

    // The program file's name without its folder, cut before its first "." and with every
    // character after the first in lower case ("LoadTest.EXE" gives "Loadtest").
    static QString TitleFromProgramPath(const QString &programPath);
    // The "." rule of the default reporting: a full stop is appended when the message is not
    // empty and its last character's code is above that of the full stop, and is not a
    // full-width full stop, exclamation or question mark (。！？). The full stop is that of the
    // language of the program's texts ("。" in Chinese).
    static QString MessageWithFullStop(const QString &message);
    // "-maximized" or "-iconic" among the arguments (the last one wins); nothing else is read.
    static StartRequest StartRequestFromArguments(const QStringList &arguments);

    QString Title() const { return title_; }
    // The program file, to be shown (core::DisplayFileName of ExeFile()).
    QString ExeName() const { return exeName_; }
    // The program file as the system names it: what lies beside it is reached through this.
    QByteArray ExeFile() const { return exeFile_; }

    // Process-wide set-up that the database layer needs before any component exists:
    // registers the classes that stored settings name and initialises the engines.
    void Initialize();

    // Creates a form from its stored settings with the application as owner. `ref` refers to
    // the new object from the start of its construction; when construction fails it is set back
    // to null and the failure passes on. The first form created becomes the main form.
    template <class T>
    void CreateForm(T *&ref);

    TForm *MainForm() const;

    // Shows the main form according to the start request and runs the event loop until
    // Terminate() is called (closing the main form calls it).
    void Run();
    void Terminate();
    bool Terminated() const { return terminated_; }

    // The default reporting, installed as the reporter of core/reporting.h while the
    // application exists: EAbort is dropped; any other failure shows its message in a modal
    // stop box captioned with the title.
    void HandleException(const std::exception_ptr &error);
    void ShowException(const QString &message);

    // Only for tests: the program file that ExeFile() names (what lies beside it, such as the
    // load-time report, then goes into that folder), as bytes or as a name in UTF-8. The title
    // stays as it was.
    void SetExeFile(const QByteArray &path);
    void SetExeName(const QString &path) { SetExeFile(path.toUtf8()); }

private:
    void FormCreated(TComponent *form);

    QByteArray exeFile_;
    QString exeName_;
    QString title_;
    QPointer<TForm> mainForm_;
    StartRequest startRequest_ = StartRequest::Normal;
    bool initialized_ = false;
    bool terminated_ = false;
    core::Reporter previousReporter_;
    std::unique_ptr<shell::WaitBox> waitBox_; // the engines' wait hook, from Initialize()
};

extern TApplication *Application;

template <class T>
void TApplication::CreateForm(T *&ref)
{
    // The object is given its address before it is constructed, so that `ref` already refers to
    // it while its stored settings are read and its components complete their loading.
    void *storage = ::operator new(sizeof(T));
    ref = static_cast<T *>(storage);
    T *form = nullptr;
    try {
        form = new (storage) T(this); // owned by the application from its first base on
    } catch (...) {
        ref = nullptr;
        ::operator delete(storage);
        throw;
    }
    FormCreated(form);
}
