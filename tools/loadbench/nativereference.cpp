/*
 * Times a full read of Table1 through the MariaDB client library, folding every value into a
 * checksum instead of storing it. Make() asks an ODBC session for the socket, port, database and
 * user, then opens a separate client connection and hands it to the NativeReference, whose Run()
 * sends the query and reads the rows inside TimeFloorLoop(). Without LOADBENCH_WITH_MARIADB,
 * Make() returns null with a reason and Run() an empty sample.
 */
#include "nativereference.h"

#include "bareloop.h"

#ifdef LOADBENCH_WITH_MARIADB
#include "odbcreference.h"

#include "engines/connectionstring.h"
#include "engines/odbc/odbcsession.h"

#include <mysql.h>
#endif

#include <stdexcept>
#include <string>

namespace loadbench {

#ifdef LOADBENCH_WITH_MARIADB

// Owns one client handle from mysql_init to mysql_close. Copying is off, since two owners would
// close the same handle twice.
class NativeConnection {
public:
    NativeConnection() : mysql_(mysql_init(nullptr))
    {
        if (!mysql_)
            throw std::bad_alloc();
    }
    ~NativeConnection() { mysql_close(mysql_); }
    NativeConnection(const NativeConnection &) = delete;
    NativeConnection &operator=(const NativeConnection &) = delete;

    MYSQL *get() const { return mysql_; }
    // The message is read from the handle, so call this before another call on the same handle
    // replaces it.
    [[noreturn]] void Fail(const std::string &what) const
    {
        throw std::runtime_error("native reference: " + what + ": " + mysql_error(mysql_));
    }

private:
    MYSQL *mysql_;
};

namespace {

// One text value of the first row of `sql` over ODBC; empty for a null.
std::string OdbcValue(SQLHDBC dbc, const char *sql)
{
    SQLHSTMT s = SQL_NULL_HSTMT;
    if (!engines::odbc::Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s)))
        throw std::runtime_error("native reference: no ODBC statement");
    // Frees the statement on each way out. On a throw the diagnostics are read first, while the
    // handle still exists, because unwinding starts only once the exception is built.
    struct Free {
        SQLHSTMT s;
        ~Free() { SQLFreeHandle(SQL_HANDLE_STMT, s); }
    } owner{s};
    std::string text(1024, '\0');
    SQLLEN indicator = SQL_NULL_DATA;
    if (!engines::odbc::Succeeded(
            SQLExecDirect(s, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql)), SQL_NTS))
        || !engines::odbc::Succeeded(SQLFetch(s))
        || !engines::odbc::Succeeded(
            SQLGetData(s, 1, SQL_C_CHAR, text.data(), SQLLEN(text.size()), &indicator)))
        throw std::runtime_error("native reference: " + std::string(sql) + ": "
                                 + engines::odbc::Diagnostics(SQL_HANDLE_STMT, s).toStdString());
    // SQL_NULL_DATA is negative.
    if (indicator < 0)
        return {};
    // The indicator holds the value's full length even if the buffer cut it: 5 stays 5, while 2000
    // becomes 1023, the buffer less its terminating null.
    text.resize(std::min<std::size_t>(std::size_t(indicator), text.size() - 1));
    return text;
}

} // namespace

