#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <vector>

// Helpers over the genuine Jet files of the test data (tests/data/jet) and over this process's children.
namespace jetfiles {

// The path and the bytes of a Jet test file.
QString Path(const QString &name);
QByteArray Bytes(const QString &name);

// Table1 as mdb-export prints it, dates as "yyyy-MM-dd hh:mm:ss": the title row, then one
// list of cells per row. Empty when mdb-export fails.
std::vector<QStringList> Export(const QString &file);

// The pids of this process's children that still exist (running or not yet reaped).
std::vector<pid_t> Children();

// The number of open descriptors of this process.
int OpenDescriptors();

} // namespace jetfiles
