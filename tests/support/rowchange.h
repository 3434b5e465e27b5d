#pragma once

#include "support/snapshotfetch.h"

#include "engines/engine.h"
#include "core/exceptions.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <vector>

// Rows read and changes built from them, as the engines' write-back tests hand them over.
namespace testsupport {

// A whole result and its columns.
struct Read {
    std::unique_ptr<engines::Snapshot> snapshot;
    std::vector<engines::Column> columns;
};

inline Read ReadAll(engines::Connection &connection, const QString &sql)
{
    auto cursor = connection.Execute(sql);
    Read read{FetchAll(*cursor), cursor->Columns()};
    return read;
}

// A change of row `row` of the result (its values as read, nothing changed yet); for a row
// below 0 (an insert) every value null.
inline engines::RowChange ChangeOf(const Read &read, std::int64_t row, engines::ChangeKind kind)
{
    engines::RowChange change;
    change.kind = kind;
    change.columns = read.columns;
    const int n = static_cast<int>(read.columns.size());
    for (int c = 0; c < n; ++c) {
        const QVariant value = row >= 0 ? CellValue(*read.snapshot, row, c) : QVariant();
        change.original.push_back(value);
        change.current.push_back(value);
        change.changed.push_back(false);
    }
    return change;
}

// `column` of the change becomes `value`, as the user's edit.
inline void Set(engines::RowChange &change, int column, const QVariant &value)
{
    change.current[column] = value;
    change.changed[column] = true;
}

// The message of the EOleException that `f` throws; empty when it throws none.
template <class F>
QString OleFailure(F &&f)
{
    try {
        f();
    } catch (const EOleException &e) {
        return e.Message();
    }
    return {};
}

} // namespace testsupport
