#include "sqliterowid.h"

#include "sqlitestatement.h"

#include <QSet>

#include <vector>

namespace engines::sqlite {

namespace {

// One token of a statement: enough of SQLite's own tokenizer to find the top level of a select
// (strings, quoted names and comments skipped as SQLite skips them).
struct Token {
    enum class Kind { Word, Quoted, Punct, Other };
    Kind kind = Kind::Other;
    qsizetype start = 0;
    qsizetype end = 0;
    QString text; // a word in upper case, a quoted name unquoted, a punctuation character
};

bool IsWordStart(QChar c)
{
    return c.isLetter() || c == u'_' || c.unicode() >= 0x80;
}

bool IsWordPart(QChar c)
{
    return IsWordStart(c) || c.isDigit() || c == u'$';
}

// The end of a quoted run that starts at `from` (after its opening quote), the quote doubled
// inside it; the unquoted text goes to `text`.
qsizetype QuotedEnd(const QString &sql, qsizetype from, QChar close, QString *text)
{
    qsizetype i = from;
    while (i < sql.size()) {
        if (sql[i] == close) {
            if (close != u']' && i + 1 < sql.size() && sql[i + 1] == close) {
                if (text)
                    *text += close;
                i += 2;
                continue;
            }
            return i + 1;
        }
        if (text)
            *text += sql[i];
        ++i;
    }
    return i;
}

std::vector<Token> Tokenize(const QString &sql)
{
    std::vector<Token> tokens;
    qsizetype i = 0;
    const qsizetype n = sql.size();
    while (i < n) {
        const QChar c = sql[i];
        if (c.isSpace()) {
            ++i;
        } else if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            while (i < n && sql[i] != u'\n')
                ++i;
        } else if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            const qsizetype end = sql.indexOf(QStringLiteral("*/"), i + 2);
            i = end < 0 ? n : end + 2;
        } else if (c == u'\'') {
            const qsizetype start = i;
            i = QuotedEnd(sql, i + 1, u'\'', nullptr);
            tokens.push_back({Token::Kind::Other, start, i, {}});
        } else if (c == u'"' || c == u'`' || c == u'[') {
            Token token{Token::Kind::Quoted, i, i, {}};
            i = QuotedEnd(sql, i + 1, c == u'[' ? QChar(u']') : c, &token.text);
            token.end = i;
            tokens.push_back(std::move(token));
        } else if (IsWordStart(c)) {
            const qsizetype start = i;
            while (i < n && IsWordPart(sql[i]))
                ++i;
            tokens.push_back({Token::Kind::Word, start, i, sql.mid(start, i - start).toUpper()});
        } else if (c.isDigit() || (c == u'.' && i + 1 < n && sql[i + 1].isDigit())) {
            const qsizetype start = i;
            while (i < n
                   && (sql[i].isLetterOrNumber() || sql[i] == u'.' || sql[i] == u'_'
                       || ((sql[i] == u'+' || sql[i] == u'-')
                           && (sql[i - 1] == u'e' || sql[i - 1] == u'E'))))
                ++i;
            tokens.push_back({Token::Kind::Other, start, i, {}});
        } else {
            tokens.push_back({Token::Kind::Punct, i, i + 1, QString(c)});
            ++i;
        }
    }
    return tokens;
}

bool IsWord(const Token &token, const char *word)
{
    return token.kind == Token::Kind::Word && token.text == QLatin1String(word);
}

bool IsPunct(const Token &token, char16_t c)
{
    return token.kind == Token::Kind::Punct && token.text.size() == 1 && token.text[0] == c;
}

// Words that make a select's rows something else than one row of its table each: where one of
// them stands among the result columns at the statement's top level, no rowid is added.
const QSet<QString> &NotOneRowPerRow()
{
    static const QSet<QString> words{
        u"DISTINCT"_qs, u"UNION"_qs,  u"INTERSECT"_qs, u"EXCEPT"_qs, u"GROUP"_qs,
        u"HAVING"_qs,   u"WINDOW"_qs, u"VALUES"_qs,    u"SELECT"_qs,
    };
    return words;
}

// The words that may follow a table's name in a from clause, which are no alias of it.
const QSet<QString> &Keywords()
{
    static const QSet<QString> words{
        u"DISTINCT"_qs, u"UNION"_qs,  u"INTERSECT"_qs, u"EXCEPT"_qs,  u"GROUP"_qs,  u"HAVING"_qs,
        u"WINDOW"_qs,   u"VALUES"_qs, u"JOIN"_qs,      u"NATURAL"_qs, u"CROSS"_qs,  u"INNER"_qs,
        u"LEFT"_qs,     u"RIGHT"_qs,  u"FULL"_qs,      u"OUTER"_qs,   u"ON"_qs,     u"USING"_qs,
        u"INDEXED"_qs,  u"NOT"_qs,    u"AS"_qs,        u"FROM"_qs,    u"SELECT"_qs, u"WHERE"_qs,
        u"ORDER"_qs,    u"LIMIT"_qs,
    };
    return words;
}

