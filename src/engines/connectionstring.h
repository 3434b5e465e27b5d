#pragma once

#include <QString>
#include <QStringView>

#include <utility>
#include <vector>

namespace engines {

// An ADO-style connection string: "key=value" pairs separated by ";". Keys are compared
// without regard to case and kept as written; blanks around keys and values are dropped;
// a value may be quoted with ' or " (the quote doubled inside stands for itself), which keeps
// blanks and ";" in it. Empty pairs are allowed. When a key appears twice, the last wins.
class ConnectionString {
public:
    ConnectionString() = default;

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

private:
    std::vector<std::pair<QString, QString>> pairs_;
};

} // namespace engines
