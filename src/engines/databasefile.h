#pragma once

#include "core/systemerror.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <optional>

// What the file engines share about the database file itself: which file the path names, and
// refusing, before anything opens it, a path that names no regular file (a named pipe would
// block the open for ever, a device may act on being opened).
namespace engines {

// The file a path named at some moment: another file put in its place (a rename over it, a
// copy after a delete) has another identity, however alike the two are.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

// The identity of the regular file `fileName` names now. Throws EOleException naming the file
// (as `displayName`) and saying what is wrong: "/srv/data/1.mdb could not be opened: No such
// file or directory", "/srv/data/1.mdb is a directory, not a database file", ...; when no file
// of that name is there, the sentence `whenMissing` (if any) follows the reason.
FileIdentity CheckDatabaseFile(const QByteArray &fileName, const QString &displayName,
                               const QString &whenMissing = {});

// As above, but a path that names nothing any more gives no identity instead of an error
// (no file or folder of that name).
std::optional<FileIdentity> IdentityIfPresent(const QByteArray &fileName,
                                              const QString &displayName);

// `fileName` as an absolute path: a relative name is taken in the current folder, whose name
// stays the system's bytes (it need not be UTF-8). When the system cannot name the current
// folder (it was removed), the name stays as it is and the open says what is wrong.
QByteArray AbsoluteFileName(const QByteArray &fileName);

// The system's text for an errno value ("Permission denied"), in the locale's language.
using core::SystemErrorText;

// E_FAIL, the code a file that cannot be used carries.
constexpr std::int32_t kFileFailure = std::int32_t(0x80004005u);

} // namespace engines
