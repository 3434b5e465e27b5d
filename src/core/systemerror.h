#pragma once

#include <QString>

#include <exception>

// The system's own words for what went wrong, as the user's locale has them. The C library
// translates its reasons into the language of LC_MESSAGES and writes them in the character set
// of LC_CTYPE (GB18030 in zh_CN.GB18030, EUC-JP, ...), while Qt reads every byte string as
// UTF-8: a reason put into a message as Qt reads it is garbled in any locale that is not UTF-8.
namespace core {

// The reason for the errno value `error` ("No such file or directory", "没有那个文件或目录"),
// decoded from the locale's character set. Thread-safe; any int is accepted (an unknown one
// gives the library's "Unknown error N").
QString SystemErrorText(int error);

// A text that the C library or another system library wrote in the locale's character set
// (a translated message of libpq's own, say), decoded; a byte that does not decode becomes
// U+FFFD. `text` may be null (an empty text). Thread-safe.
QString LocaleText(const char *text);

// What a failure says, as a message: an Exception's own message; for a std::system_error of
// the system's errno values (a thread that could not be started, ...) its reason through
// SystemErrorText; for any other std::exception its what() as UTF-8.
QString ExceptionText(const std::exception &e);

} // namespace core
