#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <vector>

// Helpers over the genuine Jet files of the shared test data and over this process's children.
namespace jetfiles {

// The path of a file of the shared Jet test data.
QString Shared(const QString &name);
QByteArray SharedBytes(const QString &name);

// Table1 as mdb-export prints it, dates as "yyyy-MM-dd hh:mm:ss": the title row, then one
// list of cells per row. Empty when mdb-export fails.
std::vector<QStringList> Export(const QString &file);

// The pids of this process's children that still exist (running or not yet reaped).
std::vector<pid_t> Children();

// The number of open descriptors of this process.
int OpenDescriptors();

} // namespace jetfiles
