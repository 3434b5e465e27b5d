// loadtimer-jet-reader <statement> <address-space-bytes> <cpu-seconds>
//
// Reads Table1 of a Jet or ACE file with mdbtools and streams it on standard output in the form
// of engines/jet/jetwire.h. It runs as a child of the program because mdbtools loops forever,
// crashes or allocates without bound on some damaged files: here that costs only this process,
// which limits and confines itself (confinement.h) before mdbtools reads more than the file's
// first page, and which the parent kills when it falls silent. The file is handed over already
// open for reading only (engines/jet/jetreaderlaunch.h); nothing is ever written to it.
#include "confinement.h"

#include "engines/jet/jetreaderlaunch.h"
#include "engines/jet/jetwire.h"

#include <glib.h> // before mdbtools.h, which uses glib's types without including them
#include <mdbtools.h>

#include <unistd.h>

#ifdef LOADTIMER_READER_PROBES
#include <fcntl.h>
#include <sys/socket.h>
#endif

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace wire = engines::jet::wire;
namespace launch = engines::jet::launch;

// engines::CellType, by value (this program does not link the engine).
using wire::cell::CellType;
using namespace wire::cell;

// Large enough for the memo texts of ordinary tables; longer ones are cut by mdbtools itself.
constexpr std::size_t kBindSize = std::size_t(1) << 20;
constexpr std::size_t kFlushBytes = 64 * 1024;
constexpr std::int64_t kRowsPerClockCheck = 256;
constexpr long kFlushIntervalMs = 200;

// Buffered output on file descriptor 1. A parent that went away ends this process.
class Output {
public:
    void Bytes(const void *data, std::size_t size)
    {
        const auto *p = static_cast<const char *>(data);
        buffer_.insert(buffer_.end(), p, p + size);
    }
    void U8(std::uint8_t v) { buffer_.push_back(static_cast<char>(v)); }
    void U32(std::uint32_t v) { Bytes(&v, sizeof v); }
    void I64(std::int64_t v) { Bytes(&v, sizeof v); }
    void F64(double v) { Bytes(&v, sizeof v); }
    void Counted(std::string_view s)
    {
        U32(static_cast<std::uint32_t>(s.size()));
        Bytes(s.data(), s.size());
    }
    std::size_t Pending() const { return buffer_.size(); }

