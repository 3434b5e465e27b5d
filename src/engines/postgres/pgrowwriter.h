#pragma once

#include "pgsession.h"

#include "engines/engine.h"
#include "engines/writeplan.h"

namespace engines::postgres {

// Writes one row of a result back to its table, optimistically, in a transaction of its own:
// the row is named by its primary key (from pg_index) and must still hold the original values
// of the changed columns; a table without a primary key (or a result without the key's
// columns) names the row by the original values of all its columns. Exactly one row may be
// touched, or the transaction is rolled back. Values travel as bound parameters
// (PQsendQueryParams); every statement waits as PgSession::Run waits.
class PgRowWriter {
public:
    explicit PgRowWriter(PgSession &session) : session_(session) {}

    std::vector<QVariant> Apply(const RowChange &change);

private:
    PgSession &session_;
};

// How this engine's row writes spell their statements.
const SqlDialect &PgDialect();

} // namespace engines::postgres
