#pragma once

#include <QByteArray>
#include <QString>

namespace engines {

// What a database file holds, as its first bytes say; the file engine is chosen by it.
enum class FileKind { Sqlite, Jet, Other };

// The kind of the file `fileName`: the embedded file engine goes by the file's first bytes, not
// by its name. The path has been checked to name a regular file (CheckDatabaseFile); it is opened
// without blocking all the same, and checked again once open, since another program may have put
// something else in its place meanwhile. Throws EOleException naming the file as `displayName` when it cannot be opened or read, or
// is no regular file any more.
FileKind SniffFile(const QByteArray &fileName, const QString &displayName);

} // namespace engines