    void Flush()
    {
        std::size_t done = 0;
        while (done < buffer_.size()) {
            const ssize_t n = ::write(STDOUT_FILENO, buffer_.data() + done, buffer_.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                std::_Exit(3);
            done += static_cast<std::size_t>(n);
        }
        buffer_.clear();
    }

private:
    std::vector<char> buffer_;
};

Output out;

[[noreturn]] void Fail(wire::ErrorKind kind, const std::string &message)
{
    out.U8(wire::kError);
    out.U8(kind);
    out.Counted(message);
    out.Flush();
    // No clean-up: freeing mdbtools' structures of a damaged file is one more chance to crash.
    std::_Exit(0);
}

[[noreturn]] void Finish(std::int64_t rows)
{
    out.U8(wire::kEnd);
    out.I64(rows);
    out.Flush();
    std::_Exit(0);
}

long NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

enum class Statement {
    SelectAll,
    Count,
    Other,
#ifdef LOADTIMER_READER_PROBES
    // Test builds only: what a hostile file could make the confined reader do (RunProbe).
    ProbeHold,
    ProbeOpenFile,
    ProbeSocket,
    ProbeExec,
    ProbeFork,
    ProbeAllocateGLib,
    ProbeAllocateNew,
    ProbeSpin,
#endif
};

Statement Recognise(const char *sql)
{
    static const std::regex all(R"(^\s*select\s+\*\s+from\s+table1\s*$)", std::regex::icase);
    static const std::regex count(R"(^\s*select\s+count\s*\(\s*\*\s*\)\s+from\s+table1\s*$)",
                                  std::regex::icase);
    if (std::regex_match(sql, all))
        return Statement::SelectAll;
    if (std::regex_match(sql, count))
        return Statement::Count;
#ifdef LOADTIMER_READER_PROBES
    const std::string_view probe(sql);
    for (const auto &[name, statement] :
         {std::pair{"probe hold", Statement::ProbeHold},
          std::pair{"probe open-file", Statement::ProbeOpenFile},
          std::pair{"probe socket", Statement::ProbeSocket},
          std::pair{"probe exec", Statement::ProbeExec},
          std::pair{"probe fork", Statement::ProbeFork},
          std::pair{"probe allocate-glib", Statement::ProbeAllocateGLib},
          std::pair{"probe allocate-new", Statement::ProbeAllocateNew},
          std::pair{"probe spin", Statement::ProbeSpin}}) {
        if (probe == name)
            return statement;
    }
#endif
    return Statement::Other;
}

CellType CellTypeOf(int jetType)
{
    switch (jetType) {
    case MDB_BOOL:
        return kBoolean;
    case MDB_BYTE:
    case MDB_INT:
    case MDB_LONGINT:
        return kInteger;
    case MDB_FLOAT:
    case MDB_DOUBLE:
        return kReal;
    case MDB_MONEY:
    case MDB_NUMERIC:
        return kDecimal; // exact: currency has four decimals, numeric its own scale
    case MDB_DATETIME:
        return kDateTime;
    case MDB_BINARY:
    case MDB_OLE:
        return kBlob;
    default:
        return kText; // text, memo, replication ids and whatever mdbtools can only print
    }
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// One cell from the text mdbtools bound for it. An empty text is NULL: mdbtools binds NULL as
// an empty string, and for numbers and dates nothing else can be empty (for text columns it
// cannot tell NULL from "", and neither can mdb-export).
void WriteCell(CellType type, MdbHandle *mdb, MdbColumn *col, const char *text, int length)
{
    if (type == kBoolean) {
        out.U8(kBoolean);
        out.I64(std::strcmp(text, "0") != 0 ? 1 : 0);
        return;
    }
    if (length <= 0) {
        out.U8(kNull);
        return;
    }
    const std::string_view value(text, static_cast<std::size_t>(length));
    switch (type) {
    case kInteger: {
        char *end = nullptr;
        errno = 0;
        const long long v = std::strtoll(text, &end, 10);
        if (errno == 0 && end && *end == '\0') {
            out.U8(kInteger);
            out.I64(v);
            return;
        }
        break;
    }
    case kReal: {
        char *end = nullptr;
        const double v = std::strtod(text, &end);
        if (end && *end == '\0') {
            out.U8(kReal);
            out.F64(v);
            return;
        }
        break;
    }
    case kDateTime: {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        if (std::sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) == 6 && mo >= 1
            && mo <= 12 && d >= 1 && d <= 31) {
            const std::int64_t days = DaysFromCivil(y, static_cast<unsigned>(mo),
                                                    static_cast<unsigned>(d));
            out.U8(kDateTime);
            out.I64(((days * 24 + h) * 60 + mi) * 60000 + std::int64_t(s) * 1000);
            return;
        }
        break;
    }
    case kDecimal:
        out.U8(kDecimal);
        out.Counted(value);
        return;
    case kBlob:
        if (col->col_type == MDB_OLE) {
            size_t size = 0;
            void *data = mdb_ole_read_full(mdb, col, &size);
            out.U8(kBlob);
            out.Counted(std::string_view(static_cast<const char *>(data), data ? size : 0));
            g_free(data);
            return;
        }
        // Binary columns are fixed bytes in the row: taken as stored, not as printed.
        out.U8(kBlob);
        out.Counted(
            std::string_view(reinterpret_cast<const char *>(mdb->pg_buf) + col->cur_value_start,
                             static_cast<std::size_t>(col->cur_value_len)));
        return;
    default:
        break;
    }
    // Text, and anything that did not read as its type: shown as mdbtools printed it.
    out.U8(kText);
    out.Counted(value);
}

void WriteHeaderColumn(int jetType, CellType type, std::string_view name)
{
    out.U8(static_cast<std::uint8_t>(jetType));
    out.U8(type);
    out.Counted(name);
}

// A table whose stored row count and readable rows disagree is damaged: mdbtools stops early on
// a broken page chain without saying so, and loops on others.
void CheckRowCount(MdbTableDef *table, std::int64_t rows)
{
    if (rows != static_cast<std::int64_t>(table->num_rows))
        Fail(wire::kDamaged, "the table holds " + std::to_string(table->num_rows) + " rows, "
                                 + std::to_string(rows) + " could be read");
}

[[noreturn]] void Count(MdbTableDef *table)
{
    // Keep-alives show that the count goes on; the stored count bounds a looping reader.
    std::int64_t rows = 0;
    long lastSign = NowMs();
    while (mdb_fetch_row(table)) {
        ++rows;
        if (rows > static_cast<std::int64_t>(table->num_rows))
            CheckRowCount(table, rows);
        if (rows % kRowsPerClockCheck == 0 && NowMs() - lastSign >= kFlushIntervalMs) {
            out.U8(wire::kKeepAlive);
            out.Flush();
            lastSign = NowMs();
        }
    }
    CheckRowCount(table, rows);
    out.U8(wire::kHeader);
    out.U32(1);
    WriteHeaderColumn(MDB_LONGINT, kInteger, "count");
    out.U8(wire::kRow);
    out.U8(kInteger);
    out.I64(rows);
    Finish(1);
}

[[noreturn]] void SelectAll(MdbHandle *mdb, MdbTableDef *table)
{
    const unsigned n = table->num_cols;
    std::vector<MdbColumn *> columns(n);
    std::vector<CellType> types(n);
    std::vector<char *> values(n);
    std::vector<int> lengths(n);
    out.U8(wire::kHeader);
    out.U32(n);
    for (unsigned i = 0; i < n; ++i) {
        columns[i] = static_cast<MdbColumn *>(g_ptr_array_index(table->columns, i));
        types[i] = CellTypeOf(columns[i]->col_type);
        // Untouched pages of the buffers are never resident: the size costs nothing until used.
        values[i] = static_cast<char *>(g_malloc0(kBindSize));
        mdb_bind_column(table, static_cast<int>(i + 1), values[i], &lengths[i]);
        WriteHeaderColumn(columns[i]->col_type, types[i], columns[i]->name);
    }
    out.Flush(); // the columns go out before the first page of rows is read

    std::int64_t rows = 0;
    long lastFlush = NowMs();
    while (mdb_fetch_row(table)) {
        ++rows;
        if (rows > static_cast<std::int64_t>(table->num_rows))
            CheckRowCount(table, rows);
        out.U8(wire::kRow);
        for (unsigned i = 0; i < n; ++i)
            WriteCell(types[i], mdb, columns[i], values[i], lengths[i]);
        // The first rows go out at once, so the open returns with them; then by size, or by
        // time on a slow file, so the parent never mistakes a long read for a hang.
        if (rows == 1 || out.Pending() >= kFlushBytes
            || (rows % kRowsPerClockCheck == 0 && NowMs() - lastFlush >= kFlushIntervalMs)) {
            out.Flush();
            lastFlush = NowMs();
        }
    }
    CheckRowCount(table, rows);
    Finish(rows);
}

// mdbtools opens files by name, and this process has only a descriptor: mdbtools is given the
// file's first page as a buffer to open (it reads only that page then, for the file's format,
// and loads the character set conversions), then its stream is replaced by one over the
// descriptor, through which every later page is read. Null when the first page does not make
// a Jet file.
MdbHandle *OpenDatabase()
{
    // The buffer outlives the stream over it, which is closed before this returns.
    static unsigned char firstPage[MDB_PGSIZE];
    std::size_t size = 0;
    while (size < sizeof firstPage) {
        const ssize_t n = ::pread(launch::kDatabaseFd, firstPage + size, sizeof firstPage - size,
                                  off_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size += static_cast<std::size_t>(n);
    }
    if (size == 0)
        return nullptr;
    MdbHandle *mdb = mdb_open_buffer(firstPage, size, MDB_NOFLAGS);
    if (!mdb)
        return nullptr;
    FILE *stream = ::fdopen(launch::kDatabaseFd, "rb");
    // A buffer of its own, so that stdio asks the system nothing more about the descriptor
    // once the filter is on (it would stat it to size one). One page: mdbtools seeks to the
    // end and back before each page it reads, which empties the buffer every time.
    static char buffer[MDB_PGSIZE];
    if (!stream || std::setvbuf(stream, buffer, _IOFBF, sizeof buffer) != 0)
        return nullptr;
    std::fclose(mdb->f->stream);
    mdb->f->stream = stream;
    return mdb;
}

bool ParseCount(const char *text, std::uint64_t &value)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v == 0)
        return false;
    value = v;
    return true;
}

