/*
 * Reads the settings text into a StoredObject tree by recursive descent, straight from the
 * characters. One position and one line counter are shared by all the methods and only move
 * forward: Peek passes blanks and shows the next character, and by it the parsing methods choose
 * what to read. Since nothing is read twice from the start, a keyword is tested before it is
 * consumed. The first deviation throws with the current line, so the caller gets a whole tree or
 * none.
 */
#include "storedsettingsparser.h"

#include "exceptions.h"

#include <QCoreApplication>
#include <QStringList>

#include <limits>

namespace core {

namespace {

// Objects nest as the window's controls do (a form, a panel, a control on it): a handful of
// levels. The bound keeps hostile text from taking the stack down with it.
constexpr int kDeepestNesting = 64;

// Holds the state of one run. It serves a single ParseRoot call, because the position is never set
// back.
class Parser {
public:
    explicit Parser(const QString &text) : text_(text) {}

    StoredObject ParseRoot()
    {
        StoredObject root = ParseObject();
        SkipBlanks();
        if (pos_ < text_.size())
            Fail(QCoreApplication::translate("core::StoredSettingsParser",
                                             "text after the end of the root object"));
        return root;
    }

private:
    [[noreturn]] void Fail(const QString &what) const
    {
        throw EReadError(QCoreApplication::translate("core::StoredSettingsParser",
                                                     "Stored settings, line %1: %2")
                             .arg(line_)
                             .arg(what));
    }

    // Every line end has to be passed here, or line_ falls behind. The other methods step only
    // over characters they have identified, and ParseString refuses a line end inside quotes.
    void SkipBlanks()
    {
        while (pos_ < text_.size()) {
            const QChar c = text_.at(pos_);
            if (c == u'\n')
                ++line_;
            if (!c.isSpace())
                break;
            ++pos_;
        }
    }

    // Leaves pos_ on the character it returns, so a caller can consume it with a bare ++pos_. The
    // end of the text gives a null QChar, which equals none of the characters the callers look
    // for.
    QChar Peek()
    {
        SkipBlanks();
        return pos_ < text_.size() ? text_.at(pos_) : QChar();
    }

    void Expect(QChar c)
    {
        if (Peek() != c)
            Fail(QCoreApplication::translate("core::StoredSettingsParser", "'%1' expected").arg(c));
        ++pos_;
    }

