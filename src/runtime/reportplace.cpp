#include "reportplace.h"

#include "textfile.h"

#include "core/exceptions.h"
#include "core/filename.h"
#include "core/systemerror.h"

#include <QtGlobal>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

const QByteArray kReportName = QByteArrayLiteral("1.txt");
const QByteArray kStateFolderName = QByteArrayLiteral("loadtimer");

// "/" stays "/".
QByteArray WithoutTrailingSlashes(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// The folder as it resolves, or as given when it cannot be resolved.
QByteArray Resolved(const QByteArray &folder)
{
    char resolved[PATH_MAX];
    if (::realpath(folder.constData(), resolved))
        return QByteArray(resolved);
    return WithoutTrailingSlashes(folder);
}

bool IsSystemProgramFolder(const QByteArray &folder)
{
    if (folder == "/")
        return true;
    for (const char *top : {"/usr", "/bin", "/sbin", "/opt", "/etc"}) {
        if (folder == top || folder.startsWith(QByteArray(top) + '/'))
            return true;
    }
    return folder.startsWith("/lib"); // /lib, /lib32, /lib64, /libx32 and what lies under them
}

QByteArray HomeOfAccount(uid_t user)
{
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd *found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found
        || !found->pw_dir)
        return {};
    return QByteArray(found->pw_dir);
}

// Makes each missing folder of `path` (absolute) with mode 0700, each only inside a folder
// that `user` owns: not even root makes its folder among another user's files. Returns 0, or
// the errno of the first folder that could not be made, with `failed` naming it.
int MakeFolders(const QByteArray &path, uid_t user, QByteArray &failed)
{
    Q_ASSERT(path.startsWith('/'));
    QByteArray parent = QByteArrayLiteral("/");
    qsizetype from = 1;
    while (from <= path.size()) {
        qsizetype slash = path.indexOf('/', from);
        if (slash < 0)
            slash = path.size();
        if (slash > from) {
            const QByteArray prefix = path.left(slash);
            struct stat st {};
            if (::lstat(prefix.constData(), &st) != 0) {
                if (errno != ENOENT) {
                    failed = prefix;
                    return errno;
                }
                struct stat above {};
                if (::stat(parent.constData(), &above) != 0 || above.st_uid != user) {
                    failed = parent;
                    return EACCES;
                }
                if (::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST) {
                    failed = prefix;
                    return errno;
                }
            }
            parent = prefix;
        }
        from = slash + 1;
    }
    return 0;
}

// The state folder made ready for the report: 0, or the errno that refuses it.
int PrepareStateFolder(const QByteArray &folder, uid_t user, QByteArray &failed)
{
    if (const int error = MakeFolders(folder, user, failed))
        return error;
    failed = folder;
    struct stat st {};
    if (::lstat(folder.constData(), &st) != 0)
        return errno;
    // The folder is the user's own; one that is a link or someone else's could lead the report
    // (and the file that takes its place) anywhere.
    if (S_ISLNK(st.st_mode))
        return ELOOP;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    if (st.st_uid != user)
        return EACCES;
    return 0;
}

// Replaces the file; 0 or the errno of the failure.
int Replace(const QByteArray &path, const QByteArray &bytes)
{
    try {
        ReplaceFileContents(path, bytes);
        return 0;
    } catch (const EInOutError &e) {
        return e.ErrorCode() ? e.ErrorCode() : EIO;
    }
}

void Failed(ReportOutcome &outcome, const QByteArray &path, int error)
{
    outcome.written = false;
    outcome.path = path;
    outcome.error = error;
    outcome.reason = core::SystemErrorText(error);
}

} // namespace

ReportEnvironment ReportEnvironment::OfProcess()
{
    ReportEnvironment environment;
    environment.user = ::geteuid();
    environment.home = qgetenv("HOME");
    if (environment.home.isEmpty())
        environment.home = HomeOfAccount(environment.user);
    environment.stateHome = qgetenv("XDG_STATE_HOME");
    return environment;
}

bool IsUsersProgramFolder(const QByteArray &folder, uid_t user)
{
    struct stat st {};
    if (folder.isEmpty() || ::stat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (st.st_uid != user)
        return false;
    if (user == 0 && IsSystemProgramFolder(Resolved(folder)))
        return false;
    return ::faccessat(AT_FDCWD, folder.constData(), W_OK, AT_EACCESS) == 0;
}

QByteArray StateReportFile(const ReportEnvironment &environment)
{
    const auto trimmed = [](QByteArray path) {
        while (path.endsWith('/'))
            path.chop(1);
        return path;
    };
    QByteArray base;
    if (environment.stateHome.startsWith('/'))
        base = trimmed(environment.stateHome);
    else if (environment.home.startsWith('/'))
        base = trimmed(environment.home) + "/.local/state";
    else
        return {};
    return base + '/' + kStateFolderName + '/' + kReportName;
}

ReportOutcome WriteLoadReport(const QByteArray &programFile, const ReportEnvironment &environment,
                              const QByteArray &bytes)
{
    ReportOutcome outcome;
    outcome.programFolder = core::FolderOf(programFile);
    const QByteArray beside = core::FileBeside(programFile, kReportName);
    if (IsUsersProgramFolder(outcome.programFolder, environment.user)) {
        const int error = Replace(beside, bytes);
        if (error == 0) {
            outcome.written = true;
            outcome.path = beside;
            return outcome;
        }
        Failed(outcome, beside, error);
        outcome.besideError = error;
        outcome.besideReason = outcome.reason;
    }

    const QByteArray stateFile = StateReportFile(environment);
    if (stateFile.isEmpty()) {
        // No home to keep it in: what was tried beside the program is what the user learns.
        if (outcome.path.isEmpty())
            Failed(outcome, beside, EACCES);
        return outcome;
    }
    QByteArray failed;
    if (const int error = PrepareStateFolder(core::FolderOf(stateFile), environment.user, failed)) {
        Failed(outcome, failed, error);
        return outcome;
    }
    struct stat st {};
    const bool existed = ::lstat(stateFile.constData(), &st) == 0;
    if (const int error = Replace(stateFile, bytes)) {
        Failed(outcome, stateFile, error);
        return outcome;
    }
    outcome.written = true;
    outcome.path = stateFile;
    outcome.inStateFolder = true;
    outcome.firstInStateFolder = !existed;
    outcome.error = 0;
    outcome.reason.clear();
    return outcome;
}