#ifdef LOADTIMER_READER_PROBES
// A probe's result when the reader was not stopped: one column, no rows. The tests take it for
// a confinement that let the probe through.
[[noreturn]] void FinishProbe()
{
    out.U8(wire::kHeader);
    out.U32(1);
    WriteHeaderColumn(MDB_LONGINT, kInteger, "x");
    Finish(0);
}

// Runs, confined, what the test asked for, in place of a statement.
[[noreturn]] void RunProbe(Statement probe)
{
    switch (probe) {
    case Statement::ProbeHold:
        // The columns, then keep-alives until the pipe is full: the reader stays, blocked, for
        // the test to look at.
        out.U8(wire::kHeader);
        out.U32(1);
        WriteHeaderColumn(MDB_LONGINT, kInteger, "x");
        for (;;) {
            out.U8(wire::kKeepAlive);
            out.Flush();
        }
    case Statement::ProbeOpenFile:
        ::open("/etc/passwd", O_RDONLY | O_CLOEXEC);
        break;
    case Statement::ProbeSocket:
        ::socket(AF_INET, SOCK_STREAM, 0);
        break;
    case Statement::ProbeExec: {
        char program[] = "/bin/true";
        char *argv[] = {program, nullptr};
        char *envp[] = {nullptr};
        ::execve(program, argv, envp);
        break;
    }
    case Statement::ProbeFork:
        if (::fork() == 0)
            std::_Exit(0);
        break;
    case Statement::ProbeAllocateGLib: {
        GPtrArray *kept = g_ptr_array_new();
        for (;;)
            g_ptr_array_add(kept, g_malloc(std::size_t(64) << 20));
    }
    case Statement::ProbeAllocateNew: {
        std::vector<std::unique_ptr<char[]>> kept;
        for (;;)
            kept.push_back(std::make_unique_for_overwrite<char[]>(std::size_t(64) << 20));
    }
    case Statement::ProbeSpin: {
        // Busy without end, with keep-alives so that only the processor time limit stops it.
        long last = NowMs();
        volatile std::uint64_t turns = 0;
        for (;;) {
            turns = turns + 1;
            if (NowMs() - last >= 100) {
                out.U8(wire::kKeepAlive);
                out.Flush();
                last = NowMs();
            }
        }
    }
    default:
        break;
    }
    FinishProbe();
}
#endif

} // namespace

