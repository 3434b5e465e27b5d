#pragma once

#include <QString>

namespace database {

// Where the rows of a load come from, for the message of a load that stops part-way: the file
// or server (engines::Connection::SourceName) and the statement, named when the result's
// columns name no one table (a view that computes them).
struct LoadOrigin {
    QString source;
    QString statement;
};

} // namespace database
