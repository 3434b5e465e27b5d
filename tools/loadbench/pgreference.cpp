/*
 * Reads all of Table1 from PostgreSQL as a binary COPY stream, decodes it value by value and
 * passes the values to a sink under a clock. Connect opens the one connection, which every Run
 * uses again. Load first asks for the column types with an empty query, then starts the COPY,
 * checks the stream's header, and gives each message to AppendRows until libpq reports the end. A
 * load counts only if the trailer was seen and the server reported success. Errors travel inside
 * as Failure, and the constructor and Run add the reference's name.
 */
#include "pgreference.h"

#include "bareloop.h"

#include "engines/connectionstring.h"
#include "engines/postgres/pgconnectparams.h"
#include "core/exceptions.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace loadbench {

namespace {

constexpr char kSignature[] = "PGCOPY\n\377\r\n";
// Ten characters are written out, and sizeof adds the literal's closing zero, which makes the 11
// bytes of the signature.
constexpr std::size_t kSignatureSize = sizeof kSignature; // the signature ends in a zero byte

// Type OIDs from pg_type, fixed since PostgreSQL 7.
enum : Oid {
    kBool = 16,
    kBytea = 17,
    kInt8 = 20,
    kInt2 = 21,
    kInt4 = 23,
    kFloat4 = 700,
    kFloat8 = 701,
    kDate = 1082,
    kTimestamp = 1114,
    kTimestampTz = 1184,
};

// How one column's binary form is read. Dates and timestamps stay the server's
// day and microsecond counts: turning them into calendar values is the program's work, not
// the engine's.
enum class Decode { Bool, Int2, Int4, Int8, Float4, Float8, Bytes };

// A date is a 4-byte count and a timestamp an 8-byte one, so they share the integer decoders. A
// type not listed falls to Bytes, the one form that accepts any length.
Decode DecodeFor(Oid type)
{
    switch (type) {
    case kBool:
        return Decode::Bool;
    case kInt2:
        return Decode::Int2;
    case kInt4:
    case kDate:
        return Decode::Int4;
    case kInt8:
    case kTimestamp:
    case kTimestampTz:
        return Decode::Int8;
    case kFloat4:
        return Decode::Float4;
    case kFloat8:
        return Decode::Float8;
    default:
        return Decode::Bytes;
    }
}

// COPY sends numbers with the high byte first. Reading through unsigned char keeps bytes above 127
// from being sign-extended: FF FE gives 65534, which the caller's cast to a signed 16-bit type
// turns into -2.
std::uint16_t Be16(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return static_cast<std::uint16_t>(u[0] << 8 | u[1]);
}

std::uint32_t Be32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return std::uint32_t(u[0]) << 24 | std::uint32_t(u[1]) << 16 | std::uint32_t(u[2]) << 8 | u[3];
}

std::uint64_t Be64(const char *p)
{
    return std::uint64_t(Be32(p)) << 32 | Be32(p + 4);
}

// Thrown without the reference's name, which Run and the constructor put in front.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string &what)
{
    throw Failure(what);
}

[[noreturn]] void Malformed()
{
    Fail("the server's binary COPY stream does not parse");
}

// Prefers the server's primary message, which has no severity in front. Without a result, or
// without that field, the connection's last error is used, minus its closing newline.
std::string ServerMessage(const PGresult *result, PGconn *conn)
{
    const char *primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    std::string text = primary ? primary : PQerrorMessage(conn);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Clears the result at the end of its scope, also when Fail throws; PQclear accepts null.
struct Result {
    PGresult *r;
    ~Result() { PQclear(r); }
};

// Appends the rows of one CopyData message to `sink` (a CellArena or a CellChecksum); the
// server ends every message at a row's end. Returns false once the trailer is read.
template <class Sink>
bool AppendRows(const char *p, const char *end, const std::vector<Decode> &columns, Sink &sink,
                std::int64_t &rows)
{
    const auto n = static_cast<std::int16_t>(columns.size());
    while (p < end) {
        if (end - p < 2)
            Malformed();
        const auto fields = static_cast<std::int16_t>(Be16(p));
        p += 2;
        // In place of a field count, -1 (bytes FF FF) marks the trailer, which must be the last
        // thing in its message.
        if (fields == -1) {
            if (p != end)
                Malformed();
            return false;
        }
        // Fields are matched to `columns` by position, so a different count would decode values as
        // the wrong type.
        if (fields != n)
            Malformed();
        for (const Decode decode : columns) {
            if (end - p < 4)
                Malformed();
            const auto length = static_cast<std::int32_t>(Be32(p));
            p += 4;
            // A null is sent as length -1 with no bytes after it, so `p` already stands at the
            // next field.
            if (length < 0) {
                sink.AppendNull();
                continue;
            }
            // Checked before any decoding, so the cases below need only compare the length with
            // their type's size.
            if (end - p < length)
                Malformed();
            switch (decode) {
            case Decode::Bool:
                if (length != 1)
                    Malformed();
                sink.AppendInteger(*p != 0);
                break;
            case Decode::Int2:
                if (length != 2)
                    Malformed();
                sink.AppendInteger(static_cast<std::int16_t>(Be16(p)));
                break;
            case Decode::Int4:
                if (length != 4)
                    Malformed();
                sink.AppendInteger(static_cast<std::int32_t>(Be32(p)));
                break;
            case Decode::Int8:
                if (length != 8)
                    Malformed();
                sink.AppendInteger(static_cast<std::int64_t>(Be64(p)));
                break;
            case Decode::Float4: {
                if (length != 4)
                    Malformed();
                // The bytes are put in the host's order as an integer first, then copied as they
                // are into the float: 3F 80 00 00 becomes 1.0.
                const std::uint32_t bits = Be32(p);
                float v;
                std::memcpy(&v, &bits, sizeof v);
                sink.AppendReal(v);
                break;
            }
            case Decode::Float8: {
                if (length != 8)
                    Malformed();
                const std::uint64_t bits = Be64(p);
                double v;
                std::memcpy(&v, &bits, sizeof v);
                sink.AppendReal(v);
                break;
            }
            case Decode::Bytes:
                // Text arrives as UTF-8 as it is; other types are kept in their wire form.
                sink.AppendBytes(CellArena::Text, p, static_cast<std::size_t>(length));
                break;
            }
            p += length;
        }
        ++rows;
    }
    return true;
}

} // namespace

