#pragma once

#include "referenceload.h"

struct sqlite3;

namespace loadbench {

// The SQLite engine's own pace: sqlite3_prepare_v2 and sqlite3_step over
// "select * from Table1", every value copied into a CellArena, nothing else.
class SqliteReference final : public ReferenceLoad {
public:
    explicit SqliteReference(const QString &file);
    ~SqliteReference() override;

    QString Name() const override { return QStringLiteral("engine"); }
    ReferenceSample Run() override;

private:
    sqlite3 *db_ = nullptr;
};

} // namespace loadbench