// The aggregate functions SQLite has built in: a call of one folds many rows into one.
const QSet<QString> &Aggregates()
{
    static const QSet<QString> words{
        u"COUNT"_qs,
        u"SUM"_qs,
        u"TOTAL"_qs,
        u"AVG"_qs,
        u"MIN"_qs,
        u"MAX"_qs,
        u"GROUP_CONCAT"_qs,
        u"STRING_AGG"_qs,
        u"JSON_GROUP_ARRAY"_qs,
        u"JSON_GROUP_OBJECT"_qs,
    };
    return words;
}

bool IsName(const Token &token)
{
    return token.kind == Token::Kind::Quoted
           || (token.kind == Token::Kind::Word && !Keywords().contains(token.text));
}

} // namespace

QString FreeRowidName(const QStringList &columns)
{
    for (const QString &name : {u"rowid"_qs, u"oid"_qs, u"_rowid_"_qs}) {
        if (!columns.contains(name, Qt::CaseInsensitive))
            return name;
    }
    return {};
}

std::optional<RowidSelect> WithRowid(sqlite3 *db, const QString &sql)
{
    const std::vector<Token> tokens = Tokenize(sql);
    if (tokens.empty() || !IsWord(tokens[0], "SELECT"))
        return std::nullopt;

    // The result columns, up to the top level's "from".
    std::size_t from = 0;
    int depth = 0;
    for (std::size_t i = 1; i < tokens.size() && from == 0; ++i) {
        const Token &t = tokens[i];
        if (IsPunct(t, u'('))
            ++depth;
        else if (IsPunct(t, u')'))
            --depth;
        else if (t.kind == Token::Kind::Word && Aggregates().contains(t.text)
                 && i + 1 < tokens.size() && IsPunct(tokens[i + 1], u'('))
            return std::nullopt;
        else if (depth == 0 && IsWord(t, "FROM"))
            from = i;
        else if (depth == 0
                 && (IsPunct(t, u';')
                     || (t.kind == Token::Kind::Word && NotOneRowPerRow().contains(t.text))))
            return std::nullopt;
    }
    if (from == 0 || depth != 0)
        return std::nullopt;

    // One table named alone, maybe with an alias.
    std::size_t i = from + 1;
    if (i >= tokens.size() || !IsName(tokens[i]))
        return std::nullopt;
    const QString table = tokens[i].kind == Token::Kind::Quoted
                              ? tokens[i].text
                              : sql.mid(tokens[i].start, tokens[i].end - tokens[i].start);
    ++i;
    if (i < tokens.size() && IsWord(tokens[i], "AS")) {
        ++i;
        if (i >= tokens.size() || !IsName(tokens[i]))
            return std::nullopt;
        ++i;
    } else if (i < tokens.size() && IsName(tokens[i])) {
        ++i;
    }

    // Then only a condition, an order and a limit: nothing that joins, groups or adds rows.
    if (i < tokens.size() && !IsPunct(tokens[i], u';') && !IsWord(tokens[i], "WHERE")
        && !IsWord(tokens[i], "ORDER") && !IsWord(tokens[i], "LIMIT"))
        return std::nullopt;
    for (depth = 0; i < tokens.size(); ++i) {
        const Token &t = tokens[i];
        if (IsPunct(t, u'('))
            ++depth;
        else if (IsPunct(t, u')'))
            --depth;
        else if (depth == 0 && IsPunct(t, u';'))
            break;
        else if (depth == 0 && t.kind == Token::Kind::Word
                 && (t.text == u"UNION" || t.text == u"INTERSECT" || t.text == u"EXCEPT"
                     || t.text == u"GROUP" || t.text == u"HAVING" || t.text == u"WINDOW"
                     || t.text == u"JOIN"))
            return std::nullopt;
    }

    // xinfo, not info: a generated column takes a name as well.
    QStringList names, key;
    SqliteStatement columns(db, QStringLiteral("select name, pk from pragma_table_xinfo(?1)"));
    columns.Bind(1, table);
    while (columns.Step()) {
        names << columns.Value(0).toString();
        if (columns.Value(1).toLongLong() > 0)
            key << names.back();
    }
    const QString rowid = FreeRowidName(names);
    if (rowid.isEmpty())
        return std::nullopt;
    const qsizetype at = tokens[from].start;
    return RowidSelect{sql.left(at) + QStringLiteral(", ") + QuoteIdentifier(rowid) + u' '
                           + sql.mid(at),
                       table, key};
}

} // namespace engines::sqlite
