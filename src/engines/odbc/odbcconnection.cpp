/*
 * Runs the driver's work as jobs for RunAttended, under a UiWait that names the source and the
 * task. A job writes its result through a shared_ptr held jointly with the caller, so one left
 * behind after a give-up still has a valid place to write. Statements and row changes go through
 * Main(), which replaces an abandoned or lost session first; a background query connects anew and
 * leaves main_ alone.
 */
#include "odbcconnection.h"

#include "odbccursor.h"
#include "odbcengine.h"
#include "odbcrowwriter.h"

#include "engines/connectionstring.h"
#include "engines/uiwait.h"

#include "core/exceptions.h"

#include <QCoreApplication>

namespace engines::odbc {

OdbcConnection::OdbcConnection(const ConnectionString &settings)
    : credentials_(OdbcCredentials::FromSettings(settings))
{
    const QString name = odbc::SourceName(settings);
    const UiWait wait(name,
                      QCoreApplication::translate("engines::odbc::OdbcConnection", "connecting"));
    auto made = std::make_shared<std::shared_ptr<OdbcSession>>();
    // No session exists yet, hence the null and the name taken from the settings. credentials_ is
    // already filled, as ConnectJob needs.
    RunAttended(nullptr, ConnectJob(made, name));
    main_ = std::move(*made);
}

OdbcConnection::~OdbcConnection() = default;

std::function<void()> OdbcConnection::ConnectJob(std::shared_ptr<std::shared_ptr<OdbcSession>> made,
                                                 const QString &name) const
{
    // std::function needs a callable that can be copied, and OdbcCredentials can only be moved:
    // the shared_ptr lets copies of the job share one set.
    return [credentials = std::make_shared<const OdbcCredentials>(credentials_.Copy()),
            made = std::move(made), name] { *made = OdbcSession::Connect(*credentials, name); };
}

const std::shared_ptr<OdbcSession> &OdbcConnection::Main()
{
    if (!main_->Abandoned() && !main_->Lost())
        return main_;
    const UiWait wait(main_->Name(),
                      QCoreApplication::translate("engines::odbc::OdbcConnection", "connecting"));
    auto made = std::make_shared<std::shared_ptr<OdbcSession>>();
    // When the connect throws, main_ keeps the old session, whose name is still needed, and the
    // next call tries again.
    RunAttended(nullptr, ConnectJob(made, main_->Name()));
    main_ = std::move(*made);
    return main_;
}

std::unique_ptr<Cursor> OdbcConnection::DoExecute(const QString &sql)
{
    const std::shared_ptr<OdbcSession> &session = Main();
    const UiWait wait(session->Name(), QCoreApplication::translate("engines::odbc::OdbcConnection",
                                                                   "running the query"));
    auto made = std::make_shared<std::unique_ptr<Cursor>>();
    // Capturing by value gives the job its own share of the session, although `session` here is a
    // reference to main_.
    RunAttended(session,
                [session, sql, made] { *made = std::make_unique<OdbcCursor>(session, sql); });
    return std::move(*made);
}

std::unique_ptr<Cursor> OdbcConnection::DoExecuteForBackground(const QString &sql)
{
    const UiWait wait(main_->Name(), QCoreApplication::translate("engines::odbc::OdbcConnection",
                                                                 "running the query"));
    auto made = std::make_shared<std::unique_ptr<Cursor>>();
    // Filled by the first job and read when the second is built, so the two RunAttended calls must
    // stay in this order.
    auto session = std::make_shared<std::shared_ptr<OdbcSession>>();
    // The statement runs on the connection made for it; a give-up cancels it there.
    RunAttended(nullptr, ConnectJob(session, main_->Name()));
    // Prepared only: the query runs at the first fetch, on the fetch thread, where MariaDB's
    // driver reads the whole result (it does not stream one); a statement the driver refuses
    // to prepare still throws here.
    RunAttended(*session, [session = *session, sql, made] {
        *made = std::make_unique<OdbcCursor>(session, sql, nullptr,
                                             OdbcCursor::Start::OnFirstFetch);
    });
    return std::move(*made);
}

std::vector<QVariant> OdbcConnection::DoApply(const RowChange &change)
{
    const std::shared_ptr<OdbcSession> &session = Main();
    const UiWait wait(session->Name(), QCoreApplication::translate("engines::odbc::OdbcConnection",
                                                                   "writing the change"));
    auto stored = std::make_shared<std::vector<QVariant>>();
    // The change is copied into the job, which may still run after the caller's own is gone.
    RunAttended(session,
                [session, change, stored] { *stored = OdbcRowWriter(session).Apply(change); });
    return std::move(*stored);
}

} // namespace engines::odbc