std::unique_ptr<NativeReference> NativeReference::Make(const QString &connectionString,
                                                       QString *why)
{
    // The ODBC connection tells where the server is and who the driver logged in as, whatever
    // of it a DSN holds; the password is the string's.
    const auto session = ConnectAsTheProgram(connectionString, QStringLiteral("native"));
    const QString dbms = session->DbmsName();
    if (!dbms.contains(u"MariaDB", Qt::CaseInsensitive)
        && !dbms.contains(u"MySQL", Qt::CaseInsensitive)) {
        *why = QStringLiteral("the native reference reads MariaDB only, not %1").arg(dbms);
        return nullptr;
    }
    const std::string socket = OdbcValue(session->Dbc(), "select @@socket");
    const std::string port = OdbcValue(session->Dbc(), "select @@port");
    const std::string database = OdbcValue(session->Dbc(), "select database()");
    // user() has the form name@host, so bench@localhost gives bench.
    const std::string user = OdbcValue(session->Dbc(), "select substring_index(user(), '@', 1)");

    const auto settings = engines::ConnectionString::Parse(connectionString);
    QString password = settings.Value(u"Password");
    if (password.isEmpty())
        password = settings.Value(u"Pwd");
    const QString server = settings.Value(u"Server").trimmed();
    // For the host name localhost the client library connects through the Unix socket, so the port
    // is passed as 0 and the socket path is given. Another host gets the port and no socket path,
    // with 3306 if the port came back empty.
    const bool local = server.isEmpty() || server.compare(u"localhost", Qt::CaseInsensitive) == 0;
    const std::string host = local ? std::string("localhost") : server.toStdString();

    auto connection = std::make_unique<NativeConnection>();
    MYSQL *m = connection->get();
    // Options take effect when the connection is made, so they are set before mysql_real_connect.
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    mysql_optionsv(m, MYSQL_READ_DEFAULT_GROUP, nullptr);
    std::string secret = password.toStdString();
    const bool connected = mysql_real_connect(
                               m, host.c_str(), user.c_str(), secret.c_str(),
                               database.empty() ? nullptr : database.c_str(),
                               local ? 0u : unsigned(std::stoul(port.empty() ? "3306" : port)),
                               local ? socket.c_str() : nullptr, 0)
                           != nullptr;
    std::fill(secret.begin(), secret.end(), '\0');
    engines::WipeText(password);
    if (!connected)
        connection->Fail("cannot connect");
    return std::unique_ptr<NativeReference>(new NativeReference(std::move(connection)));
}

ReferenceSample NativeReference::Run()
{
    MYSQL *m = connection_->get();
    return TimeFloorLoop([&](CellChecksum &sink) {
        // An array rather than a pointer, so that sizeof gives the text's length: 21 bytes less
        // the terminating null is 20.
        static const char sql[] = "select * from Table1";
        if (mysql_real_query(m, sql, sizeof sql - 1) != 0)
            connection_->Fail(sql);
        // Streams the rows from the server instead of storing the result in the client first. All
        // of them must be read or freed before the connection can take another query.
        MYSQL_RES *result = mysql_use_result(m);
        if (!result)
            connection_->Fail("mysql_use_result");
        struct Free {
            MYSQL_RES *r;
            ~Free() { mysql_free_result(r); }
        } owner{result};
        const unsigned n = mysql_num_fields(result);
        std::int64_t rows = 0;
        while (MYSQL_ROW row = mysql_fetch_row(result)) {
            // The lengths belong to the row just fetched and are asked for again after each fetch.
            // They are needed because a value may contain zero bytes.
            const unsigned long *lengths = mysql_fetch_lengths(result);
            for (unsigned i = 0; i < n; ++i) {
                // A null pointer is an SQL null, while an empty text has a pointer and length 0.
                // Numbers arrive as text in this protocol too, so they are folded as Text and the
                // checksum differs from one folded from native integers.
                if (row[i])
                    sink.AppendBytes(CellArena::Text, row[i], lengths[i]);
                else
                    sink.AppendNull();
            }
            ++rows;
        }
        // mysql_fetch_row returns null both at the end and on an error. Without this test a broken
        // connection would pass for a shorter table.
        if (mysql_errno(m) != 0)
            connection_->Fail("mysql_fetch_row");
        return rows;
    });
}

#else

// Defined though empty, because the unique_ptr that holds it needs a complete type to delete.
class NativeConnection {};

std::unique_ptr<NativeReference> NativeReference::Make(const QString &, QString *why)
{
    *why = QStringLiteral("loadbench was built without libmariadb (Debian package libmariadb-dev)");
    return nullptr;
}

// Make() yields no object in this build, so this only gives callers a definition to link against.
ReferenceSample NativeReference::Run()
{
    return {};
}

#endif

NativeReference::NativeReference(std::unique_ptr<NativeConnection> connection)
    : connection_(std::move(connection))
{}

// Defaulted at this point because NativeConnection is complete here in both builds.
NativeReference::~NativeReference() = default;

} // namespace loadbench
