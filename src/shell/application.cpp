/*
 * Carries the program from start-up to teardown. The constructor works out the file name and
 * title, reads the arguments and installs HandleException as the reporter; Initialize prepares the
 * engines, FormCreated picks the main form, and Run shows it and enters the event loop. Closing
 * that form leads to Terminate. The destructor takes the components down first, then the engines,
 * and puts the earlier reporter back last.
 */
#include "application.h"

#include "errorbox.h"
#include "waitbox.h"
#include "registerclasses.h"
#include "controls/form.h"
#include "core/exceptions.h"
#include "core/filename.h"
#include "core/systemerror.h"
#include "engines/engine.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QIcon>

TApplication *Application = nullptr;

TApplication::TApplication() : TComponent(nullptr)
{
    Q_ASSERT_X(!Application, "TApplication", "one application object per process");
    // Not applicationFilePath(): a folder name that is not UTF-8 would not survive QString.
    exeFile_ = core::ProgramFile();
    if (exeFile_.isEmpty())
        exeFile_ = QFile::encodeName(QCoreApplication::applicationFilePath());
    exeName_ = core::DisplayFileName(exeFile_);
    title_ = TitleFromProgramPath(exeName_);
    setObjectName(QStringLiteral("Application"));
    // The program's icon resource, when the program carries one (test programs do not).
    const QString iconPath = QStringLiteral(":/MAINICON");
    if (QFile::exists(iconPath))
        QApplication::setWindowIcon(QIcon(iconPath));
    startRequest_ = StartRequestFromArguments(QCoreApplication::arguments());
    // SetReporter hands back the reporter it replaces, which is kept for the destructor to
    // restore. The lambda captures this, so it must not stay installed after the object is gone.
    previousReporter_ = core::SetReporter(
        [this](const std::exception_ptr &error) { HandleException(error); });
    Application = this;
}

TApplication::~TApplication()
{
    DestroyComponents(); // the forms and their components, before the engines go
    // The hook is cleared only while it is still this wait box, so one set by other code stays.
    // This has to come before reset(), which frees the object the hook points to.
    if (waitBox_ && engines::CurrentWaitHook() == waitBox_.get())
        engines::SetWaitHook(nullptr);
    waitBox_.reset();
    if (initialized_)
        engines::FinalizeEngines();
    core::SetReporter(std::move(previousReporter_));
    if (Application == this)
        Application = nullptr;
}

void TApplication::SetExeFile(const QByteArray &path)
{
    exeFile_ = path;
    exeName_ = core::DisplayFileName(path);
}

QString TApplication::TitleFromProgramPath(const QString &programPath)
{
    QString name = QFileInfo(programPath).fileName();
    // The cut is at the first dot, not the last: "load.test.exe" gives "load", and a name that
    // begins with a dot gives an empty title.
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString TApplication::MessageWithFullStop(const QString &message)
{
    // Codes up to 46 include the space, "!", ")" and ",", so "Stop!" is returned unchanged.
    if (message.isEmpty() || message.back().unicode() <= u'.'
        || QStringView(u"\u3002\uFF01\uFF1F").contains(message.back()))
        return message;
    return QCoreApplication::translate("TApplication", "%1.", "the full stop after a message")
        .arg(message);
}

TApplication::StartRequest TApplication::StartRequestFromArguments(const QStringList &arguments)
{
    StartRequest request = StartRequest::Normal;
    // Argument 0 is the program itself.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == u"-iconic")
            request = StartRequest::Minimized;
        else if (arguments.at(i) == u"-maximized")
            request = StartRequest::Maximized;
    }
    return request;
}

void TApplication::Initialize()
{
    shell::RegisterComponentClasses();
    if (!initialized_) {
        engines::InitializeEngines();
        // A long engine call (a slow statement or server, a file another program holds
        // locked) is waited for with the user told and able to give up, not frozen on.
        waitBox_ = std::make_unique<shell::WaitBox>();
        engines::SetWaitHook(waitBox_.get());
        // Set last, so that when InitializeEngines throws, the destructor does not call
        // FinalizeEngines.
        initialized_ = true;
    }
}

TForm *TApplication::MainForm() const
{
    return mainForm_.data();
}

void TApplication::FormCreated(TComponent *component)
{
    // The pointer becomes null when the main form is destroyed; a form created after that takes
    // its place.
    if (mainForm_)
        return;
    mainForm_ = qobject_cast<TForm *>(component);
    // Closing the main form ends the program.
    if (mainForm_)
        connect(mainForm_, &TForm::Closed, this, &TApplication::Terminate);
}

void TApplication::Run()
{
    TForm *form = MainForm();
    if (!form)
        return;
    switch (startRequest_) {
    case StartRequest::Normal:
        form->Show();
        break;
    case StartRequest::Maximized:
        form->ShowMaximized();
        break;
    case StartRequest::Minimized:
        form->ShowMinimizedInactive();
        break;
    }
    // quit() has no effect on a loop that has not started, so a Terminate() called while the form
    // was being shown is noticed through the flag.
    if (!terminated_)
        QApplication::exec();
}

void TApplication::Terminate()
{
    terminated_ = true;
    QCoreApplication::quit();
}

void TApplication::HandleException(const std::exception_ptr &error)
{
    if (!error)
        return;
    // Rethrowing is how the stored exception's type is found. The handlers are tried from top to
    // bottom, so EAbort has to stay ahead of the broader types.
    try {
        std::rethrow_exception(error);
    } catch (const EAbort &) {
        // A silent abort: nothing to tell.
    } catch (const Exception &e) {
        ShowException(e.Message());
    } catch (const std::exception &e) {
        ShowException(core::ExceptionText(e));
    } catch (...) {
        ShowException(QCoreApplication::translate("TApplication", "Unknown exception"));
    }
}

void TApplication::ShowException(const QString &message)
{
    shell::ShowErrorBox(title_, MessageWithFullStop(message));
}
