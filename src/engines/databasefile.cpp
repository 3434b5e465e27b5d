#include "databasefile.h"

#include "core/exceptions.h"
#include "core/filename.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <QCoreApplication>

namespace engines {

namespace {

// A path that names no regular file, said as what it names.
QString NotARegularFile(const QString &displayName, mode_t mode)
{
    const char *kind
        = S_ISDIR(mode)
              ? QT_TRANSLATE_NOOP("engines::DatabaseFile", "%1 is a directory, not a database file")
          : S_ISFIFO(mode) ? QT_TRANSLATE_NOOP("engines::DatabaseFile",
                                               "%1 is a named pipe (FIFO), not a database file")
          : S_ISCHR(mode)  ? QT_TRANSLATE_NOOP("engines::DatabaseFile",
                                               "%1 is a character device, not a database file")
          : S_ISBLK(mode)  ? QT_TRANSLATE_NOOP("engines::DatabaseFile",
                                               "%1 is a block device, not a database file")
          : S_ISSOCK(mode)
              ? QT_TRANSLATE_NOOP("engines::DatabaseFile", "%1 is a socket, not a database file")
              : QT_TRANSLATE_NOOP("engines::DatabaseFile",
                                  "%1 is a special file, not a database file");
    return QCoreApplication::translate("engines::DatabaseFile", kind).arg(displayName);
}

// The identity, or nullopt with `missing` set to the errno of a path that names nothing.
std::optional<FileIdentity> Examine(const QByteArray &fileName, const QString &displayName,
                                    int &missing)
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
        throw EOleException(
            QCoreApplication::translate("engines::DatabaseFile", "%1 could not be opened: %2")
                .arg(displayName, SystemErrorText(error)),
            kFileFailure);
    }
    if (!S_ISREG(st.st_mode))
        throw EOleException(NotARegularFile(displayName, st.st_mode), kFileFailure);
    return FileIdentity{st.st_dev, st.st_ino};
}

} // namespace

std::optional<FileIdentity> IdentityIfPresent(const QByteArray &fileName,
                                              const QString &displayName)
{
    int missing = 0;
    return Examine(fileName, displayName, missing);
}

FileIdentity CheckDatabaseFile(const QByteArray &fileName, const QString &displayName,
                               const QString &whenMissing)
{
    int missing = 0;
    if (const std::optional<FileIdentity> identity = Examine(fileName, displayName, missing))
        return *identity;
    const QString reason = SystemErrorText(missing);
    // The sentence that tells where the program looked follows the reason as a sentence of
    // its own, with the punctuation of the language it is shown in.
    const QString message = whenMissing.isEmpty()
                                ? QCoreApplication::translate("engines::DatabaseFile",
                                                              "%1 could not be opened: %2")
                                      .arg(displayName, reason)
                                : QCoreApplication::translate("engines::DatabaseFile",
                                                              "%1 could not be opened: %2. %3")
                                      .arg(displayName, reason, whenMissing);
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