    static bool IsIdentifierStart(QChar c) { return c.isLetter() || c == u'_'; }
    static bool IsIdentifierPart(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

    QString Identifier()
    {
        if (!IsIdentifierStart(Peek()))
            Fail(QCoreApplication::translate("core::StoredSettingsParser", "name expected"));
        const qsizetype start = pos_;
        while (pos_ < text_.size() && IsIdentifierPart(text_.at(pos_)))
            ++pos_;
        return text_.mid(start, pos_ - start);
    }

    // A dot counts only directly after a name: Font.Height is one name, but in "Font .Height" the
    // name ends at Font.
    QString DottedName()
    {
        QString name = Identifier();
        while (pos_ < text_.size() && text_.at(pos_) == u'.') {
            ++pos_;
            name += u'.' + Identifier();
        }
        return name;
    }

    // Compares the whole word, so EndColor is not taken for end. Only blanks are passed; the
    // caller consumes the word with Identifier().
    bool AtKeyword(QStringView keyword)
    {
        if (!IsIdentifierStart(Peek()))
            return false;
        qsizetype end = pos_;
        while (end < text_.size() && IsIdentifierPart(text_.at(end)))
            ++end;
        return QStringView(text_).mid(pos_, end - pos_).compare(keyword, Qt::CaseInsensitive) == 0;
    }

    StoredObject ParseObject(int depth = 1)
    {
        if (!AtKeyword(u"object"))
            Fail(QCoreApplication::translate("core::StoredSettingsParser", "'object' expected"));
        // The root has depth 1, so 64 levels pass and the 65th object is refused before its
        // children are read. This also bounds FormReader::CreateChildren, which recurses over the
        // same tree.
        if (depth > kDeepestNesting)
            Fail(QCoreApplication::translate("core::StoredSettingsParser",
                                             "objects nested more than %1 deep")
                     .arg(kDeepestNesting));
        StoredObject object;
        // AtKeyword has passed the blanks, so this is the line of the word object itself, which
        // the next call consumes.
        object.line = line_;
        Identifier();
        object.name = Identifier();
        Expect(u':');
        object.className = Identifier();
        for (;;) {
            // Tested before a property is tried, so that a missing end is reported as that and not
            // as a missing name.
            if (Peek().isNull())
                Fail(QCoreApplication::translate("core::StoredSettingsParser", "'end' expected"));
            if (AtKeyword(u"end")) {
                Identifier();
                return object;
            }
            if (AtKeyword(u"object")) {
                object.children.push_back(ParseObject(depth + 1));
                continue;
            }
            StoredProperty property;
            property.line = line_;
            property.name = DottedName();
            Expect(u'=');
            property.value = ParseValue();
            object.properties.push_back(std::move(property));
        }
    }

    // The first character settles the kind, and pos_ is still on it when the method for that kind
    // starts. A word other than True or False stays an identifier; FormReader::ApplySetting
    // decides later what it refers to.
    StoredValue ParseValue()
    {
        const QChar c = Peek();
        if (c == u'\'' || c == u'#')
            return {StoredValue::Kind::String, ParseString()};
        if (c == u'-' || c.isDigit())
            return ParseInteger();
        if (c == u'[')
            return {StoredValue::Kind::Set, ParseSet()};
        if (c == u'<') {
            ++pos_;
            Expect(u'>');
            return {StoredValue::Kind::Collection, QVariantList()};
        }
        if (IsIdentifierStart(c)) {
            const QString name = DottedName();
            if (name.compare(u"True", Qt::CaseInsensitive) == 0)
                return {StoredValue::Kind::Boolean, true};
            if (name.compare(u"False", Qt::CaseInsensitive) == 0)
                return {StoredValue::Kind::Boolean, false};
            return {StoredValue::Kind::Identifier, name};
        }
        Fail(QCoreApplication::translate("core::StoredSettingsParser", "value expected"));
    }

    // Converts to 64 bits first and narrows what fits: 2147483647 is stored as int, 2147483648 as
    // qlonglong. A lone minus and a number beyond 64 bits both fail in the conversion. Of 12.5
    // only 12 is read, and the dot then fails in ParseObject as a missing name.
    StoredValue ParseInteger()
    {
        const qsizetype start = pos_;
        if (text_.at(pos_) == u'-')
            ++pos_;
        while (pos_ < text_.size() && text_.at(pos_).isDigit())
            ++pos_;
        bool ok = false;
        const qlonglong value = text_.mid(start, pos_ - start).toLongLong(&ok);
        if (!ok)
            Fail(QCoreApplication::translate("core::StoredSettingsParser", "integer expected"));
        if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
            return {StoredValue::Kind::Integer, static_cast<int>(value)};
        return {StoredValue::Kind::Integer, value};
    }

    // Joins quoted pieces and character codes until something else follows: 'It''s'#33 gives
    // It's!. Peek passes blanks and line ends between pieces, so they join with or without a +.
    QString ParseString()
    {
        QString result;
        bool anyPiece = false;
        for (;;) {
            const QChar c = Peek();
            if (c == u'\'') {
                ++pos_;
                for (;;) {
                    // A line end that belongs to the value has to be written as a code, #10.
                    if (pos_ >= text_.size() || text_.at(pos_) == u'\n')
                        Fail(QCoreApplication::translate("core::StoredSettingsParser",
                                                         "unterminated string"));
                    const QChar s = text_.at(pos_++);
                    if (s != u'\'') {
                        result += s;
                    } else if (pos_ < text_.size() && text_.at(pos_) == u'\'') {
                        result += s;
                        ++pos_;
                    } else {
                        break;
                    }
                }
            } else if (c == u'#') {
                ++pos_;
                const qsizetype start = pos_;
                while (pos_ < text_.size() && text_.at(pos_).isDigit())
                    ++pos_;
                bool ok = false;
                const uint code = text_.mid(start, pos_ - start).toUInt(&ok);
                // A # without digits fails here too, since an empty text does not convert.
                // 0x10FFFF is the last Unicode code point.
                if (!ok || code > 0x10FFFF)
                    Fail(QCoreApplication::translate("core::StoredSettingsParser",
                                                     "character code expected"));
                const char32_t ch = code;
                // A code above 0xFFFF adds two UTF-16 units, so the string can grow by two for one
                // code.
                result += QString::fromUcs4(&ch, 1);
            } else if (c == u'+' && anyPiece) {
                ++pos_;
                const QChar next = Peek();
                // Only looks at the next piece, which the next round reads; a + with nothing to
                // join is an error.
                if (next != u'\'' && next != u'#')
                    Fail(QCoreApplication::translate("core::StoredSettingsParser",
                                                     "string expected after '+'"));
                continue;
            } else {
                return result;
            }
            anyPiece = true;
        }
    }

    QStringList ParseSet()
    {
        Expect(u'[');
        QStringList items;
        if (Peek() == u']') {
            ++pos_;
            return items;
        }
        for (;;) {
            items << Identifier();
            const QChar c = Peek();
            // Both ] and a comma have to be consumed, so this comes before the tests. After a
            // comma the next round demands a name, so [fsBold,] fails.
            ++pos_;
            if (c == u']')
                return items;
            if (c != u',')
                Fail(QCoreApplication::translate("core::StoredSettingsParser",
                                                 "',' or ']' expected"));
        }
    }

    // The caller's string, not a copy: it has to outlive the parser, which ParseStoredSettings
    // keeps for one expression only.
    const QString &text_;
    qsizetype pos_ = 0;
    int line_ = 1;
};

} // namespace

StoredObject ParseStoredSettings(const QString &text)
{
    return Parser(text).ParseRoot();
}

} // namespace core