int main(int argc, char **argv)
{
    // Numbers are printed by mdbtools with printf: only the "C" locale gives "3.5".
    std::setlocale(LC_ALL, "C");
    out.Bytes(wire::kMagic, sizeof wire::kMagic);
    reader::Limits limits;
    if (argc != 4 || !ParseCount(argv[2], limits.addressSpaceBytes)
        || !ParseCount(argv[3], limits.cpuSeconds))
        Fail(wire::kMessage,
             "usage: loadtimer-jet-reader <statement> <address-space-bytes> <cpu-seconds>, with "
             "the database open for reading on descriptor "
                 + std::to_string(launch::kDatabaseFd));

    const Statement statement = Recognise(argv[1]);
    if (statement == Statement::Other)
        Fail(wire::kMessage,
             std::string("The statement \"") + argv[1]
                 + "\" is not supported on a read-only Jet file; only \"select * from "
                   "Table1\" and \"select count(*) from Table1\" are");
#ifdef LOADTIMER_READER_PROBES
    if (statement == Statement::ProbeSpin)
        limits.cpuSeconds = 1; // so that the test need not wait for the real limit
#endif

    std::string error;
    if (!reader::LimitProcess(limits, error))
        Fail(wire::kMessage, "The reader could not confine itself: " + error);
    MdbHandle *mdb = OpenDatabase();
    if (!mdb)
        Fail(wire::kDamaged, "the file could not be opened");
    if (!reader::FilterSystemCalls(error))
        Fail(wire::kMessage, "The reader could not confine itself: " + error);
#ifdef LOADTIMER_READER_PROBES
    if (statement != Statement::SelectAll && statement != Statement::Count)
        RunProbe(statement);
#endif

    mdb_set_bind_size(mdb, kBindSize);
    mdb_set_date_fmt(mdb, "%Y-%m-%d %H:%M:%S");
    mdb_set_shortdate_fmt(mdb, "%Y-%m-%d %H:%M:%S");
    mdb_set_boolean_fmt_numbers(mdb);

    // The catalog is read once: reading it again frees table definitions still in use.
    if (!mdb_read_catalog(mdb, MDB_TABLE))
        Fail(wire::kDamaged, "the catalog could not be read");
    MdbCatalogEntry *entry = nullptr;
    for (unsigned i = 0; i < mdb->num_catalog; ++i) {
        auto *e = static_cast<MdbCatalogEntry *>(g_ptr_array_index(mdb->catalog, i));
        if (e->object_type == MDB_TABLE && g_ascii_strcasecmp(e->object_name, "Table1") == 0) {
            entry = e;
            break;
        }
    }
    if (!entry)
        Fail(wire::kMessage, "The table \"Table1\" does not exist in the database");

    MdbTableDef *table = mdb_read_table(entry);
    if (!table)
        Fail(wire::kDamaged, "the table's definition could not be read");
    if (!mdb_read_columns(table) || table->num_cols == 0)
        Fail(wire::kDamaged, "the table's columns could not be read");
    mdb_rewind_table(table);

    if (statement == Statement::Count)
        Count(table);
    SelectAll(mdb, table);
}
