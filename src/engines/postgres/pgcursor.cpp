/*
 * Runs one SQL statement on a session and moves its rows into snapshots. Describe finds the
 * columns, then TryBinaryCopy starts a COPY or, failing that, StartSingleRow sends the statement
 * itself; DoFetchInto later follows the path that was chosen. Both paths wait in WaitForServer,
 * which also notices Cancel and the user giving up. state_ ties this together: anything but Done
 * means that results may still be unread, and Release passes that on as busy when it gives the
 * connection back.
 */
#include "pgcursor.h"

#include "engines/uiwait.h"
#include "core/exceptions.h"
#include "core/systemerror.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <QCoreApplication>

namespace engines::postgres {

namespace {

std::atomic<bool> binaryCopyRefused{false};

// The statement as the inside of a parenthesis: without the ";" that may end it, and on lines of
// its own so that a trailing "-- comment" cannot swallow the closing parenthesis.
QByteArray Inner(const QByteArray &sql)
{
    QByteArray inner = sql.trimmed();
    // A loop, since semicolons may repeat with blanks between them: "select 1 ; ;" becomes "select
    // 1 ;" and then "select 1".
    while (inner.endsWith(';'))
        inner = inner.chopped(1).trimmed();
    return "\n" + inner + "\n";
}

} // namespace

void PgCursor::SetBinaryCopyRefused(bool refused)
{
    binaryCopyRefused.store(refused);
}

PgCursor::PgCursor(std::shared_ptr<PgSession> session, GiveBack giveBack, const QString &sql)
    : session_(std::move(session)), giveBack_(std::move(giveBack))
{
    Q_ASSERT(session_ && giveBack_);
    try {
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) {
            const QString reason = core::SystemErrorText(errno);
            throw EOleException(OnServer(session_->Conn(), QCoreApplication::translate(
                                                               "engines::postgres::PgCursor",
                                                               "The fetch cannot be started: %1")
                                                               .arg(reason)),
                                kFail);
        }
        Start(sql);
    } catch (...) {
        // A destructor does not run for an object whose constructor threw, so the session is
        // handed back and the descriptor closed here.
        Release();
        if (wakeFd_ >= 0)
            ::close(wakeFd_);
        throw;
    }
}

