#include "odbcsession.h"

#include "engines/connectionstring.h"
#include "engines/uiwait.h"

#include "core/exceptions.h"

#include <QCoreApplication>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

namespace engines::odbc {

namespace {

// The driver manager's wide characters are UTF-16 (unixODBC's SQLWCHAR).
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t));

QString FromWide(const SQLWCHAR *text, qsizetype length)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(text), length);
}

// "[unixODBC][Driver Manager]Data source name not found" says who spoke in front; the program
// names the source itself.
QString WithoutVendors(QString message)
{
    while (message.startsWith(u'[')) {
        const qsizetype end = message.indexOf(u']');
        if (end < 0)
            break;
        message.remove(0, end + 1);
    }
    return message.trimmed();
}

QString InfoText(SQLHDBC dbc, SQLUSMALLINT what)
{
    SQLWCHAR buffer[64] = {};
    SQLSMALLINT length = 0;
    if (!Succeeded(SQLGetInfoW(dbc, what, buffer, sizeof buffer, &length)))
        return {};
    return FromWide(buffer, std::min<qsizetype>(length / qsizetype(sizeof(SQLWCHAR)), 63));
}

// MariaDB's driver hands SQL_C_CHAR text over in the connection's result character set
// (utf8mb4 unless the DSN's CHARSET names another); false where it cannot be told.
bool ResultCharsetIsUtf8(SQLHDBC dbc)
{
    SQLHSTMT statement = SQL_NULL_HSTMT;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &statement)))
        return false;
    const OdbcHandle owner(SQL_HANDLE_STMT, statement);
    char16_t sql[] = u"select @@character_set_results";
    SQLWCHAR buffer[32] = {};
    SQLLEN indicator = SQL_NULL_DATA;
    if (!Succeeded(SQLExecDirectW(statement, reinterpret_cast<SQLWCHAR *>(sql), SQL_NTS))
        || !Succeeded(SQLFetch(statement))
        || !Succeeded(SQLGetData(statement, 1, SQL_C_WCHAR, buffer, sizeof buffer, &indicator))
        || indicator <= 0)
        return false;
    const QString charset = FromWide(
        buffer, std::min<qsizetype>(indicator / qsizetype(sizeof(SQLWCHAR)), 31));
    return charset.startsWith(u"utf8", Qt::CaseInsensitive);
}

// MariaDB Connector/ODBC reads a query's whole result when the statement runs up to 3.1 (its
// results stream from 3.2 on, where asked): "libmaodbc.so" or "maodbc.dll", "03.01.0015".
bool DriverHoldsWholeResults(const QString &driver, const QString &version)
{
    if (!driver.contains(u"maodbc", Qt::CaseInsensitive))
        return false;
    const QStringList parts = version.split(u'.');
    bool majorRead = false, minorRead = false;
    const int major = parts.value(0).toInt(&majorRead);
    const int minor = parts.value(1).toInt(&minorRead);
    return majorRead && minorRead && (major < 3 || (major == 3 && minor < 2));
}

// The thread that runs the UI thread's calls, kept from one call to the next: a thread made for
// each call costs 30-75 microseconds, which the thousand blocks of a start-up open add up. One
// that a given-up call left to end alone is retired: it ends with that call.
class CallThread {
public:
    // Throws std::system_error where no thread can be had.
    static std::shared_ptr<CallThread> Start()
    {
        auto made = std::make_shared<CallThread>();
        std::thread([made] { made->Loop(); }).detach();
        return made;
    }

    bool Busy()
    {
        const std::lock_guard lock(mutex_);
        return busy_;
    }
    // Runs `work` there; the thread must not be Busy(). `work` calls Done() once its end can
    // be told, so that the next call may be posted while this one's wrapping ends.
    void Post(std::function<void()> work)
    {
        const std::lock_guard lock(mutex_);
        Q_ASSERT(!busy_ && !retired_);
        busy_ = true;
        work_ = std::move(work);
        posted_.notify_one();
    }
    void Done()
    {
        const std::lock_guard lock(mutex_);
        busy_ = false;
    }
    void Retire()
    {
        const std::lock_guard lock(mutex_);
        retired_ = true;
        posted_.notify_one();
    }

private:
    // (The thread holds its own share, so the object outlives every use of it there.)
    void Loop()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            posted_.wait(lock, [this] { return work_ || retired_; });
            if (!work_)
                return;
            std::function<void()> work = std::move(work_);
            work_ = nullptr;
            lock.unlock();
            work();
            work = nullptr;
            lock.lock();
            if (retired_ && !work_)
                return;
        }
    }

    std::mutex mutex_;
    std::condition_variable posted_;
    std::function<void()> work_;
    bool busy_ = false;
    bool retired_ = false;
};

} // namespace

