#include "systemerror.h"

#include "exceptions.h"

#include <QByteArray>
#include <QScopeGuard>

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace core {

namespace {

bool IsUtf8(const char *codeset)
{
    return qstricmp(codeset, "UTF-8") == 0 || qstricmp(codeset, "UTF8") == 0;
}

// `text` converted from `codeset` to UTF-8, or nullopt when iconv does not know the codeset.
// A byte that does not decode is replaced and the conversion goes on after it.
std::optional<QByteArray> ToUtf8(const char *codeset, const char *text, std::size_t size)
{
    const iconv_t converter = ::iconv_open("UTF-8", codeset);
    if (converter == iconv_t(-1))
        return std::nullopt;
    const auto close = qScopeGuard([converter] { ::iconv_close(converter); });
    QByteArray out;
    char buffer[256];
    char *in = const_cast<char *>(text); // iconv's signature; it only reads the input
    std::size_t inLeft = size;
    while (inLeft > 0) {
        char *put = buffer;
        std::size_t putLeft = sizeof buffer;
        const std::size_t rc = ::iconv(converter, &in, &inLeft, &put, &putLeft);
        out.append(buffer, put - buffer);
        if (rc == std::size_t(-1)) {
            if (errno == E2BIG)
                continue;
            // An invalid or cut sequence: one byte is given up, as QString does with UTF-8.
            out.append("\xef\xbf\xbd");
            ++in;
            --inLeft;
        }
    }
    return out;
}

} // namespace

QString LocaleText(const char *text)
{
    if (!text || !*text)
        return {};
    // The codeset of this thread's locale: the one the C library has just written in.
    const char *codeset = ::nl_langinfo(CODESET);
    const std::size_t size = std::strlen(text);
    if (!codeset || !*codeset || IsUtf8(codeset))
        return QString::fromUtf8(text, qsizetype(size));
    if (const std::optional<QByteArray> utf8 = ToUtf8(codeset, text, size))
        return QString::fromUtf8(*utf8);
    return QString::fromUtf8(text, qsizetype(size));
}

QString SystemErrorText(int error)
{
    char buffer[256];
    // The GNU strerror_r, which returns its text (in the buffer or a static one).
    return LocaleText(strerror_r(error, buffer, sizeof buffer));
}

QString ExceptionText(const std::exception &e)
{
    if (const auto *own = dynamic_cast<const Exception *>(&e))
        return own->Message();
    if (const auto *system = dynamic_cast<const std::system_error *>(&e)) {
        const std::error_category &category = system->code().category();
        if (category == std::generic_category() || category == std::system_category()) {
            // what() is "<what was done>: <the library's reason>" or the reason alone; the
            // reason came through strerror, in the locale's character set.
            const std::string reason = system->code().message();
            std::string_view what(system->what());
            if (what.size() >= reason.size() && what.substr(what.size() - reason.size()) == reason)
                what.remove_suffix(reason.size());
            return QString::fromUtf8(what.data(), qsizetype(what.size()))
                   + SystemErrorText(system->code().value());
        }
    }
    return QString::fromUtf8(e.what());
}

} // namespace core
