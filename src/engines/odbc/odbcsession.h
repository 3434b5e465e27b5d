#pragma once

#include <QString>

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>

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
// exist (SQLSTATE 42S02)". Empty when the handle has none.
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
    // Connects with `odbc`, an ODBC connection string (SQLDriverConnect, never prompting), and
    // overwrites it, connected or not: the driver manager keeps its own copy. `name` is how
    // messages name the source; `secret`, the password of the string or empty, is never shown in
    // one (a driver that repeats it has it blotted out). Throws EOleException.
    static std::shared_ptr<OdbcSession> Connect(QString &odbc, const QString &name,
                                                const QString &secret);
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
    // The database's own name for itself (SQL_DBMS_NAME): "MariaDB", "SQLite", ...
    const QString &DbmsName() const { return dbms_; }
    // Whether the driver's narrow text (SQL_C_CHAR) is UTF-8: MariaDB's (and MySQL's), where
    // the connection's result character set is a UTF-8 one. Its wide text costs an iconv
    // converter opened for every value, several times the rest of a load.
    bool NarrowTextIsUtf8() const { return narrowUtf8_; }

private:
    explicit OdbcSession(QString name) : name_(std::move(name)) {}

    OdbcHandle env_;
    OdbcHandle dbc_;
    bool connected_ = false;
    QString name_;
    QString quote_;
    bool keepsSizes_ = true;
    QString dbms_;
    bool narrowUtf8_ = false;
};

} // namespace engines::odbc
