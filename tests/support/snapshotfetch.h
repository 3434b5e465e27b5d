#pragma once

#include "engines/engine.h"

#include <QVariant>

#include <cstdint>
#include <memory>

// Reading a whole result of any engine, as the tests compare it.
namespace testsupport {

// Fetches the whole result into a snapshot, publishing as it goes as the background fetch does.
std::unique_ptr<engines::Snapshot> FetchAll(engines::Cursor &cursor);
// Runs the statement and fetches its whole result.
std::unique_ptr<engines::Snapshot> FetchAll(engines::Connection &connection, const QString &sql);

// A cell as the edit path carries it (null QVariant for NULL).
QVariant CellValue(const engines::Snapshot &snapshot, std::int64_t row, int column);

} // namespace testsupport

// The SQLite and PostgreSQL tests call them as their own.
namespace testdb {
using testsupport::CellValue;
using testsupport::FetchAll;
} // namespace testdb
