#pragma once

#include <QByteArray>
#include <QString>

// Replaces a file's whole content with `bytes` so that the file always holds either its old
// content or the new one: the bytes go to a new file in the same folder, which then takes the
// file's place. A file that exists but may not be written is left alone. Failures raise
// EInOutError with the operating system's error code.
void ReplaceFileContents(const QString &path, const QByteArray &bytes);
