/*
 * Reads "key=value" text into an ordered list of pairs, answers lookups by a linear scan that
 * ignores case, and writes the list back as text. Parse makes one pass with a single index and
 * throws at the first thing it cannot read, so no partial result gets out. Values that are
 * replaced, dropped or destroyed go through WipeText first, which overwrites only text that nobody
 * else shares.
 */
#include "connectionstring.h"

#include "core/exceptions.h"

#include <algorithm>
#include <QCoreApplication>

namespace engines {

namespace {

// isSpace() is false for U+0000, so the null character is tested on its own.
bool IsBlank(QChar c)
{
    return c.isSpace() || c.unicode() == 0;
}

// Positions are counted in characters as a person counts them, not in UTF-16 units.
qsizetype CharacterPosition(const QString &text, qsizetype index)
{
    qsizetype position = 1;
    for (qsizetype i = 0; i < index && i < text.size(); ++i) {
        // The second half of a surrogate pair adds nothing: with an emoji (two units) before "x",
        // index 2 gives position 2. A low surrogate without its partner counts as a character.
        if (!(text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate()))
            ++position;
    }
    return position;
}

[[noreturn]] void Malformed(const QString &text, qsizetype index, const QString &what)
{
    // `what` is filled in last, so a "%1" inside a key it quotes is not taken for a place marker.
    throw EDatabaseError(
        QCoreApplication::translate("engines::ConnectionString",
                                    "The connection string is malformed at character %1: %2")
            .arg(CharacterPosition(text, index))
            .arg(what));
}

bool IsSecretKey(const QString &key)
{
    return key.compare(u"Password", Qt::CaseInsensitive) == 0
           || key.compare(u"Pwd", Qt::CaseInsensitive) == 0;
}

} // namespace

ConnectionString ConnectionString::Parse(const QString &text)
{
    ConnectionString result;
    const qsizetype n = text.size();
    qsizetype i = 0;
    auto skipBlanks = [&] {
        while (i < n && IsBlank(text.at(i)))
            ++i;
    };

    // Each turn reads one pair or skips one empty one, and leaves i after the ";" or at the end.
    while (true) {
        skipBlanks();
        if (i >= n)
            break;
        if (text.at(i) == u';') {
            ++i;
            continue;
        }

        const qsizetype keyStart = i;
        qsizetype j = i;
        // The key ends at the first "=", so a key cannot hold one: "a==b" gives key "a" and value
        // "=b".
        while (j < n && text.at(j) != u'=' && text.at(j) != u';')
            ++j;
        if (j >= n || text.at(j) == u';') {
            Malformed(text, keyStart,
                      QCoreApplication::translate("engines::ConnectionString",
                                                  "\"=\" expected after \"%1\"")
                          .arg(text.mid(i, j - i).trimmed()));
        }
        const QString key = text.mid(i, j - i).trimmed();
        if (key.isEmpty())
            Malformed(text, j,
                      QCoreApplication::translate("engines::ConnectionString",
                                                  "a key is missing before \"=\""));
        i = j + 1;
        // Skipped before the quote test, so that the value in "a= 'x'" still counts as quoted.
        skipBlanks();

        QString value;
        // A value enclosed in quotes (ADO's) or in braces (ODBC's, which the keywords of an ODBC
        // driver are written in): it runs to the closing character, and that character twice
        // inside stands for itself once.
        const bool quoted = i < n && (text.at(i) == u'\'' || text.at(i) == u'"');
        if (quoted || (i < n && text.at(i) == u'{')) {
            const QChar close = quoted ? text.at(i) : QChar(u'}');
            const qsizetype openedAt = i;
            ++i;
            // Room for the rest of the text at once: growing the value as it is read would leave
            // the characters read so far (a quoted password) behind in memory given back.
            value.reserve(n - i);
            while (true) {
                if (i >= n) {
                    Malformed(text, openedAt,
                              QCoreApplication::translate("engines::ConnectionString",
                                                          "the value of \"%1\" has no closing %2")
                                  .arg(key, close));
                }
                // A closing character followed by another is one character of the value: 'it''s'
                // gives it's, and {a}}b} gives a}b. A single one ends the value.
                if (text.at(i) == close) {
                    if (i + 1 < n && text.at(i + 1) == close) {
                        value.append(close);
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value.append(text.at(i));
                ++i;
            }
            skipBlanks();
            // After the closing character only blanks may come before ";" or the end; 'a'b is
            // refused at the b.
            if (i < n && text.at(i) != u';') {
                Malformed(text, i,
                          quoted ? QCoreApplication::translate(
                                       "engines::ConnectionString",
                                       "text after the closing quote of the value of \"%1\"")
                                       .arg(key)
                                 : QCoreApplication::translate(
                                       "engines::ConnectionString",
                                       "text after the closing brace of the value of \"%1\"")
                                       .arg(key));
            }
        } else {
            // A quote or brace further inside an unquoted value is an ordinary character: a=b'c
            // gives b'c.
            const qsizetype valueStart = i;
            while (i < n && text.at(i) != u';')
                ++i;
            value = text.mid(valueStart, i - valueStart).trimmed();
        }

        auto same = [&key](const auto &pair) {
            return pair.first.compare(key, Qt::CaseInsensitive) == 0;
        };
        // A repeated key keeps its first place and spelling and takes the last value:
        // "A=1;B=2;a=3" gives A=3, B=2.
        auto found = std::find_if(result.pairs_.begin(), result.pairs_.end(), same);
        if (found != result.pairs_.end()) {
            WipeText(found->second);
            found->second = std::move(value);
        } else
            result.pairs_.emplace_back(key, std::move(value));

        if (i < n)
            ++i; // the ";"
    }
    return result;
}

bool ConnectionString::Contains(QStringView key) const
{
    return std::any_of(pairs_.begin(), pairs_.end(), [key](const auto &pair) {
        return pair.first.compare(key, Qt::CaseInsensitive) == 0;
    });
}

// An absent key and an empty value look the same here; Contains() tells them apart. The returned
// string shares its characters with the stored one, and while a caller holds it, WipeText leaves
// them as they are.
QString ConnectionString::Value(QStringView key) const
{
    for (const auto &pair : pairs_) {
        if (pair.first.compare(key, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return {};
}

ConnectionString::~ConnectionString()
{
    for (auto &pair : pairs_)
        WipeText(pair.second);
}

void ConnectionString::DropSecrets()
{
    for (auto &pair : pairs_) {
        if (IsSecretKey(pair.first))
            WipeText(pair.second);
    }
    // Erasing comes after the wipe, since it releases the strings without overwriting their
    // characters.
    std::erase_if(pairs_, [](const auto &pair) { return IsSecretKey(pair.first); });
}

void ConnectionString::SetValue(const QString &key, const QString &value)
{
    // ToString() would write a blank key as "=value", which Parse refuses.
    Q_ASSERT(!key.trimmed().isEmpty());
    for (auto &pair : pairs_) {
        if (pair.first.compare(key, Qt::CaseInsensitive) == 0) {
            WipeText(pair.second);
            pair.second = value;
            return;
        }
    }
    pairs_.emplace_back(key, value);
}

QString ConnectionString::ToString() const
{
    QString text;
    for (const auto &[key, value] : pairs_) {
        if (!text.isEmpty())
            text += u';';
        text += key;
        text += u'=';
        // Only what Parse would misread is quoted: "a;b" and " x" are, while "it's" stays bare
        // because its quote is not first. The empty test guards front() and back(), which need at
        // least one character.
        const bool quoted = value.contains(u';') || value.startsWith(u'\'')
                            || value.startsWith(u'"') || value.startsWith(u'{')
                            || (!value.isEmpty()
                                && (IsBlank(value.front()) || IsBlank(value.back())));
        if (quoted) {
            text += u'\'';
            // The doubling is done on a copy, so the stored value stays as it is: it's;x is
            // written as 'it''s;x'.
            text += QString(value).replace(u'\'', QStringLiteral("''"));
            text += u'\'';
        } else {
            text += value;
        }
    }
    return text;
}

void WipeText(QString &text)
{
    // Filling a shared string would first make a private copy and overwrite only that, so it is
    // skipped for shared text.
    if (text.isDetached())
        text.fill(QChar(0));
    text.clear();
}

bool ConnectionString::PersistSecurityInfo() const
{
    // An absent key gives an empty value, which matches neither word, so the answer is false; so
    // it is for other spellings such as "1".
    const QString value = Value(u"Persist Security Info");
    return value.compare(u"True", Qt::CaseInsensitive) == 0
           || value.compare(u"Yes", Qt::CaseInsensitive) == 0;
}

} // namespace engines
