// The stored window description: parsed, then read into a form of the program's own shape
// (the components, references, fields and events of the program's window) through the loading
// protocol. Connected and Active are left out of what is read, so that no database is opened.
#include "controls/button.h"
#include "controls/dbgrid.h"
#include "controls/form.h"
#include "controls/progressbar.h"
#include "database/adocommand.h"
#include "database/adoconnection.h"
#include "database/adodataset.h"
#include "database/datasource.h"
#include "shell/application.h"
#include "core/exceptions.h"
#include "core/formreader.h"
#include "shell/guiapplication.h"
#include "core/storedsettingsparser.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

class TFuzzForm : public TForm {
    Q_OBJECT
    Q_PROPERTY(TADOConnection *ADOConnection1 MEMBER ADOConnection1)
    Q_PROPERTY(TADODataSet *ADODataSet1 MEMBER ADODataSet1)
    Q_PROPERTY(TDBGrid *DBGrid1 MEMBER DBGrid1)
    Q_PROPERTY(TDataSource *DataSource1 MEMBER DataSource1)
    Q_PROPERTY(TProgressBar *ProgressBar1 MEMBER ProgressBar1)
    Q_PROPERTY(TButton *Button1 MEMBER Button1)
    Q_PROPERTY(TButton *Button2 MEMBER Button2)
    Q_PROPERTY(TADOCommand *ADOCommand1 MEMBER ADOCommand1)

public:
    TADOConnection *ADOConnection1 = nullptr;
    TADODataSet *ADODataSet1 = nullptr;
    TDBGrid *DBGrid1 = nullptr;
    TDataSource *DataSource1 = nullptr;
    TProgressBar *ProgressBar1 = nullptr;
    TButton *Button1 = nullptr;
    TButton *Button2 = nullptr;
    TADOCommand *ADOCommand1 = nullptr;

    Q_INVOKABLE void FormActivate(QObject *) {}
    Q_INVOKABLE void Button1Click(QObject *) {}
    Q_INVOKABLE void Button2Click(QObject *) {}
    Q_INVOKABLE void ADODataSet1FetchProgress(TCustomADODataSet *, int, int, TEventStatus *) {}
    Q_INVOKABLE void ADODataSet1FetchComplete(TCustomADODataSet *, const Exception *,
                                              TEventStatus *)
    {}

    explicit TFuzzForm(TComponent *owner) : TForm(owner) {}
};

namespace {

struct Environment {
    std::unique_ptr<TGuiApplication> qt;
    std::unique_ptr<TApplication> application;
    QTemporaryDir folder; // the current directory: nothing to open there
};

Environment *environment = nullptr;

// Qt's widget layer must go before the objects Qt creates for itself on the way, which are
// destroyed at exit in the reverse order of their creation: the application goes first, by a
// handler registered once they exist (the fuzzer ends with exit(), never by returning).
void TearDown()
{
    if (!environment)
        return;
    environment->application.reset();
    environment->qt.reset();
    environment = nullptr;
}

void LeaveOutOpening(StoredObject &object)
{
    std::erase_if(object.properties, [](const StoredProperty &p) {
        return p.name.compare(u"Connected", Qt::CaseInsensitive) == 0
               || p.name.compare(u"Active", Qt::CaseInsensitive) == 0;
    });
    for (StoredObject &child : object.children)
        LeaveOutOpening(child);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static Environment env;
    static int qtArgc = 1;
    static char *qtArgv[] = {(*argv)[0], nullptr};
    (void)argc;
    env.qt = std::make_unique<TGuiApplication>(qtArgc, qtArgv);
    env.application = std::make_unique<TApplication>();
    env.application->Initialize();
    QDir::setCurrent(env.folder.path());
    environment = &env;
    std::atexit(TearDown);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    StoredObject description;
    try {
        description = core::ParseStoredSettings(text);
    } catch (const EReadError &) {
        return 0;
    }
    LeaveOutOpening(description);
    // The root's class is the form's, whatever the input names, so that the reader goes on.
    description.className = QStringLiteral("TFuzzForm");
    {
        TFuzzForm form(environment->application.get());
        try {
            core::FormReader reader(&form, description);
            reader.ReadComponents();
            reader.CompleteLoading();
        } catch (const EReadError &) {
        } catch (const EConvertError &) {
        }
    }
    return 0;
}

#include "fuzz_storedsettings.moc"
