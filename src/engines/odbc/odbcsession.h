#pragma once

#include "odbccredentials.h"

#include <QString>

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// The driver manager's handles and their diagnostics, inside the ODBC engine only.
namespace engines::odbc {

// E_FAIL, the code the driver's refusals carry.
constexpr std::int32_t kFail = std::int32_t(0x80004005u);

inline bool Succeeded(SQLRETURN result)
{
    return result == SQL_SUCCESS || result == SQL_SUCCESS_WITH_INFO;
}

// Owns one handle of the driver manager.
class OdbcHandle {
public:
    OdbcHandle() = default;
    OdbcHandle(SQLSMALLINT type, SQLHANDLE handle) : type_(type), handle_(handle) {}
    ~OdbcHandle() { Reset(); }
    OdbcHandle(OdbcHandle &&other) noexcept : type_(other.type_), handle_(other.handle_)
    {
        other.handle_ = SQL_NULL_HANDLE;
    }
    OdbcHandle &operator=(OdbcHandle &&other) noexcept
    {
        std::swap(type_, other.type_);
        std::swap(handle_, other.handle_);
        return *this;
    }
    OdbcHandle(const OdbcHandle &) = delete;
    OdbcHandle &operator=(const OdbcHandle &) = delete;

    SQLHANDLE get() const { return handle_; }
    SQLSMALLINT Type() const { return type_; }
    void Reset();

private:
    SQLSMALLINT type_ = SQL_HANDLE_ENV;
    SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// The diagnostic records of a handle (SQLGetDiagRec), their messages joined, each without the
// vendors' "[...]" in front, the first with its SQLSTATE after it: "Table 'db.Table1' doesn't
// exist (SQLSTATE 42S02)", with the passwords of the live connections blotted out
// (WithoutLivePasswords). Empty when the handle has none.
QString Diagnostics(SQLSMALLINT type, SQLHANDLE handle);

// The SQLSTATE and the database's own error number of a handle's first diagnostic record;
// empty and 0 where it has none.
struct FirstDiagnostic {
    QString state;
    SQLINTEGER native = 0;
};
FirstDiagnostic FirstDiagnosticOf(SQLSMALLINT type, SQLHANDLE handle);

// Throws EOleException: "<source>: <the diagnostics>", or `fallback` where there are none.
[[noreturn]] void ThrowDiagnostics(const QString &source, SQLSMALLINT type, SQLHANDLE handle,
                                   const QString &fallback);

// One connection of the driver manager, with an environment of its own.
class OdbcSession {
public:
    // Connects with the credentials' ODBC connection string (SQLDriverConnect, never prompting),
    // which the driver manager copies for itself. `name` is how messages name the source; the
    // password is never shown in one (a driver that repeats it has it blotted out). Throws
    // EOleException.
    static std::shared_ptr<OdbcSession> Connect(const OdbcCredentials &credentials,
                                                const QString &name);
    ~OdbcSession();
    OdbcSession(const OdbcSession &) = delete;
    OdbcSession &operator=(const OdbcSession &) = delete;

    SQLHDBC Dbc() const { return dbc_.get(); }
    const QString &Name() const { return name_; }
    // The driver's quote of identifiers (SQL_IDENTIFIER_QUOTE_CHAR): a blank where it has none.
    const QString &QuoteChar() const { return quote_; }
    // Whether the database keeps every value of a column to the size the driver describes it
    // with: not SQLite (SQL_DBMS_NAME), where a declared size is a word only.
    bool KeepsDeclaredSizes() const { return keepsSizes_; }
    // Whether its long columns (TEXT, BLOB) too keep to the size the driver describes them
    // with, so that one of a small enough size can be bound in blocks: MariaDB's and MySQL's
    // (a PostgreSQL text, described as 8,190 characters by its driver, holds more).
    bool KeepsLongSizes() const { return keepsLongSizes_; }
    // The database's own name for itself (SQL_DBMS_NAME): "MariaDB", "SQLite", ...
    const QString &DbmsName() const { return dbms_; }
    // Whether the driver's narrow text (SQL_C_CHAR) is UTF-8: MariaDB's (and MySQL's), where
    // the connection's result character set is a UTF-8 one. Its wide text costs an iconv
    // converter opened for every value, several times the rest of a load.
    bool NarrowTextIsUtf8() const { return narrowUtf8_; }
    // Whether the driver is known to read a query's whole result when the statement runs, so
    // that fetching its rows never waits for the server: MariaDB Connector/ODBC before 3.2
    // (SQL_DRIVER_NAME, SQL_DRIVER_VER), which streams no result. Other drivers may stream.
    bool HoldsWholeResults() const { return holdsResults_; }

    // Whether a call of the UI thread was given up while the driver did not stop it: the call
    // may still be under way on its thread, so nothing else uses this connection any more.
    bool Abandoned() const { return abandoned_.load(); }
    // Whether the connection was found dead after a call on it failed (the server ended it, or
    // went away): the driver takes no statement on it any more, so the engine connects anew.
    bool Lost() const { return lost_.load(); }
    // After a call on the connection failed: asks the driver whether the connection still lives
    // (SQL_ATTR_CONNECTION_DEAD, for which MariaDB's driver asks the server) and marks it Lost
    // where not. Returns Lost(). Only while no other call of the connection is under way.
    bool FoundLost();

    // Marks `statement` as the one the connection runs while it lives, for CancelRunning.
    class Running {
    public:
        Running(OdbcSession &session, SQLHSTMT statement);
        ~Running();
        Running(const Running &) = delete;
        Running &operator=(const Running &) = delete;

    private:
        OdbcSession &session_;
    };

    // Asks the driver to stop the statement that runs now (SQLCancel), if any. Safe from
    // another thread than the one in the driver's call; it may itself wait for the driver.
    void CancelRunning();

private:
    friend void RunAttended(const std::shared_ptr<OdbcSession> &, std::function<void()>);
    explicit OdbcSession(QString name) : name_(std::move(name)) {}

    OdbcHandle env_;
    OdbcHandle dbc_;
    bool connected_ = false;
    QString name_;
    QString quote_;
    bool keepsSizes_ = true;
    bool keepsLongSizes_ = false;
    QString dbms_;
    bool narrowUtf8_ = false;
    bool holdsResults_ = false;
    std::mutex runningMutex_; // held while the running statement is set, cleared or cancelled
    SQLHSTMT running_ = SQL_NULL_HANDLE;
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> lost_{false};
};

// Runs `job`, one step of driver calls, so that the UI thread never blocks in the driver: on
// the UI thread inside an attended engines::UiWait, the job runs on another thread (one kept
// from call to call) while the UI thread waits in the wait (the box after a moment); elsewhere
// it simply runs here.
// When the user gives up, the statement `session` runs is cancelled (SQLCancel); a job that
// has not ended GiveUpStopMs later is left to end alone and `session` is abandoned, so the
// window is free at once. Either way the call throws EOleException with the wait's give-up
// message (one that ended regardless, a race with the user, stands). The job's own exception
// is thrown here; where the driver then finds `session` dead, it is marked Lost and the message
// says that the connection was lost. So `job` must own everything it touches (its captures by
// value or shared), as it may outlive the call. `session` may be null (a connection being made:
// nothing to cancel).
void RunAttended(const std::shared_ptr<OdbcSession> &session, std::function<void()> job);

// How long a driver's call the user gave up may take to stop before its connection is left.
constexpr int GiveUpStopMs = 1000;

} // namespace engines::odbc
