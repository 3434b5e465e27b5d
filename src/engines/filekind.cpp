/*
 * Tells a database file's kind from its first 20 bytes, read through a single descriptor, and
 * reports failures as an EOleException with the display name.
 */
#include "filekind.h"

#include "databasefile.h"

#include "core/exceptions.h"

#include <QCoreApplication>
#include <QScopeGuard>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace engines {

namespace {

// E_FAIL, the code these refusals carry.
constexpr std::int32_t kFail = std::int32_t(0x80004005u);

} // namespace

FileKind SniffFile(const QByteArray &fileName, const QString &displayName)
{
    const int fd = ::open(fileName.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, since building the message may change errno.
        const int error = errno;
        throw EOleException(
            QCoreApplication::translate("engines::Engine", "%1 could not be opened: %2")
                .arg(displayName, SystemErrorText(error)),
            kFail);
    }
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat st {};
    // Checks the open descriptor, not the path, so a later swap of the path cannot change what is
    // read below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        CheckDatabaseFile(fileName, displayName); // says what the path names now
        // Reached when the path passes the check again although the opened descriptor did not.
        throw EOleException(
            QCoreApplication::translate("engines::Engine", "%1 changed while it was being opened")
                .arg(displayName),
            kFail);
    }
    char head[20];
    ssize_t size = 0;
    while ((size = ::pread(fd, head, sizeof head, 0)) < 0 && errno == EINTR) {
    }
    if (size < 0) {
        const int error = errno;
        throw EOleException(
            QCoreApplication::translate("engines::Engine", "%1 could not be read: %2")
                .arg(displayName, SystemErrorText(error)),
            kFail);
    }
    const QByteArray bytes(head, size);
    // The explicit 16 counts the closing NUL, which a plain literal would drop.
    if (bytes.startsWith(QByteArray("SQLite format 3\0", 16)))
        return FileKind::Sqlite;
    // The name fills bytes 4 to 18 and its NUL is byte 19; testing the size first keeps at(19) in
    // range for shorter files.
    if (bytes.size() == 20 && bytes.at(19) == '\0'
        && (bytes.mid(4, 15) == "Standard Jet DB" || bytes.mid(4, 15) == "Standard ACE DB"))
        return FileKind::Jet;
    return FileKind::Other;
}

} // namespace engines
