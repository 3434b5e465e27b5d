#include "pgsession.h"

#include "engines/uiwait.h"
#include "core/exceptions.h"

#include <QCoreApplication>
#include <QDateTime>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace engines::postgres {

namespace {

using Clock = std::chrono::steady_clock;

PgSession::Wake WaitFor(int socket, short events, int wakeFd, int timeoutMs)
{
    pollfd fds[2] = {{socket, events, 0}, {wakeFd, POLLIN, 0}};
    const int n = wakeFd >= 0 ? 2 : 1;
    while (true) {
        const int rc = ::poll(fds, n, timeoutMs);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc == 0)
            return PgSession::Wake::TimedOut;
        if (n == 2 && (fds[1].revents & POLLIN))
            return PgSession::Wake::Woken;
        return PgSession::Wake::Readable; // ready, or an error that the next libpq call reports
    }
}

// How long the server may stay silent while a connection is made. The time counts silence
// only: it starts again whenever the socket becomes ready, so a server that answers slowly but
// answers (a long authentication exchange, one address refused and the next tried) is waited
// for, while one that takes the connection and says nothing ends the attempt. It is the
// connect_timeout of the connection string (or of PGCONNECT_TIMEOUT, which libpq reads in its
// place) as libpq counts it: 0 or less waits without end, 1 counts as 2; without one,
// PgSession::DefaultConnectSilenceMs. (libpq's own count belongs to its blocking connect and
// moves on to the next address; here the whole attempt ends.)
int ConnectSilenceMs(PGconn *conn)
{
    int ms = PgSession::DefaultConnectSilenceMs;
    PQconninfoOption *options = PQconninfo(conn);
    if (!options)
        return ms;
    for (PQconninfoOption *o = options; o->keyword; ++o) {
        if (!o->val)
            continue;
        if (std::strcmp(o->keyword, "password") == 0) {
            std::memset(o->val, 0, std::strlen(o->val)); // no copy of it is left behind
        } else if (std::strcmp(o->keyword, "connect_timeout") == 0) {
            char *end = nullptr;
            const long seconds = std::strtol(o->val, &end, 10);
            while (end && *end == ' ')
                ++end;
            if (end != o->val && end && *end == '\0')
                ms = seconds <= 0 ? -1 : static_cast<int>(std::clamp(seconds, 2L, 86400L) * 1000);
        }
    }
    PQconninfoFree(options);
    return ms;
}

// PQcancel connects to the server and waits until the server has taken the request: against a
// server that does not answer it would wait without end. It runs on a thread of its own, which
// is waited for until `deadline`; one that takes longer ends alone later (it owns all it
// touches; against a server that never closes the cancel connection it stays until the process
// ends, libpq 15 giving no way to bound it). True when the request was delivered in time.
bool SendCancel(PGconn *conn, Clock::time_point deadline)
{
    PGcancel *cancel = PQgetCancel(conn);
    if (!cancel)
        return false;
    struct Outcome {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        bool sent = false;
    };
    const auto outcome = std::make_shared<Outcome>();
    try {
        std::thread([cancel, outcome] {
            char error[256];
            const bool sent = PQcancel(cancel, error, sizeof error) == 1;
            PQfreeCancel(cancel);
            const std::lock_guard lock(outcome->mutex);
            outcome->done = true;
            outcome->sent = sent;
            outcome->ended.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        PQfreeCancel(cancel);
        return false;
    }
    std::unique_lock lock(outcome->mutex);
    return outcome->ended.wait_until(lock, deadline, [&] { return outcome->done; })
           && outcome->sent;
}

} // namespace

std::unique_ptr<PgSession> PgSession::Connect(const PgConnectParams &params)
{
    PGconn *conn = PQconnectStartParams(params.Keywords(), params.Values(),
                                        params.ExpandDbname() ? 1 : 0);
    std::unique_ptr<PgSession> session(new PgSession(conn));
    if (!conn)
        throw EOleException(
            QCoreApplication::translate("engines::postgres::PgSession", "out of memory"), kFail);
    if (PQstatus(conn) == CONNECTION_BAD)
        throw EOleException(params.Masked(ConnectionMessage(conn)), kFail);
    // (A host name is looked up by the system's resolver inside libpq, which blocks; hostaddr=
    // spares that. Everything after it waits here.)
    session->name_ = ServerName(conn);
    const UiWait wait(session->name_,
                      QCoreApplication::translate("engines::postgres::PgSession", "connecting"));
    if (!session->Complete(&PQconnectPoll))
        throw EOleException(params.Masked(ConnectionMessage(conn)), kFail);
    session->Connected();
    return session;
}

PgSession::~PgSession()
{
    PQfinish(conn_);
}

bool PgSession::Complete(PostgresPollingStatusType (*poll)(PGconn *))
{
    const int silenceMs = ConnectSilenceMs(conn_);
    UiWait *wait = UiWait::Current();
    auto heard = Clock::now();
    PostgresPollingStatusType status = PGRES_POLLING_WRITING; // as libpq's connect starts
    while (status != PGRES_POLLING_OK) {
        if (status == PGRES_POLLING_FAILED || PQsocket(conn_) < 0)
            return false;
        int sliceMs = wait ? static_cast<int>(wait->Slice().count()) : -1;
        if (silenceMs > 0) {
            const auto left = silenceMs
                              - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now()
                                                                                      - heard)
                                    .count();
            if (left <= 0) {
                throw EOleException(
                    OnServer(
                        conn_,
                        QCoreApplication::translate(
                            "engines::postgres::PgSession",
                            "the server did not answer for %1 seconds: the connection was given up")
                            .arg(silenceMs / 1000)),
                    kFail);
            }
            sliceMs = sliceMs < 0 ? static_cast<int>(left)
                                  : static_cast<int>(std::min<long long>(sliceMs, left));
        }
        const Wake woke = WaitFor(PQsocket(conn_),
                                  status == PGRES_POLLING_READING ? POLLIN : POLLOUT, -1, sliceMs);
        if (wait && !wait->Check())
            throw EOleException(wait->GaveUpMessage(), kFail); // the caller closes the attempt
        if (woke == Wake::TimedOut)
            continue;
        heard = Clock::now();
        status = poll(conn_);
    }
    return true;
}

