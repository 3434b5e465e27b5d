#pragma once

#include "sqlitesession.h"

#include "engines/engine.h"
#include "engines/writeplan.h"

namespace engines::sqlite {

// Writes one row of a result back to its table, optimistically, inside a savepoint: the row
// is named by its primary key (else by its rowid when the result holds it, else by the
// original values of all its columns) and must still hold the original values of the changed
// columns; exactly one row may be touched, or the savepoint is rolled back and nothing stays
// written.
class SqliteRowWriter {
public:
    explicit SqliteRowWriter(SqliteSession &session) : session_(session) {}

    std::vector<QVariant> Apply(const RowChange &change);

private:
    SqliteSession &session_;
};

// How this engine's row writes spell their statements.
const SqlDialect &SqliteDialect();

} // namespace engines::sqlite
