#include "databasefile.h"

#include "core/exceptions.h"
#include "core/filename.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace engines {

namespace {

// A path that names no regular file, said as what it names.
QString NotARegularFile(const QString &displayName, mode_t mode)
{
    const char *kind = S_ISDIR(mode)    ? "a directory"
                       : S_ISFIFO(mode) ? "a named pipe (FIFO)"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "a special file";
    return QStringLiteral("%1 is %2, not a database file").arg(displayName, QLatin1String(kind));
}

// The identity, or nullopt with `missing` set to the errno of a path that names nothing.
std::optional<FileIdentity> Examine(const QByteArray &fileName, const QString &displayName, int &missing)
{
    struct stat st {};
    // stat, not lstat: a symbolic link to a database file is that file; a loop of links fails
    // here with ELOOP.
    if (::stat(fileName.constData(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            missing = error;
            return std::nullopt;
        }
        throw EOleException(QStringLiteral("%1 could not be opened: %2").arg(displayName, SystemErrorText(error)),
                            kFileFailure);
    }
    if (!S_ISREG(st.st_mode))
        throw EOleException(NotARegularFile(displayName, st.st_mode), kFileFailure);
    return FileIdentity{st.st_dev, st.st_ino};
}

} // namespace

std::optional<FileIdentity> IdentityIfPresent(const QByteArray &fileName, const QString &displayName)
{
    int missing = 0;
    return Examine(fileName, displayName, missing);
}

FileIdentity CheckDatabaseFile(const QByteArray &fileName, const QString &displayName, const QString &whenMissing)
{
    int missing = 0;
    if (const std::optional<FileIdentity> identity = Examine(fileName, displayName, missing))
        return *identity;
    QString message = QStringLiteral("%1 could not be opened: %2").arg(displayName, SystemErrorText(missing));
    if (!whenMissing.isEmpty())
        message += QStringLiteral(". ") + whenMissing;
    throw EOleException(message, kFileFailure);
}

QByteArray AbsoluteFileName(const QByteArray &fileName)
{
    if (fileName.startsWith('/'))
        return fileName;
    const QByteArray folder = core::CurrentFolder();
    if (folder.isEmpty())
        return fileName;
    return folder.endsWith('/') ? folder + fileName : folder + '/' + fileName;
}

} // namespace engines
