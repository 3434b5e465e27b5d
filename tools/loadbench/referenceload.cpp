/*
 * Picks the reference load that fits a benchmark target and creates it. Each public function first
 * checks the kind of target, then either builds the matching object or returns null with the
 * reason in `why`. The engine and floor variants share MakeBareLoop and differ only in the flag
 * they pass. Null means that the reference does not apply here; a source that fits but cannot be
 * opened shows as an exception from the reference's constructor or from NativeReference::Make.
 */
#include "referenceload.h"

#include "nativereference.h"
#include "odbcreference.h"
#include "pgreference.h"
#include "qtmodelreference.h"
#include "sqlitereference.h"

#include <QSqlDatabase>

namespace loadbench {

namespace {

// `why` is written only on the way to null, so a caller should read it only then.
std::unique_ptr<ReferenceLoad> MakeBareLoop(const BenchTarget &target, bool floor, QString *why)
{
    switch (target.kind) {
    case BenchTarget::Kind::SqliteFile:
        return std::make_unique<SqliteReference>(
            target.file, floor ? SqliteReference::Kind::Floor : SqliteReference::Kind::Engine);
    case BenchTarget::Kind::PostgreSql:
        return std::make_unique<PgReference>(
            target.connectionString, floor ? PgReference::Kind::Floor : PgReference::Kind::Engine);
    case BenchTarget::Kind::Odbc:
        return std::make_unique<OdbcReference>(target.connectionString,
                                               floor ? OdbcReference::Kind::Floor
                                                     : OdbcReference::Kind::Engine);
    case BenchTarget::Kind::Other:
        // Leaves the switch for the null return below; the other kinds return from their case.
        break;
    }
    *why = floor ? QStringLiteral("no floor reference for this provider")
                 : QStringLiteral("no engine reference for this provider");
    return nullptr;
}

} // namespace

std::unique_ptr<ReferenceLoad> MakeEngineReference(const BenchTarget &target, QString *why)
{
    return MakeBareLoop(target, false, why);
}

std::unique_ptr<ReferenceLoad> MakeFloorReference(const BenchTarget &target, QString *why)
{
    return MakeBareLoop(target, true, why);
}

std::unique_ptr<ReferenceLoad> MakeSplitReference(const BenchTarget &target, bool store,
                                                  QString *why)
{
    if (target.kind != BenchTarget::Kind::SqliteFile) {
        *why = QStringLiteral("the split references read SQLite files only");
        return nullptr;
    }
    return std::make_unique<SplitReference>(target.file, store ? SplitReference::Kind::Store
                                                               : SplitReference::Kind::Fold);
}

std::unique_ptr<ReferenceLoad> MakeNativeReference(const BenchTarget &target, QString *why)
{
    if (target.kind != BenchTarget::Kind::Odbc) {
        *why = QStringLiteral("the native reference reads MariaDB over ODBC only");
        return nullptr;
    }
    // An ODBC target may still be some other database; Make finds that out and sets `why` itself.
    return NativeReference::Make(target.connectionString, why);
}

std::unique_ptr<ReferenceLoad> MakeQtModelReference(const BenchTarget &target, QString *why)
{
    if (target.kind != BenchTarget::Kind::SqliteFile) {
        *why = QStringLiteral("the Qt model reference reads SQLite files only");
        return nullptr;
    }
    // Asked before the constructor runs, so a missing driver gives null with a reason and not the
    // exception of a failed open.
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        *why = QStringLiteral(
            "Qt's SQLite driver is not installed (Debian package libqt6sql6-sqlite)");
        return nullptr;
    }
    return std::make_unique<QtModelReference>(target.file);
}

} // namespace loadbench
