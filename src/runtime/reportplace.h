#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Where the load-time report 1.txt goes. Beside the program file when that folder is the
// user's, as the report has always been found; else in the user's state folder
// ($XDG_STATE_HOME/loadtimer, by default ~/.local/state/loadtimer), so that an installed
// program (/usr/bin/loadtimer) still keeps the measured time somewhere the user can read it.
// Everything the choice depends on comes in as arguments, so that it can be tried out for any
// user and any folder.

// What the place depends on besides the program file: the user the report is written for and
// the variables of their environment, as the system gives them (bytes).
struct ReportEnvironment {
    uid_t user = 0;       // the effective user: the files are created as them
    QByteArray home;      // $HOME
    QByteArray stateHome; // $XDG_STATE_HOME, as set: it may be empty or relative

    // The running process's: its effective user, $HOME (or, when that is unset or empty, the
    // home folder of the user's account) and $XDG_STATE_HOME.
    static ReportEnvironment OfProcess();
};

// Whether `folder`, the folder that holds the program file, is `user`'s to write the report
// into: it is a folder owned by `user` that the process may write into (access(2) W_OK, as the
// effective user), and, when `user` is root, not a folder of the installed system's programs:
// "/" itself or anything under /usr, /bin, /sbin, /lib*, /opt or /etc (as the folder resolves,
// symbolic links followed). A folder owned by someone else is never the user's, not even
// root's: the report would be a file of root's among another user's files. The rule is kept
// small on purpose: ownership, the system's own answer to "may I write", and no writing into
// the system's program folders, where a stray 1.txt would stay behind for every user.
bool IsUsersProgramFolder(const QByteArray &folder, uid_t user);

// The report file in the state folder: $XDG_STATE_HOME/loadtimer/1.txt when $XDG_STATE_HOME
// is an absolute path, else $HOME/.local/state/loadtimer/1.txt (the XDG Base Directory rule);
// empty when $HOME is not absolute either.
QByteArray StateReportFile(const ReportEnvironment &environment);

// What became of one report.
struct ReportOutcome {
    bool written = false;
    // Where the report now is; when it was not written, the last place tried (a file, or the
    // folder that could not be made or used).
    QByteArray path;
    QByteArray programFolder;        // the folder that holds the program file
    bool inStateFolder = false;      // written to the state folder
    bool firstInStateFolder = false; // ... where there was no report before
    int besideError = 0;  // the folder was the user's, but the write beside the program failed
    QString besideReason; // ... and the system's text for it
    int error = 0;        // when not written: the errno of the last failure
    QString reason;       // ... and the system's text for it
};

// Writes `bytes` as the report of a program whose file is `programFile`: beside it when
// IsUsersProgramFolder says so and that write succeeds, else (the folder is not the user's,
// or the write failed: a read-only file system, a full disk, a read-only 1.txt) to
// StateReportFile(environment). The folders missing on the way to the state folder are made
// with mode 0700, each only inside a folder the user owns (else EACCES, naming that folder); a `loadtimer` folder that is a symbolic link or not owned by the user is
// refused (ELOOP, EACCES). Each file is replaced as ReplaceFileContents replaces it: whatever
// fails, the file holds its old report or the new one, never less. Never throws for a report
// that cannot be written: the outcome says where and why.
ReportOutcome WriteLoadReport(const QByteArray &programFile, const ReportEnvironment &environment,
                              const QByteArray &bytes);
