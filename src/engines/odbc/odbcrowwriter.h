#pragma once

#include "odbcsession.h"

#include "engines/engine.h"

#include <memory>
#include <vector>

namespace engines::odbc {

// Writes one row of a result back to its table through the driver, optimistically, in a
// transaction of its own (autocommit off for the write): the row is named by its primary key
// (SQLPrimaryKeys) and must still hold the original values of the changed columns; exactly one
// row may be touched, or the transaction is rolled back. A table without a primary key, or a
// result that does not hold all of it, is refused: rows alike cannot be told apart, and not
// every database behind a driver can roll back a write that touched two of them. Every value
// is a bound parameter ("?") of its own type; identifiers are quoted with the driver's quote.
// The row is read again after the write, as the table stores it.
class OdbcRowWriter {
public:
    // `session` is not null.
    explicit OdbcRowWriter(std::shared_ptr<OdbcSession> session) : session_(std::move(session)) {}

    std::vector<QVariant> Apply(const RowChange &change);

private:
    std::shared_ptr<OdbcSession> session_;
};

} // namespace engines::odbc