void OdbcHandle::Reset()
{
    if (handle_ != SQL_NULL_HANDLE)
        SQLFreeHandle(type_, handle_);
    handle_ = SQL_NULL_HANDLE;
}

QString Diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    QStringList messages;
    QString firstState;
    for (SQLSMALLINT record = 1; record <= 8; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        const SQLRETURN probe = SQLGetDiagRecW(type, handle, record, state, &native, nullptr, 0,
                                               &length);
        if (!Succeeded(probe))
            break;
        std::u16string text(std::size_t(length) + 1, u'\0');
        if (!Succeeded(SQLGetDiagRecW(type, handle, record, state, &native,
                                      reinterpret_cast<SQLWCHAR *>(text.data()),
                                      SQLSMALLINT(text.size()), &length)))
            break;
        const QString message = WithoutVendors(
            FromWide(reinterpret_cast<const SQLWCHAR *>(text.data()),
                     std::min<qsizetype>(length, qsizetype(text.size()) - 1)));
        if (record == 1)
            firstState = FromWide(state, 5);
        if (!message.isEmpty() && !messages.contains(message))
            messages << message;
    }
    if (messages.isEmpty())
        return {};
    QString text = messages.join(u' ');
    if (!firstState.isEmpty())
        text += QStringLiteral(" (SQLSTATE %1)").arg(firstState);
    // A driver may quote what it was given (a connection string, a statement): no password of
    // the program's connections is shown.
    return WithoutLivePasswords(std::move(text));
}

FirstDiagnostic FirstDiagnosticOf(SQLSMALLINT type, SQLHANDLE handle)
{
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!Succeeded(SQLGetDiagRecW(type, handle, 1, state, &native, nullptr, 0, &length)))
        return {};
    return {FromWide(state, 5), native};
}

void ThrowDiagnostics(const QString &source, SQLSMALLINT type, SQLHANDLE handle,
                      const QString &fallback)
{
    QString message = Diagnostics(type, handle);
    if (message.isEmpty())
        message = fallback;
    throw EOleException(source.isEmpty() ? message : source + QStringLiteral(": ") + message,
                        kFail);
}

std::shared_ptr<OdbcSession> OdbcSession::Connect(const OdbcCredentials &credentials,
                                                  const QString &name)
{
    std::shared_ptr<OdbcSession> session(new OdbcSession(name));

    const QString noMemory = QCoreApplication::translate(
        "engines::odbc::OdbcSession", "the ODBC driver manager could not make a connection");
    SQLHANDLE handle = SQL_NULL_HANDLE;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle)))
        throw EOleException(name + QStringLiteral(": ") + noMemory, kFail);
    session->env_ = OdbcHandle(SQL_HANDLE_ENV, handle);
    SQLSetEnvAttr(handle, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, session->env_.get(), &handle)))
        ThrowDiagnostics(name, SQL_HANDLE_ENV, session->env_.get(), noMemory);
    session->dbc_ = OdbcHandle(SQL_HANDLE_DBC, handle);
    // A server that says nothing: given up on as a PostgreSQL server is, after 30 s.
    SQLSetConnectAttrW(handle, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(30), 0);

    // (The driver manager only reads the text: unixODBC's wide call takes it not const.)
    const SQLRETURN connected = SQLDriverConnectW(
        handle, nullptr,
        const_cast<SQLWCHAR *>(reinterpret_cast<const SQLWCHAR *>(credentials.OdbcText())), SQL_NTS,
        nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!Succeeded(connected)) {
        QString message = Diagnostics(SQL_HANDLE_DBC, handle);
        if (message.isEmpty())
            message = QCoreApplication::translate("engines::odbc::OdbcSession",
                                                  "the connection was refused");
        // Drivers do not repeat a password; one that did would not be shown it.
        throw EOleException(name + QStringLiteral(": ") + credentials.Masked(std::move(message)),
                            kFail);
    }
    session->connected_ = true;

    session->quote_ = InfoText(handle, SQL_IDENTIFIER_QUOTE_CHAR);
    if (session->quote_.isEmpty())
        session->quote_ = QStringLiteral(" ");
    session->dbms_ = InfoText(handle, SQL_DBMS_NAME);
    session->keepsSizes_ = !session->dbms_.startsWith(u"SQLite", Qt::CaseInsensitive);
    if (session->dbms_.contains(u"MariaDB", Qt::CaseInsensitive)
        || session->dbms_.contains(u"MySQL", Qt::CaseInsensitive)) {
        session->keepsLongSizes_ = true;
        session->narrowUtf8_ = ResultCharsetIsUtf8(handle);
    }
    session->holdsResults_ = DriverHoldsWholeResults(InfoText(handle, SQL_DRIVER_NAME),
                                                     InfoText(handle, SQL_DRIVER_VER));
    return session;
}

