#pragma once

#include "referenceload.h"

#include <libpq-fe.h>

namespace loadbench {

// The PostgreSQL server's own pace as a client can see it: one libpq connection, a blocking
// PQgetCopyData loop over "COPY (select * from Table1) TO STDOUT (FORMAT binary)", every value
// decoded, nothing else. `engine` copies each value into a CellArena; `floor` folds each into a
// checksum and keeps none.
class PgReference final : public ReferenceLoad {
public:
    enum class Kind { Engine, Floor };

    // Connects as the program does (Data Source, User ID, Password); throws std::runtime_error
    // with the server's message, never with the password in it.
    PgReference(const QString &connectionString, Kind kind);
    ~PgReference() override;

    QString Name() const override
    {
        return kind_ == Kind::Floor ? QStringLiteral("floor") : QStringLiteral("engine");
    }
    ReferenceSample Run() override;

private:
    void Connect(const QString &connectionString);
    template <class Sink>
    std::int64_t Load(Sink &sink);

    PGconn *conn_ = nullptr;
    Kind kind_;
};

} // namespace loadbench