void PgSession::Connected()
{
    name_ = ServerName(conn_);
    // A statement the server does not take at once (a large value, a server that reads
    // nothing) is sent piece by piece while the UI thread looks at its wait (Flush).
    PQsetnonblocking(conn_, 1);
    Prepare();
}

void PgSession::Prepare()
{
    // Text forms are read in ISO order (the fallback path and RETURNING rows); ISO is the
    // server's default, so nothing is sent unless the server says otherwise.
    const char *dateStyle = PQparameterStatus(conn_, "DateStyle");
    if (!dateStyle || std::strncmp(dateStyle, "ISO", 3) != 0)
        Run([](PGconn *conn) { return PQsendQuery(conn, "set datestyle to 'ISO, MDY'"); });
}

void PgSession::EnsureConnected()
{
    // An idle server has nothing to say but its end (its last message, then the socket closed)
    // or a notice: what it said is read, a few times, as long as there is something to read.
    for (int look = 0;
         look < 4 && !IsBroken() && PQtransactionStatus(conn_) == PQTRANS_IDLE && !PQisBusy(conn_)
         && WaitFor(PQsocket(conn_), POLLIN, -1, 0) == Wake::Readable;
         ++look) {
        if (!PQconsumeInput(conn_))
            Drop();
    }
    if (!IsBroken())
        return;
    const UiWait wait(name_,
                      QCoreApplication::translate("engines::postgres::PgSession", "connecting"));
    dropped_ = false;
    // A reset given up or timed out leaves the connection broken: the next call starts anew.
    if (!PQresetStart(conn_) || !Complete(&PQresetPoll))
        ThrowConnectionError(conn_);
    try {
        Connected();
    } catch (...) {
        Drop(); // a set-up given up is not a usable session
        throw;
    }
}

const QTimeZone *PgSession::CheckedZone()
{
    const char *setting = PQparameterStatus(conn_, "TimeZone");
    if (!setting)
        return nullptr;
    if (zoneChecked_ == setting)
        return checkedZone_ ? &*checkedZone_ : nullptr;
    zoneChecked_ = setting;
    checkedZone_.reset();
    const QTimeZone zone{QByteArray(setting)};
    if (!zone.isValid() || !QTimeZone::isTimeZoneIdAvailable(setting))
        return nullptr;
    // Instants in seconds since 1970: both sides of every transition, and the middle of winter
    // and of summer in far years.
    std::vector<qint64> probes;
    const QDateTime from(QDate(1800, 1, 1), QTime(0, 0), QTimeZone::utc());
    const QDateTime to(QDate(2200, 1, 1), QTime(0, 0), QTimeZone::utc());
    for (const QTimeZone::OffsetData &transition : zone.transitions(from, to)) {
        const qint64 at = transition.atUtc.toSecsSinceEpoch();
        probes.insert(probes.end(), {at - 1, at});
    }
    for (const int year :
         {-4712, -1000, 1, 1000, 1500, 1799, 2200, 2500, 5000, 9999, 100000, 294275}) {
        for (const int month : {1, 7})
            probes.push_back(QDateTime(QDate(year, month, 15), QTime(12, 0), QTimeZone::utc())
                                 .toSecsSinceEpoch());
    }
    QByteArray list = "{";
    for (std::size_t i = 0; i < probes.size(); ++i)
        list += (i ? "," : "") + QByteArray::number(probes[i]);
    list += '}';
    const char *values[1] = {list.constData()};
    PgResult offsets = Run([&values](PGconn *conn) {
        return PQsendQueryParams(conn,
                                 "select extract(timezone from to_timestamp(s))::int4"
                                 " from unnest($1::int8[]) with ordinality as u(s, n) order by n",
                                 1, nullptr, values, nullptr, nullptr, 0);
    });
    if (offsets.Status() != PGRES_TUPLES_OK
        || PQntuples(offsets.get()) != static_cast<int>(probes.size()))
        return nullptr;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const int server = std::atoi(PQgetvalue(offsets.get(), static_cast<int>(i), 0));
        if (server
            != zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(probes[i], QTimeZone::utc())))
            return nullptr;
    }
    checkedZone_ = zone;
    return &*checkedZone_;
}

