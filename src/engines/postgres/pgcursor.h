#pragma once

#include "pgerror.h"
#include "pgsession.h"
#include "pgcopy.h"

#include "engines/engine.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace engines::postgres {

// A running statement whose rows are parsed straight into a snapshot.
//
// The constructor asks the server to describe the statement (a zero-row prepare) for its
// columns, their types and their source columns, then starts the statement as
// `COPY (...) TO STDOUT (FORMAT binary)`, whose rows arrive as one message each and are decoded
// in place. Columns of types without a binary decoder travel as their output text (what psql
// prints, written by the server inside the COPY), and so does a timestamptz in a session whose
// zone this program does not read as the server does (PgSession::CheckedZone). Where
// the server refuses the COPY (PostgreSQL-compatible engines that lack binary COPY, a
// statement that COPY cannot wrap) the statement runs as itself in single-row mode and its text
// rows are decoded instead. Every failure to start comes from the constructor, on the calling
// thread.
//
// FetchInto never blocks where Cancel() could not reach it: it waits for the server on the
// socket and on a wake-up descriptor together. A cancelled fetch leaves its statement running;
// the cursor hands its connection back busy, and the owner of the connection stops it there.
//
// On the UI thread (the constructor, and the first rows of a background fetch) every wait for
// the server looks at the UI thread's wait (engines::UiWait); when the user gives up, the
// statement is stopped on the server and the call fails with the wait's message, the session
// idle again (or dropped, to be made anew). The fetch worker's path is the same loop, which
// looks at nothing but its wake-up descriptor.
class PgCursor final : public Cursor {
public:
    // Called once with the session when the cursor is done with it; `busy` when a statement
    // still runs on it.
    using GiveBack = std::function<void(std::shared_ptr<PgSession> session, bool busy)>;

    // `session` and `giveBack` are not null.
    PgCursor(std::shared_ptr<PgSession> session, GiveBack giveBack, const QString &sql);
    ~PgCursor() override;

    const std::vector<Column> &Columns() const override { return columns_; }
    void Cancel() override;

    // Whether the rows come from binary COPY (false: the single-row fallback), for tests.
    bool UsesBinaryCopy() const { return usesCopy_; }

    // Makes every cursor of the process take the single-row path, as if the server refused
    // binary COPY (tests and the benchmark compare the two).
    static void SetBinaryCopyRefused(bool refused);

private:
    bool DoFetchInto(Snapshot &into, std::int64_t maxRows) override;
    void Start(const QString &sql);
    void Describe(const QByteArray &sql);
    void ResolveSources(const PGresult *description);
    bool TryBinaryCopy(const QByteArray &sql);
    void StartSingleRow(const QByteArray &sql);
    bool FetchCopy(Snapshot &into, std::int64_t maxRows);
    bool FetchSingleRows(Snapshot &into, std::int64_t maxRows);
    void AppendTextRow(const PGresult *row, Snapshot &into);
    void WaitForServer();
    PgResult NextResult(); // the statement's next result, waited for as WaitForServer waits
    void EndStatement();   // reads the results after the rows; throws the statement's error
    [[noreturn]] void FailStatement(PgResult result);
    [[noreturn]] void Abandon();
    [[noreturn]] void Malformed();
    void Release();

    std::shared_ptr<PgSession> session_;
    GiveBack giveBack_;
    std::vector<Column> columns_;
    std::vector<TypeOid> types_;     // as the server describes each column
    std::vector<TypeOid> wireTypes_; // as the rows carry it (text for types cast to text)
    std::vector<CellView> cells_;
    std::vector<std::string> scratch_;
    WallClock clock_;
    enum class State { Done, Copy, SingleRow } state_ = State::Done;
    bool usesCopy_ = false;
    std::optional<BinaryCopyRows> copyRows_;
    PgResult pendingRow_;
    std::atomic<bool> cancelled_{false};
    int wakeFd_ = -1;
};

} // namespace engines::postgres
