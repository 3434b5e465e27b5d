/*
 * Converts a QString to code page 936 by way of UTF-8 and iconv, failing as a whole rather than
 * returning part of the text.
 */
#include "codepage.h"

#include "core/exceptions.h"

#include <iconv.h>

#include <cerrno>
#include <memory>
#include <QCoreApplication>

QByteArray ToCodePage936(const QString &text)
{
    const iconv_t cd = iconv_open("CP936", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw EConvertError(QCoreApplication::translate(
            "runtime::CodePage", "Code page 936 is not available on this system"));
    // Closes the descriptor on each way out, including the throw below.
    const std::unique_ptr<void, int (*)(iconv_t)> closer(cd, iconv_close);

    QByteArray in = text.toUtf8();
    QByteArray out(in.size() * 2 + 4, Qt::Uninitialized); // GBK never needs more than UTF-8
    char *inPtr = in.data();
    size_t inLeft = static_cast<size_t>(in.size());
    char *outPtr = out.data();
    size_t outLeft = static_cast<size_t>(out.size());
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1))
        throw EConvertError(
            QCoreApplication::translate("runtime::CodePage",
                                        "The text cannot be written in code page 936: %1")
                .arg(text));
    // iconv lowers `outLeft` by what it wrote. One character of 3 UTF-8 bytes gets a 10-byte
    // buffer; if it becomes 2 bytes, 8 are left and the result is cut to 2.
    out.truncate(out.size() - static_cast<qsizetype>(outLeft));
    return out;
}
