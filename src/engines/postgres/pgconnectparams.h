#pragma once

#include <QByteArray>
#include <QString>

#include <libpq-fe.h>

#include <vector>

namespace engines {
class ConnectionString;
}

namespace engines::postgres {

// The keyword/value pairs handed to PQconnectStartParams. Values are never pasted into a conninfo
// text, so quotes or blanks in a user name or password cannot change what is connected to.
// Secret values are overwritten with zeros when the object goes.
class PgConnectParams {
public:
    PgConnectParams() = default;
    ~PgConnectParams();
    PgConnectParams(const PgConnectParams &) = delete;
    PgConnectParams &operator=(const PgConnectParams &) = delete;

    // From "Data Source" (a libpq URI or key/value string, expanded by libpq), "User ID" and
    // "Password". Throws EOleException when the Data Source does not parse.
    static void FromConnectionString(const ConnectionString &settings, PgConnectParams &into);
    // The parameters an open connection was made with (its password included), for a second
    // connection to the same server as the same user.
    static void FromConnection(PGconn *conn, PgConnectParams &into);

    void Add(const char *keyword, QByteArray value, bool secret = false);

    const char *const *Keywords() const { return keywordPointers_.data(); }
    const char *const *Values() const { return valuePointers_.data(); }
    bool ExpandDbname() const { return expandDbname_; }

    // Replaces every secret inside the text by asterisks (libpq's messages do not quote a
    // password, but a message is never trusted to).
    QString Masked(QString text) const;

private:
    void Rebuild();
    std::vector<QByteArray> keywords_, values_;
    std::vector<bool> secret_;
    std::vector<QByteArray> maskOnly_; // secrets that are no parameter of their own
    std::vector<const char *> keywordPointers_{nullptr}, valuePointers_{nullptr};
    bool expandDbname_ = false;
};

// (DataSourceWithoutSecrets, which reads a Data Source the same way, is declared in pgengine.h.)

} // namespace engines::postgres
