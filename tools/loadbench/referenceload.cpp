#include "referenceload.h"

#include "pgreference.h"
#include "qtmodelreference.h"
#include "sqlitereference.h"

#include <QSqlDatabase>

namespace loadbench {

std::unique_ptr<ReferenceLoad> MakeEngineReference(const BenchTarget &target, QString *why)
{
    switch (target.kind) {
    case BenchTarget::Kind::SqliteFile:
        return std::make_unique<SqliteReference>(target.file);
    case BenchTarget::Kind::PostgreSql:
        return std::make_unique<PgReference>(target.connectionString);
    case BenchTarget::Kind::Other:
        break;
    }
    *why = QStringLiteral("no engine reference for this provider");
    return nullptr;
}

std::unique_ptr<ReferenceLoad> MakeQtModelReference(const BenchTarget &target, QString *why)
{
    if (target.kind != BenchTarget::Kind::SqliteFile) {
        *why = QStringLiteral("the Qt model reference reads SQLite files only");
        return nullptr;
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        *why = QStringLiteral("Qt's SQLite driver is not installed (Debian package libqt6sql6-sqlite)");
        return nullptr;
    }
    return std::make_unique<QtModelReference>(target.file);
}

} // namespace loadbench
