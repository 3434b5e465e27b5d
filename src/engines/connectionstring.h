#pragma once

#include <QString>
#include <QStringView>

#include <utility>
#include <vector>

namespace engines {

// An ADO-style connection string: "key=value" pairs separated by ";". Keys are compared
// without regard to case and kept as written; blanks around keys and values are dropped;
// a value may be quoted with ' or " (the quote doubled inside stands for itself), or braced as
// ODBC writes it, {...} with "}}" inside for "}", which keeps blanks and ";" in it. Empty pairs
// are allowed. When a key appears twice, the last wins.
class ConnectionString {
public:
    ConnectionString() = default;
    // Any value may hold a secret (a libpq Data Source has its own password=), so every value
    // that this object alone holds is overwritten when it goes.
    ~ConnectionString();
    ConnectionString(const ConnectionString &) = default;
    ConnectionString(ConnectionString &&) noexcept = default;
    ConnectionString &operator=(const ConnectionString &) = default;
    ConnectionString &operator=(ConnectionString &&) noexcept = default;

    // Throws EDatabaseError naming the (1-based) character where the text stops making sense.
    static ConnectionString Parse(const QString &text);

    bool Contains(QStringView key) const;
    QString Value(QStringView key) const; // empty when absent
    const std::vector<std::pair<QString, QString>> &Pairs() const { return pairs_; }

    // Overwrites and removes the secrets ("Password", "Pwd"), for Persist Security Info=False:
    // once connected, nothing readable of the password stays in this object.
    void DropSecrets();

    // Whether "Persist Security Info" asks to keep secrets (false when absent, as in ADO).
    bool PersistSecurityInfo() const;

    // Sets the value of `key` (the pair keeps its place and the key as first written), or adds
    // the pair at the end. The value it replaces is overwritten.
    void SetValue(const QString &key, const QString &value);

    // The pairs as a connection string that parses back to the same pairs: "key=value" joined
    // by ";", a value quoted with ' (doubled inside) where it holds ";", a quote or a brace first
    // or blanks at either end.
    QString ToString() const;

private:
    std::vector<std::pair<QString, QString>> pairs_;
};

// Overwrites the characters of `text` where it is their only holder (a copy shared with another
// holder stays that holder's), and empties it.
void WipeText(QString &text);

} // namespace engines
