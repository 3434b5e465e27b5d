#include "pgconnection.h"

#include "pgconnectparams.h"
#include "pgcursor.h"
#include "pgerror.h"
#include "pgrowwriter.h"

#include "engines/uiwait.h"

#include <QCoreApplication>

namespace engines::postgres {

PgConnection::PgConnection(const ConnectionString &settings)
    : fetches_(std::make_shared<PgFetchPool>())
{
    PgConnectParams params; // wiped when it goes, right after connecting
    PgConnectParams::FromConnectionString(settings, params);
    main_ = PgSession::Connect(params);
}

PgConnection::~PgConnection() = default;

std::unique_ptr<Cursor> PgConnection::DoExecute(const QString &sql)
{
    const UiWait wait(main_->Name(), QCoreApplication::translate("engines::postgres::PgConnection",
                                                                 "running the query"));
    // A cursor given up mid-stream on this connection (its owner stopped fetching early) has
    // to stop its statement before the next one can run: here, at once, on this thread.
    auto giveBack = [](std::shared_ptr<PgSession> session, bool busy) {
        if (busy && !session->CancelAndDrain(MainDrainTimeoutMs))
            session->Drop();
    };
    return std::make_unique<PgCursor>(main_, giveBack, sql);
}

std::unique_ptr<Cursor> PgConnection::DoExecuteForBackground(const QString &sql)
{
    // (The fetch connection, when one is made here, waits as "connecting" inside it.)
    const UiWait wait(main_->Name(), QCoreApplication::translate("engines::postgres::PgConnection",
                                                                 "running the query"));
    auto open = [this] {
        PgConnectParams params;
        PgConnectParams::FromConnection(main_->Conn(), params);
        return PgSession::Connect(params);
    };
    std::shared_ptr<PgSession> session = fetches_->Acquire(open);
    const std::weak_ptr<PgFetchPool> pool = fetches_;
    auto giveBack = [pool](std::shared_ptr<PgSession> session, bool busy) {
        PgFetchPool::GiveBack(pool, std::move(session), busy);
    };
    return std::make_unique<PgCursor>(std::move(session), giveBack, sql);
}

QString PgConnection::SourceName() const
{
    // libpq's accessors of the connection's parameters only read them: safe beside a statement.
    return main_ && main_->Conn() ? ServerName(main_->Conn()) : QString();
}

std::vector<QVariant> PgConnection::DoApply(const RowChange &change)
{
    const UiWait wait(main_->Name(), QCoreApplication::translate("engines::postgres::PgConnection",
                                                                 "writing the change"));
    return PgRowWriter(*main_).Apply(change);
}

} // namespace engines::postgres
