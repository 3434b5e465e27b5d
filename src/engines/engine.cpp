#include "engine.h"

#include "connectionstring.h"
#include "jet/jetconnection.h"
#include "postgres/pgconnection.h"
#include "postgres/pgfetchpool.h"
#include "sqlite/sqliteconnection.h"

#include "shell/exceptions.h"

#include <QFile>
#include <QScopeGuard>

#include <sqlite3.h>

#include <cstring>

namespace engines {

namespace {

// E_FAIL and ADO's "provider cannot be found", the codes these refusals carry.
constexpr std::int32_t kFail = std::int32_t(0x80004005u);
constexpr std::int32_t kProviderNotFound = std::int32_t(0x800A0E7Au);

enum class FileKind { Sqlite, Jet, Other };

// The embedded file engine goes by the file's first bytes, not by its name.
FileKind SniffFile(const QByteArray &fileName)
{
    QFile file(QFile::decodeName(fileName));
    if (!file.open(QIODevice::ReadOnly))
        return FileKind::Other;
    const QByteArray head = file.read(20);
    if (head.startsWith(QByteArray("SQLite format 3\0", 16)))
        return FileKind::Sqlite;
    if (head.size() == 20 && head.at(19) == '\0'
        && (head.mid(4, 15) == "Standard Jet DB" || head.mid(4, 15) == "Standard ACE DB"))
        return FileKind::Jet;
    return FileKind::Other;
}

std::unique_ptr<Connection> ConnectFile(const QString &dataSource)
{
    if (dataSource.isEmpty())
        throw EOleException(QStringLiteral("The connection string names no Data Source"), kFail);
    // SQLite would read "file:..." as a URI and ":memory:" as no file at all; as the name of a
    // file in the current directory they need a "./" in front.
    QString name = dataSource;
    if (name.startsWith(u"file:", Qt::CaseInsensitive) || name == u":memory:")
        name.prepend(u"./");
    const QByteArray fileName = QFile::encodeName(name);

    switch (SniffFile(fileName)) {
    case FileKind::Jet:
        // Jet 3, Jet 4 and ACE files are read, never written: by a reader process of their own.
        return std::make_unique<jet::JetConnection>(fileName, dataSource);
    case FileKind::Sqlite:
    case FileKind::Other:
        // Anything that is not Jet goes to SQLite, whose own error then says what is wrong.
        break;
    }
    return std::make_unique<sqlite::SqliteConnection>(fileName);
}

} // namespace

void InitializeEngines()
{
    sqlite3_initialize();
    postgres::PgFetchPool::AllowRecyclers();
}

void FinalizeEngines()
{
    // Fetches abandoned last are stopped on their server before the process goes.
    postgres::PgFetchPool::WaitForRecyclers(postgres::PgFetchPool::ShutdownWaitMs);
    sqlite3_shutdown();
}

std::unique_ptr<Connection> Connect(const QString &connectionString)
{
    ConnectionString settings = ConnectionString::Parse(connectionString);
    const QString provider = settings.Value(u"Provider");
    const QString dataSource = settings.Value(u"Data Source");
    // The server engine reads the password from the string and wipes its own copies once
    // connected; this copy goes too, whether or not the server took it.
    if (provider.compare(u"PostgreSQL", Qt::CaseInsensitive) == 0) {
        const auto drop = qScopeGuard([&settings] { settings.DropSecrets(); });
        return std::make_unique<postgres::PgConnection>(settings);
    }
    // Nothing of the password is needed once the engine has it (the file engine never does).
    if (!settings.PersistSecurityInfo())
        settings.DropSecrets();

    if (provider.compare(u"Microsoft.Jet.OLEDB.4.0", Qt::CaseInsensitive) == 0)
        return ConnectFile(dataSource);
    if (provider.isEmpty())
        throw EOleException(QStringLiteral("The connection string names no Provider"), kProviderNotFound);
    throw EOleException(QStringLiteral("Provider cannot be found: \"%1\" is not a provider of this program").arg(provider),
                        kProviderNotFound);
}

} // namespace engines
