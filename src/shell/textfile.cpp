#include "textfile.h"

#include "exceptions.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
[[noreturn]] void Fail(const QString &path, int error)
{
    throw EInOutError(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))), error);
}
} // namespace

void ReplaceFileContents(const QString &path, const QByteArray &bytes)
{
    const QByteArray target = QFile::encodeName(path);
    mode_t mode = 0666;
    struct stat existing {};
    if (::stat(target.constData(), &existing) == 0) {
        // Renaming would replace a read-only file too; honour its protection instead. A file
        // without any write permission counts as read-only even for root, whom access() lets
        // through.
        if (::access(target.constData(), W_OK) != 0)
            Fail(path, errno);
        if ((existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            Fail(path, EACCES);
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }

    QByteArray temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        Fail(path, errno);
    auto discard = [&](int error) {
        ::close(fd);
        ::unlink(temp.constData());
        Fail(path, error);
    };
    if (::fchmod(fd, mode) != 0)
        discard(errno);
    // One write of the whole line, as the report is meant to reach the disk in one piece.
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            discard(errno);
        }
        data += written;
        left -= written;
    }
    if (::fsync(fd) != 0)
        discard(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        Fail(path, error);
    }
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        Fail(path, error);
    }
}
