#include "odbcconnection.h"

#include "odbccursor.h"
#include "odbcengine.h"
#include "odbcrowwriter.h"

#include "engines/connectionstring.h"
#include "engines/uiwait.h"

#include "core/exceptions.h"

#include <QCoreApplication>

namespace engines::odbc {

namespace {

QString Password(const ConnectionString &settings)
{
    QString password = settings.Value(u"Password");
    return password.isEmpty() ? settings.Value(u"Pwd") : password;
}

} // namespace

OdbcConnection::OdbcConnection(const ConnectionString &settings)
{
    const QString name = odbc::SourceName(settings);
    auto password = std::make_shared<QString>(Password(settings));
    withPassword_ = settings.Contains(u"Password") || settings.Contains(u"Pwd");
    auto odbc = std::make_shared<QString>(OdbcConnectionString(settings));
    if (!withPassword_)
        again_ = *odbc;
    const UiWait wait(name,
                      QCoreApplication::translate("engines::odbc::OdbcConnection", "connecting"));
    auto made = std::make_shared<std::shared_ptr<OdbcSession>>();
    // The job owns the password's copy and wipes it, given up or not.
    RunAttended(nullptr, [odbc, password, made, name] {
        struct Wipe {
            QString &odbc, &password;
            ~Wipe()
            {
                WipeText(odbc);
                WipeText(password);
            }
        } wipe{*odbc, *password};
        *made = OdbcSession::Connect(*odbc, name, *password);
    });
    main_ = std::move(*made);
}

OdbcConnection::~OdbcConnection() = default;

const std::shared_ptr<OdbcSession> &OdbcConnection::Main()
{
    if (!main_->Abandoned())
        return main_;
    if (withPassword_)
        throw EOleException(
            QCoreApplication::translate("engines::odbc::OdbcConnection",
                                        "%1: the connection was given up, and another cannot be "
                                        "made: the program keeps no password. Open the data "
                                        "source again")
                .arg(main_->Name()),
            kFail);
    const UiWait wait(main_->Name(),
                      QCoreApplication::translate("engines::odbc::OdbcConnection", "connecting"));
    auto odbc = std::make_shared<QString>(again_);
    auto made = std::make_shared<std::shared_ptr<OdbcSession>>();
    RunAttended(nullptr, [odbc, made, name = main_->Name()] {
        *made = OdbcSession::Connect(*odbc, name, QString());
    });
    main_ = std::move(*made);
    return main_;
}

std::unique_ptr<Cursor> OdbcConnection::DoExecute(const QString &sql)
{
    const std::shared_ptr<OdbcSession> &session = Main();
    const UiWait wait(session->Name(), QCoreApplication::translate("engines::odbc::OdbcConnection",
                                                                   "running the query"));
    auto made = std::make_shared<std::unique_ptr<Cursor>>();
    RunAttended(session,
                [session, sql, made] { *made = std::make_unique<OdbcCursor>(session, sql); });
    return std::move(*made);
}

std::unique_ptr<Cursor> OdbcConnection::DoExecuteForBackground(const QString &sql)
{
    const UiWait wait(main_->Name(), QCoreApplication::translate("engines::odbc::OdbcConnection",
                                                                 "running the query"));
    if (withPassword_)
        throw EOleException(
            QCoreApplication::translate(
                "engines::odbc::OdbcConnection",
                "%1: a background load needs a second connection, which cannot be made: the "
                "program keeps no password. Name a DSN whose entry holds the credentials instead")
                .arg(main_->Name()),
            kFail);
    auto made = std::make_shared<std::unique_ptr<Cursor>>();
    auto session = std::make_shared<std::shared_ptr<OdbcSession>>();
    // The statement runs on the connection made for it; a give-up cancels it there.
    RunAttended(nullptr, [odbc = again_, name = main_->Name(), session]() mutable {
        *session = OdbcSession::Connect(odbc, name, QString());
    });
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
    RunAttended(session,
                [session, change, stored] { *stored = OdbcRowWriter(session).Apply(change); });
    return std::move(*stored);
}

} // namespace engines::odbc
