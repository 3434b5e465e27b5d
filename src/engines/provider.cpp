#include "engine.h"

#include "connectionstring.h"
#include "databasefile.h"
#include "filekind.h"
#include "uiwait.h"
#include "jet/jetconnection.h"
#include "odbc/odbcengine.h"
#include "postgres/pgengine.h"
#include "sqlite/sqliteconnection.h"

#include "core/exceptions.h"
#include "core/filename.h"

#include <QCoreApplication>
#include <QFile>
#include <QScopeGuard>

#include <cstdint>

// Which engine a connection string names, and the file engine a database file asks for.
namespace engines {

namespace {

// E_FAIL and ADO's "provider cannot be found", the codes these refusals carry.
constexpr std::int32_t kFail = std::int32_t(0x80004005u);
constexpr std::int32_t kProviderNotFound = std::int32_t(0x800A0E7Au);

std::unique_ptr<Connection> ConnectFile(const QString &dataSource)
{
    if (dataSource.isEmpty())
        throw EOleException(QCoreApplication::translate(
                                "engines::Engine", "The connection string names no Data Source"),
                            kFail);
    // SQLite would read "file:..." as a URI and ":memory:" as no file at all; as the name of a
    // file in the current directory they need a "./" in front.
    QString name = dataSource;
    if (name.startsWith(u"file:", Qt::CaseInsensitive) || name == u":memory:")
        name.prepend(u"./");
    // Every message names the file by its full path, as the system has it, so that the user
    // learns which folder was searched; a relative name is taken in the current folder now.
    const QByteArray relative = QFile::encodeName(name);
    const QByteArray fileName = AbsoluteFileName(relative);
    const QString displayName = core::DisplayFileName(fileName);

    // A named pipe would block the first open for ever, a directory or a device is no database:
    // each is refused here, by its type, before anything opens it. A file looked for in the
    // current folder that is not there is most often a program started from another folder
    // (a desktop menu starts it in the home folder): the message says which one.
    QString whenMissing;
    if (!relative.startsWith('/'))
        whenMissing = QCoreApplication::translate(
                          "engines::DatabaseFile",
                          "The program opens 1.mdb in the folder it was started in, %1.")
                          .arg(core::DisplayFileName(core::CurrentFolder()));
    CheckDatabaseFile(fileName, displayName, whenMissing);
    switch (SniffFile(fileName, displayName)) {
    case FileKind::Jet:
        // Jet 3, Jet 4 and ACE files are read, never written: by a reader process of their own.
        return std::make_unique<jet::JetConnection>(fileName, displayName);
    case FileKind::Sqlite:
    case FileKind::Other:
        // Anything that is not Jet goes to SQLite, whose own error then says what is wrong.
        break;
    }
    return std::make_unique<sqlite::SqliteConnection>(fileName, displayName);
}

} // namespace

std::unique_ptr<Connection> Connect(const QString &connectionString)
{
    const UiWait wait; // the engine boundary, as for the calls of a connection (engine.h)
    ConnectionString settings = ConnectionString::Parse(connectionString);
    const QString provider = settings.Value(u"Provider");
    const QString dataSource = settings.Value(u"Data Source");
    // The server engine reads the password from the string and wipes its own copies once
    // connected; this copy goes too, whether or not the server took it.
    if (provider.compare(u"PostgreSQL", Qt::CaseInsensitive) == 0) {
        const auto drop = qScopeGuard([&settings] { settings.DropSecrets(); });
        return postgres::ConnectServer(settings);
    }
    // ODBC's keywords go to the driver manager as written; the password, as for PostgreSQL.
    if (provider.compare(u"MSDASQL", Qt::CaseInsensitive) == 0) {
        const auto drop = qScopeGuard([&settings] { settings.DropSecrets(); });
        return odbc::ConnectOdbc(settings);
    }
    // Nothing of the password is needed once the engine has it (the file engine never does).
    if (!settings.PersistSecurityInfo())
        settings.DropSecrets();

    if (provider.compare(u"Microsoft.Jet.OLEDB.4.0", Qt::CaseInsensitive) == 0)
        return ConnectFile(dataSource);
    if (provider.isEmpty())
        throw EOleException(QCoreApplication::translate("engines::Engine",
                                                        "The connection string names no Provider"),
                            kProviderNotFound);
    throw EOleException(
        QCoreApplication::translate(
            "engines::Engine", "Provider cannot be found: \"%1\" is not a provider of this program")
            .arg(provider),
        kProviderNotFound);
}

QString ConnectionStringWithoutSecrets(const QString &connectionString)
{
    ConnectionString settings = ConnectionString::Parse(connectionString);
    if (settings.PersistSecurityInfo())
        return connectionString;
    bool dropped = settings.Contains(u"Password") || settings.Contains(u"Pwd");
    settings.DropSecrets();
    if (settings.Value(u"Provider").compare(u"PostgreSQL", Qt::CaseInsensitive) == 0
        && settings.Contains(u"Data Source")) {
        QString dataSource = postgres::DataSourceWithoutSecrets(settings.Value(u"Data Source"));
        if (!dataSource.isNull()) {
            settings.SetValue(QStringLiteral("Data Source"), dataSource);
            WipeText(dataSource);
            dropped = true;
        }
    }
    return dropped ? settings.ToString() : connectionString;
}

} // namespace engines
