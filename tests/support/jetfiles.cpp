/*
 * Reads Jet test files and their mdb-export listing, and looks into /proc for this process's
 * children and descriptors. The functions share no state; each call reads afresh, so a test can
 * compare the values before and after an action.
 */
#include "jetfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <unistd.h>

namespace jetfiles {

QString Path(const QString &name)
{
    return QStringLiteral(LOADTIMER_TEST_DATA_DIR "/jet/") + name;
}

QByteArray Bytes(const QString &name)
{
    QFile f(Path(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

std::vector<QStringList> Export(const QString &file)
{
    // Unit separators between cells and records, so that no text of the table is taken for one.
    QProcess p;
    // -Q turns quoting off, so cells arrive bare and the separators alone mark where they end.
    p.start(QStringLiteral("mdb-export"),
            {QStringLiteral("-Q"), QStringLiteral("-d"), QStringLiteral("\x1f"),
             QStringLiteral("-R"), QStringLiteral("\x1e"), QStringLiteral("-D"),
             QStringLiteral("%Y-%m-%d %H:%M:%S"), QStringLiteral("-T"),
             QStringLiteral("%Y-%m-%d %H:%M:%S"), file, QStringLiteral("Table1")});
    // A program that cannot start, a run over 30 seconds, a crash and a non-zero exit all give the
    // same empty result.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    std::vector<QStringList> rows;
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    // Records skip empty parts because the last one is terminated too; cells keep theirs, so an
    // empty cell holds its column.
    for (const QString &record : text.split(QChar(0x1e), Qt::SkipEmptyParts))
        rows.push_back(record.split(QChar(0x1f)));
    return rows;
}

std::vector<pid_t> Children()
{
    std::vector<pid_t> children;
    const QString self = QString::number(::getpid());
    const QStringList entries
        = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        // A process may end between the listing and this open; it is then skipped.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const QByteArray line = stat.readAll();
        // For "812 (a (b)) S 700 ..." the text after the last ")" and its blank is "S 700 ...", so
        // rest[1] is the parent's pid, 700.
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest[1] == self.toLatin1())
            children.push_back(pid);
    }
    return children;
}

int OpenDescriptors()
{
    // System brings in the links to pipes and sockets, which lead to no regular file.
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

} // namespace jetfiles
