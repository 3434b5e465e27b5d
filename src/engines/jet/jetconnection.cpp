#include "jetconnection.h"

#include "jetcursor.h"
#include "jetreaderprocess.h"

#include "engines/databasefile.h"
#include "core/exceptions.h"
#include "core/filename.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <QCoreApplication>

namespace engines::jet {

namespace {

constexpr std::int32_t kFail = std::int32_t(0x80004005u);
constexpr auto kReaderName = "loadtimer-jet-reader";

} // namespace

QByteArray JetConnection::DefaultReader()
{
    // Beside the program in the build tree and in a plain copy; under libexec/loadtimer of the
    // prefix where the program is installed in bin/ (cmake --install, the Debian package).
    // The program's folder as the system names it: it need not be UTF-8. The program file's
    // path has no symbolic links, so the prefix is the folder above bin/.
    const QByteArray program = core::ProgramFile();
    const QByteArray beside = core::FileBeside(program, kReaderName);
    if (!program.isEmpty()) {
        const QByteArray installed = core::FileBeside(core::FolderOf(program), "libexec")
                                     + "/loadtimer/" + kReaderName;
        for (const QByteArray &candidate : {beside, installed}) {
            if (::access(candidate.constData(), X_OK) == 0)
                return candidate;
        }
    }
#ifdef LOADTIMER_BUILD_TREE
    // Test programs live in subfolders of the build tree, the reader at its top. Only programs
    // inside the build tree look there, so that an installed copy never runs a build's reader.
    if (program.startsWith(LOADTIMER_BUILD_TREE "/"))
        return QByteArray(LOADTIMER_BUILD_TREE "/") + kReaderName;
#endif
    return beside;
}

JetConnection::JetConnection(QByteArray fileName, QString displayName)
    : JetConnection(std::move(fileName), std::move(displayName), DefaultReader())
{}

JetConnection::JetConnection(QByteArray fileName, QString displayName, QByteArray reader)
    : fileName_(std::move(fileName)), displayName_(std::move(displayName)),
      reader_(std::move(reader))
{
    // Only read access is asked for, so a file that others hold open for writing, or that is
    // itself read-only, still opens.
    // Non-blocking, for a path that another program turned into a named pipe since it was
    // checked.
    const int fd = ::open(fileName_.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        throw EOleException(
            QCoreApplication::translate("engines::jet::JetConnection", "%1 could not be opened: %2")
                .arg(displayName_, SystemErrorText(error)),
            kFail);
    }
    ::close(fd);
}

std::unique_ptr<Cursor> JetConnection::DoExecute(const QString &sql)
{
    return std::make_unique<JetCursor>(
        std::make_unique<JetReaderProcess>(reader_, OpenForReader(), sql, displayName_));
}

int JetConnection::OpenForReader() const
{
    // Every statement's reader reads the file its name names now, so a file put in its place is
    // read as it should be; but a file that is gone, or a pipe put there, must be said as such,
    // not as a damaged file (nor wait on the pipe until the reader is given up on).
    const QString gone = QCoreApplication::translate(
        "engines::jet::JetConnection",
        "%1 was deleted or moved away by another program after it was opened");
    if (!IdentityIfPresent(fileName_, displayName_))
        throw EOleException(gone.arg(displayName_), kFail);
    // Non-blocking, for a path that another program turned into a named pipe since the check.
    const int fd = ::open(fileName_.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            throw EOleException(gone.arg(displayName_), kFail);
        throw EOleException(
            QCoreApplication::translate("engines::jet::JetConnection", "%1 could not be opened: %2")
                .arg(displayName_, SystemErrorText(error)),
            kFail);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        CheckDatabaseFile(fileName_, displayName_); // says what the path names instead
        throw EOleException(QCoreApplication::translate("engines::jet::JetConnection",
                                                        "%1 changed while it was being opened")
                                .arg(displayName_),
                            kFail);
    }
    // The reader reads it as any file is read, blocking; the flag only guarded the open.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::unique_ptr<Cursor> JetConnection::DoExecuteForBackground(const QString &sql)
{
    return DoExecute(sql); // every cursor has its own reader already
}

std::vector<QVariant> JetConnection::DoApply(const RowChange &)
{
    throw EOleException(QCoreApplication::translate(
                            "engines::jet::JetConnection",
                            "%1 is opened read-only: changes cannot be written to a Jet file")
                            .arg(displayName_),
                        kFail);
}

} // namespace engines::jet
