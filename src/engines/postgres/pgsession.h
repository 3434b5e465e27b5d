#pragma once

#include "pgconnectparams.h"
#include "pgerror.h"

#include <QString>
#include <QTimeZone>

#include <libpq-fe.h>

#include <functional>
#include <memory>
#include <optional>

namespace engines::postgres {

// One libpq connection and what this engine needs to know about it. A session is used by one
// thread at a time: the UI thread (the main session) or the fetch worker (a fetch session).
//
// Nothing here blocks the UI thread on the server: the connection is made asynchronously and
// is non-blocking, and every wait for the server made inside an engines::UiWait waits in
// slices, looking at the wait between (see Await). When the user gives up, the statement is
// stopped on the server too (GiveUp). Off the UI thread the same calls simply wait.
class PgSession {
public:
    // Connects; throws EOleException with libpq's or the server's message (secrets masked),
    // when the server stays silent for the connect timeout, or when the user gives up.
    static std::unique_ptr<PgSession> Connect(const PgConnectParams &params);
    ~PgSession();
    PgSession(const PgSession &) = delete;
    PgSession &operator=(const PgSession &) = delete;

    PGconn *Conn() const { return conn_; }
    bool IsBroken() const { return dropped_ || PQstatus(conn_) != CONNECTION_OK; }

    // The database and server as messages name them (ServerName), never the password.
    const QString &Name() const { return name_; }

    // Gives the connection up for lost: the next EnsureConnected() connects again.
    void Drop() { dropped_ = true; }

    // Connects again when the connection was lost (the server restarted or went away), with the
    // parameters libpq kept. An idle connection that looks sound is looked at first: a server
    // that ended it (a restart, pg_terminate_backend) has said so and closed the socket, which
    // is read here, before anything is sent. Throws when the server is still unreachable, stays
    // silent, or the user gives up (the session stays broken then, to be connected at the next
    // call).
    void EnsureConnected();

    // The session's time zone (its TimeZone setting) as this program reads it, when the server
    // was found to agree with it: the same offset on both sides of each of the zone's
    // transitions from 1800 to 2200 and at instants of far eras. Null where they differ (a POSIX
    // zone such as 'UTC+5', which is five hours behind UTC; other rules on the server's side):
    // the server then writes the values. Asked of the server once per setting.
    const QTimeZone *CheckedZone();

    // Runs one statement to its end as PQexec would, without blocking the UI thread: `send` is
    // one of libpq's PQsend... calls (PQsendQuery, PQsendQueryParams, PQsendPrepare, ...),
    // made on this connection. Returns the statement's last result, or the COPY result that
    // starts a copy (whose data the caller reads); null when it could not be sent (the
    // connection's message says why). Throws when the user gives up, the statement stopped.
    PgResult Run(const std::function<int(PGconn *)> &send);
    // Sends as Run does (`send` not null), without reading any result: false when libpq could
    // not send it.
    // Throws when the user gives up while the server does not take the statement.
    bool Send(const std::function<int(PGconn *)> &send);

    enum class Wake { Readable, Woken, TimedOut, GaveUp };
    // Waits until the server sent something or `wakeFd` (when >= 0) became readable, at most
    // `timeoutMs` (negative: without end). Never looks at the UI thread's wait.
    Wake WaitReadable(int wakeFd, int timeoutMs) const;
    // Waits until the socket is ready for `events` (POLLIN, POLLOUT) or `wakeFd` (when >= 0)
    // became readable. Inside a UiWait it waits in slices and looks at the wait between, and
    // returns GaveUp once the user has given up (the caller then ends with GiveUp()); else it
    // waits without end. Never TimedOut.
    Wake Await(short events, int wakeFd = -1);

    // For the UI thread's wait that the user gave up: stops the statement that runs (the
    // cancel and the drain bounded by GiveUpDrainMs; a connection that is not idle by then is
    // dropped) and throws EOleException with the wait's give-up message.
    [[noreturn]] void GiveUp();

    // Stops the statement that runs (a query cancel sent to the server), reads away what it
    // still sends and rolls back a transaction left open. True when the connection is idle and
    // usable again within the time. Never looks at the UI thread's wait.
    bool CancelAndDrain(int timeoutMs);

    // How long a statement the user gave up may take to stop before its connection is
    // dropped: the UI thread waits for it without a box (a server that answers stops at once).
    static constexpr int GiveUpDrainMs = 1000;
    // How long a server may stay silent while a connection is made, when the connection string
    // sets no connect_timeout.
    static constexpr int DefaultConnectSilenceMs = 30000;

private:
    explicit PgSession(PGconn *conn) : conn_(conn) {}
    bool Complete(PostgresPollingStatusType (*poll)(PGconn *));
    void Connected();
    void Prepare(); // the session settings the decoders rely on
    bool Flush();
    PgResult NextResult();
    PGconn *conn_;
    QString name_;
    QByteArray zoneChecked_; // the TimeZone setting CheckedZone last looked at
    std::optional<QTimeZone> checkedZone_;
    bool dropped_ = false;
};

} // namespace engines::postgres