bool PgSession::Flush()
{
    while (true) {
        const int rc = PQflush(conn_);
        if (rc <= 0)
            return rc == 0;
        // The server may be sending while it reads: what it sends is read meanwhile.
        if (Await(POLLIN | POLLOUT) == Wake::GaveUp)
            GiveUp();
        if (!PQconsumeInput(conn_))
            return false;
    }
}

bool PgSession::Send(const std::function<int(PGconn *)> &send)
{
    Q_ASSERT(send);
    return send(conn_) == 1 && Flush();
}

PgResult PgSession::NextResult()
{
    while (PQisBusy(conn_)) {
        if (Await(POLLIN) == Wake::GaveUp)
            GiveUp();
        if (!PQconsumeInput(conn_))
            break; // the connection is lost: PQgetResult says so at once
    }
    return PgResult(PQgetResult(conn_));
}

PgResult PgSession::Run(const std::function<int(PGconn *)> &send)
{
    if (!Send(send))
        return PgResult();
    PgResult last;
    while (PgResult result = NextResult()) {
        const ExecStatusType status = result.Status();
        last = std::move(result);
        if (status == PGRES_COPY_OUT || status == PGRES_COPY_IN || status == PGRES_COPY_BOTH
            || PQstatus(conn_) == CONNECTION_BAD)
            break;
    }
    return last;
}

PgSession::Wake PgSession::WaitReadable(int wakeFd, int timeoutMs) const
{
    return WaitFor(PQsocket(conn_), POLLIN, wakeFd, timeoutMs);
}

PgSession::Wake PgSession::Await(short events, int wakeFd)
{
    UiWait *wait = UiWait::Current();
    if (!wait)
        return WaitFor(PQsocket(conn_), events, wakeFd, -1);
    const int sliceMs = static_cast<int>(wait->Slice().count());
    while (true) {
        const Wake woke = WaitFor(PQsocket(conn_), events, wakeFd, sliceMs);
        if (!wait->Check())
            return Wake::GaveUp;
        if (woke != Wake::TimedOut)
            return woke;
    }
}

void PgSession::GiveUp()
{
    const UiWait *wait = UiWait::Current();
    Q_ASSERT(wait && wait->GaveUp());
    const QString message = wait ? wait->GaveUpMessage()
                                 : OnServer(conn_, QCoreApplication::translate(
                                                       "engines::postgres::PgSession",
                                                       "the wait was given up"));
    // The statement is stopped on the server too; a connection that is not idle soon after is
    // given up, to be made anew at the next call.
    if (!CancelAndDrain(GiveUpDrainMs))
        Drop();
    throw EOleException(message, kFail);
}

bool PgSession::CancelAndDrain(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (PQstatus(conn_) != CONNECTION_OK)
        return false;
    // (A statement that ends by itself meanwhile is read away as well.)
    if (PQtransactionStatus(conn_) == PQTRANS_ACTIVE)
        SendCancel(conn_, deadline);
    bool inCopy = false;
    bool rolledBack = false;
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
            if (!result) {
                if (PQstatus(conn_) != CONNECTION_OK)
                    return false;
                const PGTransactionStatusType transaction = PQtransactionStatus(conn_);
                if (transaction == PQTRANS_IDLE)
                    return true;
                // A write stopped inside its transaction: what it did is undone.
                if (rolledBack || (transaction != PQTRANS_INTRANS && transaction != PQTRANS_INERROR)
                    || !PQsendQuery(conn_, "rollback"))
                    return false;
                rolledBack = true;
                continue;
            }
            inCopy = PQresultStatus(result) == PGRES_COPY_OUT;
            PQclear(result);
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                                - Clock::now())
                              .count();
        if (left <= 0 || WaitReadable(-1, static_cast<int>(left)) == Wake::TimedOut)
            return false;
        if (!PQconsumeInput(conn_))
            return false;
    }
}

} // namespace engines::postgres
