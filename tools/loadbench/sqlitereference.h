#pragma once

#include "referenceload.h"

struct sqlite3;

namespace loadbench {

// The SQLite engine's own pace: sqlite3_prepare_v2 and sqlite3_step over
// "select * from Table1", every value read through SQLite's accessors, nothing else.
// `engine` copies each value into a CellArena (the cost of reading and storing); `floor`
// folds each into a checksum and keeps none (the engine's own cost, the least any client pays).
class SqliteReference final : public ReferenceLoad {
public:
    enum class Kind { Engine, Floor };

    SqliteReference(const QString &file, Kind kind);
    ~SqliteReference() override;

    QString Name() const override { return kind_ == Kind::Floor ? QStringLiteral("floor") : QStringLiteral("engine"); }
    ReferenceSample Run() override;

private:
    template <class Sink>
    std::int64_t Load(Sink &sink);

    sqlite3 *db_ = nullptr;
    Kind kind_;
};

} // namespace loadbench
