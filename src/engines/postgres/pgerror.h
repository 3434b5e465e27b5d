#pragma once

#include <QString>

#include <libpq-fe.h>

namespace engines::postgres {

// E_FAIL, the code the server's refusals carry.
constexpr std::int32_t kFail = std::int32_t(0x80004005u);

// The server's own primary message of a failed result (PG_DIAG_MESSAGE_PRIMARY), else libpq's
// message for the connection (a lost connection has no server message).
QString ResultMessage(const PGresult *result, PGconn *conn);

// libpq's message for the connection, its lines joined.
QString ConnectionMessage(PGconn *conn);

// The database and server a connection talks to, as messages name them: "sales on dbhost",
// "sales on dbhost:5433", "bench on /run/postgresql" (a Unix socket's folder).
QString ServerName(PGconn *conn);

// The message with the database and server in front: "sales on dbhost: relation ...". libpq's
// own failures to connect name the server already and go without.
QString OnServer(PGconn *conn, const QString &message);

// Raise EOleException with those messages, the server named.
[[noreturn]] void ThrowResultError(const PGresult *result, PGconn *conn);
[[noreturn]] void ThrowConnectionError(PGconn *conn);

// Owns a PGresult.
class PgResult {
public:
    explicit PgResult(PGresult *result = nullptr) : result_(result) {}
    ~PgResult() { PQclear(result_); }
    PgResult(PgResult &&other) noexcept : result_(other.result_) { other.result_ = nullptr; }
    PgResult &operator=(PgResult &&other) noexcept
    {
        std::swap(result_, other.result_);
        return *this;
    }
    PgResult(const PgResult &) = delete;
    PgResult &operator=(const PgResult &) = delete;

    PGresult *get() const { return result_; }
    explicit operator bool() const { return result_ != nullptr; }
    ExecStatusType Status() const { return PQresultStatus(result_); }

private:
    PGresult *result_;
};

} // namespace engines::postgres
