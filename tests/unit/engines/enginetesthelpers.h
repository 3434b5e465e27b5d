#pragma once

#include "engines/engine.h"

#include <QString>

#include <memory>

// Connects as the stored settings of the program do, to the file at `path`.
std::unique_ptr<engines::Connection> ConnectTo(const QString &path);

// Runs the statement and fetches its whole result into a snapshot.
std::unique_ptr<engines::Snapshot> FetchAll(engines::Connection &connection, const QString &sql);

// A cell of a snapshot as the edit path carries it (null QVariant for NULL).
QVariant CellValue(const engines::Snapshot &snapshot, std::int64_t row, int column);
