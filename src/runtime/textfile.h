#pragma once

#include <QByteArray>

// Replaces a file's whole content with `bytes` so that the file always holds either its old
// content or the new one: the bytes go to a new file in the same folder, which then takes the
// file's place. A file that exists but may not be written is left alone. `path` is the file's
// name as the system has it (bytes, in whatever encoding its folders were named). Failures
// raise EInOutError with the operating system's error code, its message naming the file
// (core::DisplayFileName) and the system's reason.
void ReplaceFileContents(const QByteArray &path, const QByteArray &bytes);
