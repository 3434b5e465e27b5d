#include "filename.h"

#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace core {

namespace {

// The length of the valid UTF-8 sequence that starts `bytes` at `at` (1 to 4), or 0 when none
// does there: a stray continuation byte, a cut sequence, an overlong form, a surrogate or a
// code point above U+10FFFF.
int Utf8SequenceAt(const QByteArray &bytes, qsizetype at)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes.at(i)); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    int length = 0;
    unsigned char low = 0x80, high = 0xbf; // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0; // overlong below
        else if (lead == 0xed)
            high = 0x9f; // surrogates above
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f; // above U+10FFFF
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (int i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xbf)
            return 0;
    }
    return length;
}

} // namespace

QByteArray CurrentFolder()
{
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()))
            return QByteArray(buffer.data());
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

QByteArray ProgramFile()
{
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t size = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (size < 0)
            return {};
        if (std::size_t(size) < buffer.size()) {
            QByteArray path(buffer.data(), size);
            // A program file replaced since it started (a rebuild) is named with this mark; its
            // folder is still the one it was started from.
            static const QByteArray deleted(" (deleted)");
            struct stat st {};
            if (path.endsWith(deleted) && ::lstat(path.constData(), &st) != 0)
                path.chop(deleted.size());
            return path;
        }
        buffer.resize(buffer.size() * 2);
    }
}

QByteArray FolderOf(const QByteArray &file)
{
    qsizetype slash = file.lastIndexOf('/');
    if (slash < 0)
        return CurrentFolder();
    while (slash > 0 && file.at(slash - 1) == '/')
        --slash;
    return slash == 0 ? QByteArrayLiteral("/") : file.left(slash);
}

QByteArray FileBeside(const QByteArray &file, const QByteArray &name)
{
    Q_ASSERT(!name.isEmpty() && !name.contains('/'));
    const QByteArray folder = FolderOf(file);
    if (folder.isEmpty())
        return name;
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

QString DisplayFileName(const QByteArray &name)
{
    QString text;
    text.reserve(name.size());
    qsizetype start = 0; // of the valid UTF-8 not yet appended
    qsizetype at = 0;
    while (at < name.size()) {
        const auto byte = static_cast<unsigned char>(name.at(at));
        const int length = Utf8SequenceAt(name, at);
        if (length > 0 && byte >= 0x20 && byte != 0x7f) {
            at += length;
            continue;
        }
        text += QString::fromUtf8(name.constData() + start, at - start);
        text += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
        start = ++at;
    }
    text += QString::fromUtf8(name.constData() + start, at - start);
    return text;
}

} // namespace core
