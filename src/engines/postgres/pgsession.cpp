#include "pgsession.h"

#include "pgerror.h"

#include "core/exceptions.h"

#include <poll.h>

#include <chrono>
#include <cstring>

namespace engines::postgres {

std::unique_ptr<PgSession> PgSession::Connect(const PgConnectParams &params)
{
    PGconn *conn = PQconnectdbParams(params.Keywords(), params.Values(), params.ExpandDbname() ? 1 : 0);
    std::unique_ptr<PgSession> session(new PgSession(conn));
    if (!conn)
        throw EOleException(QStringLiteral("out of memory"), kFail);
    if (PQstatus(conn) != CONNECTION_OK)
        throw EOleException(params.Masked(ConnectionMessage(conn)), kFail);
    session->Prepare();
    return session;
}

PgSession::~PgSession()
{
    PQfinish(conn_);
}

void PgSession::Prepare()
{
    // Text forms are read in ISO order (the fallback path and RETURNING rows); ISO is the
    // server's default, so nothing is sent unless the server says otherwise.
    const char *dateStyle = PQparameterStatus(conn_, "DateStyle");
    if (!dateStyle || std::strncmp(dateStyle, "ISO", 3) != 0)
        PgResult(PQexec(conn_, "set datestyle to 'ISO, MDY'"));
    if (const char *zone = PQparameterStatus(conn_, "TimeZone")) {
        const QTimeZone named{QByteArray(zone)};
        zone_ = named.isValid() ? named : QTimeZone::utc();
    }
}

void PgSession::EnsureConnected()
{
    if (!IsBroken())
        return;
    dropped_ = false;
    PQreset(conn_);
    if (PQstatus(conn_) != CONNECTION_OK)
        ThrowConnectionError(conn_);
    Prepare();
}

PgSession::Wake PgSession::WaitReadable(int wakeFd, int timeoutMs) const
{
    pollfd fds[2] = {{PQsocket(conn_), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int n = wakeFd >= 0 ? 2 : 1;
    while (true) {
        const int rc = ::poll(fds, n, timeoutMs);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc == 0)
            return Wake::TimedOut;
        if (n == 2 && (fds[1].revents & POLLIN))
            return Wake::Woken;
        return Wake::Readable; // readable, or an error that the next libpq call reports
    }
}

bool PgSession::CancelAndDrain(int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (PQstatus(conn_) != CONNECTION_OK)
        return false;
    if (PGcancel *cancel = PQgetCancel(conn_)) {
        char error[256];
        PQcancel(cancel, error, sizeof error);
        PQfreeCancel(cancel);
    }
    bool inCopy = false;
    while (true) {
        if (inCopy) {
            char *buffer = nullptr;
            const int n = PQgetCopyData(conn_, &buffer, 1);
            if (n > 0) {
                PQfreemem(buffer);
                continue;
            }
            if (n == -1) {
                inCopy = false;
                continue;
            }
            if (n == -2)
                return false;
        } else if (!PQisBusy(conn_)) {
            PGresult *result = PQgetResult(conn_);
            if (!result)
                return PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
            inCopy = PQresultStatus(result) == PGRES_COPY_OUT;
            PQclear(result);
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || WaitReadable(-1, static_cast<int>(left)) == Wake::TimedOut)
            return false;
        if (!PQconsumeInput(conn_))
            return false;
    }
}

} // namespace engines::postgres
