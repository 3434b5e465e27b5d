// A database file of any content, as the engine opens it: the count, then the full fetch of
// Table1 through the engine's own connection and cursor into a snapshot.
#include "engines/cellvariant.h"
#include "engines/engine.h"
#include "engines/snapshot.h"
#include "engines/sqlite/sqliteconnection.h"
#include "core/exceptions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

QTemporaryDir *folder = nullptr;

void ReadAll(engines::Connection &connection, const QString &sql)
{
    const std::unique_ptr<engines::Cursor> cursor = connection.Execute(sql);
    engines::Snapshot snapshot(cursor->Columns());
    while (cursor->FetchInto(snapshot, 500)) {
    }
    snapshot.Publish();
    for (std::int64_t r = 0; r < snapshot.PublishedRows(); ++r)
        for (int c = 0; c < snapshot.ColumnCount(); ++c)
            (void)engines::CellToVariant(snapshot.Cell(r, c)); // as the grid and the edits see it
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static QTemporaryDir dir;
    folder = &dir;
    engines::InitializeEngines();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString path = folder->filePath(QStringLiteral("1.mdb"));
    for (const char *suffix : {"-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    try {
        engines::sqlite::SqliteConnection connection(QFile::encodeName(path),
                                                     QStringLiteral("1.mdb"));
        try {
            ReadAll(connection, QStringLiteral("select count(*) from Table1"));
        } catch (const EOleException &) {
        } catch (const EOutOfMemory &) {
        }
        ReadAll(connection, QStringLiteral("select * from Table1"));
    } catch (const EOleException &) {
    } catch (const EOutOfMemory &) {
        // SQLite's own shortage (SQLITE_NOMEM) for a file that asks for too much: said, not a crash.
    }
    return 0;
}
