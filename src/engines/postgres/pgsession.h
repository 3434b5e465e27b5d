#pragma once

#include "pgconnectparams.h"

#include <QTimeZone>

#include <libpq-fe.h>

#include <memory>

namespace engines::postgres {

// One libpq connection and what this engine needs to know about it. A session is used by one
// thread at a time: the UI thread (the main session) or the fetch worker (a fetch session).
class PgSession {
public:
    // Connects; throws EOleException with libpq's or the server's message (secrets masked).
    static std::unique_ptr<PgSession> Connect(const PgConnectParams &params);
    ~PgSession();
    PgSession(const PgSession &) = delete;
    PgSession &operator=(const PgSession &) = delete;

    PGconn *Conn() const { return conn_; }
    bool IsBroken() const { return dropped_ || PQstatus(conn_) != CONNECTION_OK; }

    // Gives the connection up for lost: the next EnsureConnected() connects again.
    void Drop() { dropped_ = true; }

    // Connects again when the connection was lost (the server restarted or went away), with the
    // parameters libpq kept. Throws when the server is still unreachable.
    void EnsureConnected();

    // The session's time zone (the server's TimeZone setting), which timestamptz values are
    // shown in.
    const QTimeZone &Zone() const { return zone_; }

    enum class Wake { Readable, Woken, TimedOut };
    // Waits until the server sent something or `wakeFd` (when >= 0) became readable.
    Wake WaitReadable(int wakeFd, int timeoutMs) const;

    // Stops the statement that runs (a query cancel sent to the server) and reads away what
    // it still sends. True when the connection is idle and usable again within the time.
    bool CancelAndDrain(int timeoutMs);

private:
    explicit PgSession(PGconn *conn) : conn_(conn) {}
    void Prepare(); // the session settings the decoders rely on
    PGconn *conn_;
    QTimeZone zone_ = QTimeZone::utc();
    bool dropped_ = false;
};

} // namespace engines::postgres