OdbcSession::Running::Running(OdbcSession &session, SQLHSTMT statement) : session_(session)
{
    const std::lock_guard lock(session_.runningMutex_);
    session_.running_ = statement;
}

OdbcSession::Running::~Running()
{
    const std::lock_guard lock(session_.runningMutex_);
    session_.running_ = SQL_NULL_HANDLE;
}

void OdbcSession::CancelRunning()
{
    // The lock keeps the statement from being freed under the cancel: its owner clears it first.
    const std::lock_guard lock(runningMutex_);
    if (running_ != SQL_NULL_HANDLE)
        SQLCancel(running_);
}

bool OdbcSession::FoundLost()
{
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (Succeeded(SQLGetConnectAttrW(dbc_.get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr))
        && dead == SQL_CD_TRUE)
        lost_ = true;
    return lost_;
}

namespace {

// The failure of a job on `session`: where the connection is found lost, the message says so, as
// the driver's own word ("Write error: Broken pipe") does not.
std::exception_ptr AfterFailure(OdbcSession *session, std::exception_ptr error)
{
    if (!session || !session->FoundLost())
        return error;
    try {
        std::rethrow_exception(error);
    } catch (const EOleException &e) {
        return std::make_exception_ptr(
            EOleException(QCoreApplication::translate("engines::odbc::OdbcSession",
                                                      "%1; the connection to the server was lost")
                              .arg(e.Message()),
                          e.ErrorCode()));
    } catch (...) {
        return error;
    }
}

} // namespace

void RunAttended(const std::shared_ptr<OdbcSession> &session, std::function<void()> job)
{
    UiWait *wait = UiWait::Current();
    if (!OnUiThread() || !wait || !wait->Attended()) {
        try {
            job();
        } catch (...) {
            std::rethrow_exception(AfterFailure(session.get(), std::current_exception()));
        }
        return;
    }
    if (session && session->Abandoned())
        throw EOleException(QCoreApplication::translate("engines::odbc::OdbcSession",
                                                        "%1: the connection was given up")
                                .arg(session->Name()),
                            kFail);
    struct Call {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::exception_ptr error;
        std::function<void()> job;
    };
    const auto call = std::make_shared<Call>();
    call->job = std::move(job);
    // The UI thread's alone. A call made while another waits (from the events the wait lets
    // run) gets a thread of its own.
    static std::shared_ptr<CallThread> kept;
    std::shared_ptr<CallThread> runner;
    try {
        runner = kept && !kept->Busy() ? kept : CallThread::Start();
        if (!kept)
            kept = runner;
        runner->Post([call, session, thread = runner.get()] {
            std::exception_ptr error;
            try {
                call->job();
                call->job = nullptr; // what it owns goes on this thread, before the end is told
            } catch (...) {
                error = AfterFailure(session.get(), std::current_exception());
                call->job = nullptr;
            }
            thread->Done();
            const std::lock_guard lock(call->mutex);
            call->done = true;
            call->error = error;
            call->ended.notify_all();
        });
        if (runner != kept)
            runner->Retire(); // (ends once its one call has)
    } catch (const std::system_error &) {
        // No thread to be had: the job runs here, as off the UI thread.
        std::function<void()> here = std::move(call->job);
        here();
        return;
    }
    while (true) {
        {
            std::unique_lock lock(call->mutex);
            if (call->ended.wait_for(lock, wait->Slice(), [&] { return call->done; }))
                break;
        }
        if (wait->Check())
            continue;
        // Given up. SQLCancel may itself wait (for the driver's lock on the statement, for a
        // server to take the request): it is asked on a thread of its own, which owns its share
        // of the session.
        if (session) {
            try {
                std::thread([session] { session->CancelRunning(); }).detach();
            } catch (const std::system_error &) {
            }
        }
        std::unique_lock lock(call->mutex);
        if (!call->ended.wait_for(lock, std::chrono::milliseconds(GiveUpStopMs),
                                  [&] { return call->done; })) {
            // Its thread is left to the call: the next call makes another.
            if (runner == kept) {
                kept->Retire();
                kept.reset();
            }
            if (session)
                session->abandoned_ = true;
            throw EOleException(
                session ? QCoreApplication::translate(
                              "engines::odbc::OdbcSession",
                              "%1; the driver did not stop, so the connection was given up")
                              .arg(wait->GaveUpMessage())
                        : wait->GaveUpMessage(),
                kFail);
        }
        if (!call->error)
            return; // it ended before it could be stopped: what it did stands
        throw EOleException(wait->GaveUpMessage(), kFail);
    }
    if (call->error) // (read after the end was told under the lock: the thread is done with it)
        std::rethrow_exception(call->error);
}

OdbcSession::~OdbcSession()
{
    if (connected_)
        SQLDisconnect(dbc_.get());
    dbc_.Reset();
    env_.Reset();
}

} // namespace engines::odbc