// `kind_` is set before the body runs, so Name() can be used in the message.
PgReference::PgReference(const QString &connectionString, Kind kind) : kind_(kind)
{
    try {
        Connect(connectionString);
    } catch (const Failure &e) {
        throw std::runtime_error(Name().toStdString() + " reference: " + e.what());
    }
}

void PgReference::Connect(const QString &connectionString)
{
    // The same parameters the program connects with: Data Source handed to libpq as it is
    // (a URI or key/value text), User ID and Password as parameters of their own.
    engines::postgres::PgConnectParams params;
    try {
        engines::postgres::PgConnectParams::FromConnectionString(
            engines::ConnectionString::Parse(connectionString), params);
    } catch (const Exception &e) {
        Fail(e.what());
    }
    conn_ = PQconnectdbParams(params.Keywords(), params.Values(), params.ExpandDbname() ? 1 : 0);
    // libpq returns null only when it cannot allocate the connection object; other failures show
    // in PQstatus.
    if (!conn_)
        throw std::bad_alloc();
    if (PQstatus(conn_) != CONNECTION_OK) {
        // The message is copied and masked before PQfinish, which frees the text it comes from.
        // The connection is closed here because the destructor does not run when the constructor
        // throws.
        const QString message = params.Masked(QString::fromUtf8(PQerrorMessage(conn_)).trimmed());
        PQfinish(conn_);
        conn_ = nullptr;
        Fail("cannot connect: " + message.toStdString());
    }
}

PgReference::~PgReference()
{
    PQfinish(conn_);
}

template <class Sink>
std::int64_t PgReference::Load(Sink &sink)
{
    // A COPY result carries no column types: one empty query tells them, as a client must learn
    // them before it can read binary values.
    std::vector<Decode> columns;
    {
        // "limit 0" brings the column descriptions without any rows.
        const Result described{PQexec(conn_, "select * from Table1 limit 0")};
        if (PQresultStatus(described.r) != PGRES_TUPLES_OK)
            Fail("describe: " + ServerMessage(described.r, conn_));
        const int n = PQnfields(described.r);
        columns.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            columns.push_back(DecodeFor(PQftype(described.r, i)));
    }

    {
        const Result started{
            PQexec(conn_, "COPY (select * from Table1) TO STDOUT (FORMAT binary)")};
        if (PQresultStatus(started.r) != PGRES_COPY_OUT)
            Fail("COPY: " + ServerMessage(started.r, conn_));
        if (PQnfields(started.r) != static_cast<int>(columns.size()))
            Fail("COPY: the table changed between the describe and the COPY");
    }

    std::int64_t rows = 0;
    bool headerSeen = false, trailerSeen = false;
    for (;;) {
        char *buffer = nullptr;
        // The last argument 0 makes the call wait for a whole message. It returns the message's
        // size, -1 at the end of the COPY or -2 on an error.
        const int size = PQgetCopyData(conn_, &buffer, 0);
        if (size == -1)
            break;
        if (size < 0)
            Fail("COPY: " + ServerMessage(nullptr, conn_));
        // libpq allocates a buffer for each message; this frees it at the end of every turn, also
        // when parsing throws.
        struct Free {
            char *p;
            ~Free() { PQfreemem(p); }
        } owner{buffer};
        const char *p = buffer;
        const char *const end = buffer + size;
        // The header opens the first message and takes at least 11 + 4 + 4 = 19 bytes: signature,
        // flags and extension length. Rows may follow it in the same message, so what is left goes
        // on to AppendRows.
        if (!headerSeen) {
            if (static_cast<std::size_t>(size) < kSignatureSize + 8
                || std::memcmp(p, kSignature, kSignatureSize) != 0)
                Malformed();
            p += kSignatureSize + 4; // the flags: a query's COPY has no OIDs
            // The extension area may have any length and is skipped unread.
            const auto extension = static_cast<std::int32_t>(Be32(p));
            p += 4;
            if (extension < 0 || end - p < extension)
                Malformed();
            p += extension;
            headerSeen = true;
        }
        if (trailerSeen && p != end)
            Malformed();
        if (!AppendRows(p, end, columns, sink, rows))
            trailerSeen = true;
    }
    // The end of the data does not yet mean success: an error the server met on the way is
    // reported in this result.
    const Result finished{PQgetResult(conn_)};
    if (PQresultStatus(finished.r) != PGRES_COMMAND_OK)
        Fail("COPY: " + ServerMessage(finished.r, conn_));
    // libpq takes a new command only after PQgetResult has returned null, and the next Run uses
    // the same connection.
    while (PGresult *rest = PQgetResult(conn_))
        PQclear(rest);
    // Tested after the server's status, so the server's own error message comes first if there is
    // one.
    if (!trailerSeen)
        Fail("COPY: the server ended the rows early");
    return rows;
}

ReferenceSample PgReference::Run()
{
    try {
        return TimeBareLoop(kind_ == Kind::Floor, [this](auto &sink) { return Load(sink); });
    } catch (const Failure &e) {
        throw std::runtime_error(Name().toStdString() + " reference: " + e.what());
    }
}

} // namespace loadbench
