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
    QString password = Password(settings);
    withPassword_ = settings.Contains(u"Password") || settings.Contains(u"Pwd");
    QString odbc = OdbcConnectionString(settings);
    if (!withPassword_)
        again_ = odbc;
    const UiWait wait(name,
                      QCoreApplication::translate("engines::odbc::OdbcConnection", "connecting"));
    try {
        main_ = OdbcSession::Connect(odbc, name, password);
    } catch (...) {
        WipeText(password);
        throw;
    }
    WipeText(password);
}

OdbcConnection::~OdbcConnection() = default;

std::unique_ptr<Cursor> OdbcConnection::DoExecute(const QString &sql)
{
    const UiWait wait(main_->Name(), QCoreApplication::translate("engines::odbc::OdbcConnection",
                                                                 "running the query"));
    return std::make_unique<OdbcCursor>(main_, sql);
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
    QString odbc = again_;
    auto session = OdbcSession::Connect(odbc, main_->Name(), QString());
    return std::make_unique<OdbcCursor>(std::move(session), sql);
}

std::vector<QVariant> OdbcConnection::DoApply(const RowChange &change)
{
    const UiWait wait(main_->Name(), QCoreApplication::translate("engines::odbc::OdbcConnection",
                                                                 "writing the change"));
    return OdbcRowWriter(main_).Apply(change);
}

} // namespace engines::odbc