PgCursor::~PgCursor()
{
    pendingRow_ = PgResult();
    Release();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void PgCursor::Release()
{
    if (session_ && giveBack_)
        giveBack_(std::move(session_), state_ != State::Done);
    session_.reset();
}

// Two signals for two situations: the flag stops a fetch that is busy with rows already received,
// and the descriptor ends a wait for the server. An eventfd keeps its count until it is read, so a
// Cancel that comes just before the wait still ends it.
void PgCursor::Cancel()
{
    cancelled_.store(true, std::memory_order_relaxed);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

void PgCursor::Start(const QString &sql)
{
    const QByteArray text = sql.toUtf8();
    session_->EnsureConnected();
    Describe(text);
    // Describe has already run a statement without columns; going on would execute it a second
    // time.
    if (columns_.empty())
        return;
    if (!binaryCopyRefused.load() && TryBinaryCopy(text))
        return;
    StartSingleRow(text);
}

void PgCursor::Describe(const QByteArray &sql)
{
    auto prepare = [&sql](PGconn *conn) {
        // The unnamed statement is replaced by the next prepare, so nothing has to be deallocated.
        // The protocol prepares a single command only, so text holding several is refused here,
        // before StartSingleRow's simple query could run them all.
        return PQsendPrepare(conn, "", sql.constData(), 0, nullptr);
    };
    PgResult prepared = session_->Run(prepare);
    if (prepared.Status() != PGRES_COMMAND_OK && session_->IsBroken()) {
        // An idle connection whose server restarted learns it only now: connect again, once.
        session_->EnsureConnected();
        prepared = session_->Run(prepare);
    }
    PGconn *conn = session_->Conn();
    if (prepared.Status() != PGRES_COMMAND_OK)
        ThrowResultError(prepared.get(), conn);

    PgResult description = session_->Run([](PGconn *c) { return PQsendDescribePrepared(c, ""); });
    if (description.Status() != PGRES_COMMAND_OK)
        ThrowResultError(description.get(), conn);
    const int n = PQnfields(description.get());
    if (n == 0) {
        // A statement without rows: it runs here, whole.
        PgResult done = session_->Run(
            [](PGconn *c) { return PQsendQueryPrepared(c, "", 0, nullptr, nullptr, nullptr, 0); });
        // A select list may be empty, as in "select from t"; such a statement has no columns and
        // still ends in PGRES_TUPLES_OK.
        if (done.Status() != PGRES_COMMAND_OK && done.Status() != PGRES_TUPLES_OK)
            ThrowResultError(done.get(), conn);
        return;
    }
    columns_.resize(n);
    types_.resize(n);
    for (int i = 0; i < n; ++i) {
        columns_[i].name = QString::fromUtf8(PQfname(description.get(), i));
        types_[i] = PQftype(description.get(), i);
        columns_[i].declaredType = CellTypeOf(types_[i]);
    }
    cells_.resize(n);
    scratch_.resize(n);
    ResolveSources(description.get());
}

// Asks for all source names in one query by sending two parallel arrays. With columns 1 and 3 of
// table 16400 and a computed column between them, the arrays are "{16400,16400}" and "{1,3}";
// unnest pairs them up again.
void PgCursor::ResolveSources(const PGresult *description)
{
    const int n = PQnfields(description);
    QByteArray tables = "{", columns = "{";
    bool any = false;
    for (int i = 0; i < n; ++i) {
        const Oid table = PQftable(description, i);
        const int column = PQftablecol(description, i);
        // Computed columns have no table, and system columns such as ctid have negative numbers;
        // neither gets a source.
        if (table == InvalidOid || column <= 0)
            continue;
        if (any) {
            tables += ',';
            columns += ',';
        }
        tables += QByteArray::number(table);
        columns += QByteArray::number(column);
        any = true;
    }
    if (!any)
        return;
    tables += '}';
    columns += '}';
    // The table and its schema by their own names, as the other engines name a table; the
    // writer quotes them.
    static const char *const query
        = "select s.t, s.c, n.nspname, r.relname, a.attname"
          " from unnest($1::oid[], $2::int2[]) as s(t, c)"
          " join pg_class r on r.oid = s.t join pg_namespace n on n.oid = r.relnamespace"
          " join pg_attribute a on a.attrelid = s.t and a.attnum = s.c";
    const char *values[2] = {tables.constData(), columns.constData()};
    PGconn *conn = session_->Conn();
    PgResult names = session_->Run([&](PGconn *c) {
        return PQsendQueryParams(c, query, 2, nullptr, values, nullptr, nullptr, 0);
    });
    if (names.Status() != PGRES_TUPLES_OK)
        ThrowResultError(names.get(), conn);
    struct Source {
        QString schema, table, column;
    };
    // Keyed by table and column, because the join promises no row order and a column selected
    // twice shares one entry.
    std::map<std::pair<Oid, int>, Source> found;
    for (int r = 0; r < PQntuples(names.get()); ++r) {
        found[{Oid(std::strtoul(PQgetvalue(names.get(), r, 0), nullptr, 10)),
               std::atoi(PQgetvalue(names.get(), r, 1))}]
            = {QString::fromUtf8(PQgetvalue(names.get(), r, 2)),
               QString::fromUtf8(PQgetvalue(names.get(), r, 3)),
               QString::fromUtf8(PQgetvalue(names.get(), r, 4))};
    }
    for (int i = 0; i < n; ++i) {
        const auto it = found.find({PQftable(description, i), PQftablecol(description, i)});
        if (it != found.end()) {
            columns_[i].sourceSchema = it->second.schema;
            columns_[i].sourceTable = it->second.table;
            columns_[i].sourceColumn = it->second.column;
        }
    }
}

// Returns true with the COPY streaming, or false with the connection read out and ready for
// StartSingleRow to send the statement another way; a lost connection throws.
bool PgCursor::TryBinaryCopy(const QByteArray &sql)
{
    const int n = static_cast<int>(types_.size());
    wireTypes_.resize(n);
    bool allBinary = true;
    bool zoneKnown = true;
    if (std::find(types_.begin(), types_.end(), oid::TimestampTz) != types_.end()
        && !IsUtcZone(PQparameterStatus(session_->Conn(), "TimeZone"))) {
        const QTimeZone *zone = session_->CheckedZone();
        zoneKnown = zone != nullptr;
        clock_ = zone ? WallClock(*zone) : WallClock();
    }
    for (int i = 0; i < n; ++i) {
        const bool binary = HasBinaryDecoder(types_[i])
                            && (types_[i] != oid::TimestampTz || zoneKnown);
        wireTypes_[i] = binary ? types_[i] : oid::Text;
        allBinary = allBinary && wireTypes_[i] == types_[i];
    }
    QByteArray copy;
    if (allBinary) {
        copy = "COPY (" + Inner(sql) + ") TO STDOUT (FORMAT binary)";
    } else {
        // The columns are renamed by position (their own names may repeat or be missing);
        // those without a decoder travel as their output text. (Not "::text": a cast of its own,
        // where a type has one, writes another text, inet's with its netmask "/128".)
        QByteArray list, names;
        // With three columns of which the second lacks a decoder, list becomes "q.c1, CASE WHEN
        // q.c2 IS NULL THEN NULL ELSE concat(q.c2) END, q.c3" and names becomes "c1, c2, c3".
        for (int i = 0; i < n; ++i) {
            const QByteArray name = "q.c" + QByteArray::number(i + 1);
            list += i ? ", " : "";
            // concat turns a null into an empty string, so the CASE is what keeps nulls apart from
            // empty text.
            list += wireTypes_[i] == types_[i]
                        ? name
                        : "CASE WHEN " + name + " IS NULL THEN NULL ELSE concat(" + name + ") END";
            names += (i ? ", c" : "c") + QByteArray::number(i + 1);
        }
        copy = "COPY (SELECT " + list + " FROM (" + Inner(sql) + ") AS q(" + names
               + ")) TO STDOUT (FORMAT binary)";
    }
    PGconn *conn = session_->Conn();
    if (!session_->Send([&copy](PGconn *c) { return PQsendQuery(c, copy.constData()); }))
        ThrowConnectionError(conn);
    PgResult first = NextResult();
    if (first.Status() == PGRES_COPY_OUT) {
        copyRows_.emplace(wireTypes_, clock_);
        state_ = State::Copy;
        usesCopy_ = true;
        return true;
    }
    // Refused: the statement never ran. What follows the refusal is read away first.
    while (NextResult()) {
    }
    if (session_->IsBroken())
        ThrowResultError(first.get(), conn);
    return false;
}

void PgCursor::StartSingleRow(const QByteArray &sql)
{
    // Undoes what a refused COPY may have set: here the server sends each value in its own type's
    // text form, and DecodeText must be told that type.
    wireTypes_ = types_;
    PGconn *conn = session_->Conn();
    auto send = [&sql](PGconn *c) {
        if (!PQsendQuery(c, sql.constData()))
            return 0;
        PQsetSingleRowMode(c); // before anything of the results is read
        return 1;
    };
    if (!session_->Send(send))
        ThrowConnectionError(conn);
    state_ = State::SingleRow;
    PgResult first = NextResult();
    switch (first.Status()) {
    case PGRES_SINGLE_TUPLE:
        pendingRow_ = std::move(first);
        break;
    case PGRES_TUPLES_OK:
    case PGRES_COMMAND_OK:
        EndStatement();
        break;
    default:
        FailStatement(std::move(first));
    }
}

void PgCursor::FailStatement(PgResult result)
{
    PGconn *conn = session_->Conn();
    // Taken before the results are read away, since ResultMessage may fall back on the
    // connection's message, which later calls can change.
    const QString message = ResultMessage(result.get(), conn);
    result = PgResult();
    if (!session_->IsBroken()) {
        while (NextResult()) {
        }
    }
    state_ = State::Done;
    throw EOleException(OnServer(conn, message), kFail);
}

// Reads until PQgetResult gives null, which libpq requires before the connection takes another
// command. The first error is kept while the rest is read, so that state_ is already Done when it
// is thrown.
void PgCursor::EndStatement()
{
    PGconn *conn = session_->Conn();
    std::optional<QString> error;
    while (PgResult result = NextResult()) {
        const ExecStatusType status = result.Status();
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && !error)
            error = ResultMessage(result.get(), conn);
        if (session_->IsBroken())
            break;
    }
    state_ = State::Done;
    if (error)
        throw EOleException(OnServer(conn, *error), kFail);
}

// state_ stays as it is, so that Release still reports the unfinished statement as busy.
void PgCursor::Abandon()
{
    throw EAbort(FetchCancelledText());
}

void PgCursor::Malformed()
{
    // The statement still runs: the connection goes back busy and is stopped there.
    throw EOleException(OnServer(session_->Conn(), QCoreApplication::translate(
                                                       "engines::postgres::PgCursor",
                                                       "The server sent rows that cannot be read")),
                        kFail);
}

// Waits once and takes in what has arrived; that may be part of a message, so callers test again
// in a loop. A timed-out wait goes the same way, as PQconsumeInput does not mind finding nothing.
void PgCursor::WaitForServer()
{
    PGconn *conn = session_->Conn();
    switch (session_->Await(POLLIN, wakeFd_)) {
    case PgSession::Wake::Woken:
        Abandon();
    case PgSession::Wake::GaveUp:
        // The UI thread's user gave up: the session stops the statement, and is idle or
        // dropped after.
        state_ = State::Done;
        pendingRow_ = PgResult();
        session_->GiveUp();
    case PgSession::Wake::Readable:
    case PgSession::Wake::TimedOut:
        break;
    }
    if (!PQconsumeInput(conn)) {
        state_ = State::Done;
        ThrowConnectionError(conn);
    }
}

PgResult PgCursor::NextResult()
{
    PGconn *conn = session_->Conn();
    // PQgetResult blocks while libpq is busy, where neither Cancel nor the user could interrupt
    // it.
    while (PQisBusy(conn))
        WaitForServer();
    return PgResult(PQgetResult(conn));
}

bool PgCursor::DoFetchInto(Snapshot &into, std::int64_t maxRows)
{
    if (cancelled_.load(std::memory_order_relaxed))
        Abandon();
    if (state_ == State::Done && !pendingRow_)
        return false;
    if (into.ColumnCount() != static_cast<int>(columns_.size()))
        throw EInvalidOperation(QCoreApplication::translate(
            "engines::postgres::PgCursor", "The snapshot does not have the result's columns"));
    const UiWait wait(session_->Name(), QCoreApplication::translate(
                                            "engines::postgres::PgCursor",
                                            "reading the rows")); // (nothing, off the UI thread)
    return usesCopy_ ? FetchCopy(into, maxRows) : FetchSingleRows(into, maxRows);
}

// The end is only seen by asking once more: with 2 rows and maxRows 2 the loop stops at fetched ==
// 2 and returns true, and the next call gets -1 and returns false with nothing appended.
bool PgCursor::FetchCopy(Snapshot &into, std::int64_t maxRows)
{
    PGconn *conn = session_->Conn();
    std::int64_t fetched = 0;
    while (fetched < maxRows) {
        if (cancelled_.load(std::memory_order_relaxed))
            Abandon();
        char *buffer = nullptr;
        // The last argument makes the call return 0 instead of blocking when no whole message has
        // arrived.
        const int size = PQgetCopyData(conn, &buffer, 1);
        if (size > 0) {
            struct Free {
                char *p;
                ~Free() { PQfreemem(p); }
            } owner{buffer};
            if (!copyRows_->Append(buffer, static_cast<std::size_t>(size), into, fetched))
                Malformed();
        } else if (size == 0) {
            WaitForServer();
        } else if (size == -1) {
            // The -1 tells only that the data ended; whether the COPY succeeded is in the results
            // that follow. An error of the server's is thrown from there, ahead of the vaguer
            // complaint about a missing trailer.
            EndStatement();
            if (!copyRows_->TrailerSeen())
                throw EOleException(
                    OnServer(conn, QCoreApplication::translate("engines::postgres::PgCursor",
                                                               "The server ended the rows early")),
                    kFail);
            return false;
        } else {
            state_ = State::Done;
            ThrowConnectionError(conn);
        }
    }
    return true;
}

// Reads one row ahead. With 3 rows and maxRows 2 the first call appends rows 1 and 2, leaves row 3
// in pendingRow_ and returns true; the second appends row 3, meets PGRES_TUPLES_OK and returns
// false.
bool PgCursor::FetchSingleRows(Snapshot &into, std::int64_t maxRows)
{
    std::int64_t fetched = 0;
    while (fetched < maxRows) {
        if (cancelled_.load(std::memory_order_relaxed))
            Abandon();
        if (pendingRow_) {
            AppendTextRow(pendingRow_.get(), into);
            pendingRow_ = PgResult();
            ++fetched;
        }
        if (state_ == State::Done)
            return false;
        PgResult next = NextResult();
        switch (next.Status()) {
        case PGRES_SINGLE_TUPLE:
            pendingRow_ = std::move(next);
            break;
        case PGRES_TUPLES_OK:
            EndStatement();
            return false;
        default:
            // A null result has the status PGRES_FATAL_ERROR in libpq and so lands here, though on
            // a working connection it only means that no results are left.
            if (!next && !session_->IsBroken()) {
                state_ = State::Done;
                return false;
            }
            FailStatement(std::move(next));
        }
    }
    return true;
}

void PgCursor::AppendTextRow(const PGresult *row, Snapshot &into)
{
    const int n = static_cast<int>(columns_.size());
    for (int i = 0; i < n; ++i) {
        CellView &cell = cells_[i];
        if (PQgetisnull(row, 0, i)) {
            cell.type = CellType::Null;
            continue;
        }
        const char *value = PQgetvalue(row, 0, i);
        const auto length = static_cast<std::size_t>(PQgetlength(row, 0, i));
        if (!DecodeText(wireTypes_[i], value, length, cell, scratch_[i])) {
            // A form this reader does not know: shown as the server wrote it.
            cell.type = CellType::Text;
            // Points into the PGresult, which FetchSingleRows frees only after AppendRow has
            // returned.
            cell.bytes = std::string_view(value, length);
        }
    }
    into.AppendRow(cells_.data());
}

} // namespace engines::postgres
