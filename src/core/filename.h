#pragma once

#include <QByteArray>
#include <QString>

// File names as the system has them: bytes. Qt reads a name as UTF-8 and turns a byte that is
// not UTF-8 into U+FFFD, so a name that went through QString (QDir::currentPath(),
// QCoreApplication::applicationFilePath()) no longer names the file when it was written in
// another encoding (the GB18030 bytes of 数据, \xca\xfd\xbe\xdd, on older Chinese systems).
// What the system gives is kept here as bytes up to the call that opens the file; it becomes
// text only to be shown.
namespace core {

// The current directory, absolute, or empty when the system cannot say (it was removed).
QByteArray CurrentFolder();

// The running program's file, absolute, or empty when the system cannot say.
QByteArray ProgramFile();

// The folder that holds `file`, without trailing slashes: "/opt/bin/prog" gives "/opt/bin",
// "/prog" gives "/"; a
// `file` without a folder part is in the current directory (empty when the system cannot say).
QByteArray FolderOf(const QByteArray &file);

// The path of `name` in the folder that holds `file`: "/opt/bin/prog" and "1.txt" give
// "/opt/bin/1.txt"; a `file` without a folder part is taken in the current directory.
// `name` must be a plain name, without a "/".
QByteArray FileBeside(const QByteArray &file, const QByteArray &name);

// A file name for a message: UTF-8 as UTF-8; every byte that does not belong to a valid UTF-8
// sequence, and every control character, as \xNN ("\xca\xfd\xbe\xdd/1.mdb"). The escape, not
// U+FFFD, so that two names that differ only there still read differently, and so that the
// name can be typed again, as ls -b and the shell's $'...' write it.
QString DisplayFileName(const QByteArray &name);

} // namespace core
