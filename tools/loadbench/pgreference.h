#pragma once

#include "referenceload.h"

#include <libpq-fe.h>

namespace loadbench {

// The PostgreSQL server's own pace as a client can see it: one libpq connection, a blocking
// PQgetCopyData loop over "COPY (select * from Table1) TO STDOUT (FORMAT binary)", every value
// decoded and copied into a CellArena, nothing else.
class PgReference final : public ReferenceLoad {
public:
    // Connects as the program does (Data Source, User ID, Password); throws std::runtime_error
    // with the server's message, never with the password in it.
    explicit PgReference(const QString &connectionString);
    ~PgReference() override;

    QString Name() const override { return QStringLiteral("engine"); }
    ReferenceSample Run() override;

private:
    PGconn *conn_ = nullptr;
};

} // namespace loadbench
