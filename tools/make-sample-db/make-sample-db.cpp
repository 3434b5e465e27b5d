// make-sample-db: writes a SQLite 3 database with a table Table1 of realistic rows, the same
// rows for the same count on every run, for trying out and measuring the program.

#include <sqlite3.h>

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Also returned when PATH exists and --force is absent; a failure while building or moving the
// database exits with 1.
constexpr int kUsageError = 2;

void PrintUsage(std::FILE *to)
{
    std::fputs("Usage: make-sample-db PATH --rows N [--force]\n"
               "Writes a SQLite 3 database at PATH with the table Table1 of N rows\n"
               "(ID, Name, Email, Age, Amount, Joined). The rows are the same on every run.\n"
               "  --rows N   the number of rows (0 or more)\n"
               "  --force    replace PATH if it exists\n",
               to);
}

// Returns the exit code, so that main can report and leave in one statement.
int UsageError(const std::string &message)
{
    std::fprintf(stderr, "make-sample-db: %s\n", message.c_str());
    PrintUsage(stderr);
    return kUsageError;
}

// A small generator of our own, so that the rows do not depend on a library's distributions.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    // The state moves on by a fixed step, wrapping modulo 2^64, and the result is a mix of it, so
    // a value depends only on the seed and on how many calls came before.
    std::uint64_t Next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform enough for sample data: 0 <= result < bound.
    std::uint64_t Below(std::uint64_t bound) { return Next() % bound; }

private:
    std::uint64_t state_;
};

// The two spellings of one name part: hanzi goes into Name and pinyin into Email, which keeps both
// columns of a row about the same person.
struct NamePart {
    const char *hanzi;
    const char *pinyin;
};

// Entries are picked by index from a draw taken modulo the table's length, so adding, removing or
// reordering them changes the rows generated; the same holds for the two tables below.
constexpr NamePart kSurnames[] = {
    {"王", "wang"},     {"李", "li"},     {"张", "zhang"}, {"刘", "liu"},  {"陈", "chen"},
    {"杨", "yang"},     {"赵", "zhao"},   {"黄", "huang"}, {"周", "zhou"}, {"吴", "wu"},
    {"徐", "xu"},       {"孙", "sun"},    {"胡", "hu"},    {"朱", "zhu"},  {"高", "gao"},
    {"林", "lin"},      {"何", "he"},     {"郭", "guo"},   {"马", "ma"},   {"罗", "luo"},
    {"梁", "liang"},    {"宋", "song"},   {"郑", "zheng"}, {"谢", "xie"},  {"韩", "han"},
    {"唐", "tang"},     {"冯", "feng"},   {"于", "yu"},    {"董", "dong"}, {"萧", "xiao"},
    {"欧阳", "ouyang"}, {"司马", "sima"},
};

constexpr NamePart kGivenNames[] = {
    {"伟", "wei"},        {"芳", "fang"},       {"娜", "na"},        {"秀英", "xiuying"},
    {"敏", "min"},        {"静", "jing"},       {"丽", "li"},        {"强", "qiang"},
    {"磊", "lei"},        {"军", "jun"},        {"洋", "yang"},      {"勇", "yong"},
    {"艳", "yan"},        {"杰", "jie"},        {"娟", "juan"},      {"涛", "tao"},
    {"明", "ming"},       {"超", "chao"},       {"秀兰", "xiulan"},  {"霞", "xia"},
    {"平", "ping"},       {"刚", "gang"},       {"桂英", "guiying"}, {"建华", "jianhua"},
    {"志强", "zhiqiang"}, {"晓东", "xiaodong"}, {"海燕", "haiyan"},  {"婷", "ting"},
    {"鹏", "peng"},       {"宇", "yu"},         {"子涵", "zihan"},   {"欣怡", "xinyi"},
};

constexpr const char *kDomains[] = {"example.com", "example.org", "example.net", "mail.example.cn",
                                    "post.example.com.cn"};

// Takes the array by reference so that its length is deduced; a plain pointer does not compile
// here.
template <class T, std::size_t N>
constexpr std::size_t Count(const T (&)[N])
{
    return N;
}

// Any failure of access() reads as "not there"; without --force, the link() in main still refuses
// a PATH that exists.
bool FileExists(const std::string &path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// Owns the connection and the insert statement. Call Open, Fill once, then Close, stopping at the
// first false: each prints its own error, and the destructor releases what a failed step left
// behind.
class Database {
public:
    ~Database()
    {
        // The statement goes first, because sqlite3_close refuses a connection that still has one.
        // Both calls accept null, which is what Close leaves.
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
    }

    bool Open(const std::string &path)
    {
        // On a failed open SQLite normally still hands back a handle, which Fail reads the message
        // from and the destructor closes.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
            != SQLITE_OK)
            return Fail();
        // Only for this one writer of a new file: a crash leaves a file that is thrown away anyway.
        return Exec(
            "pragma journal_mode = off; pragma synchronous = off;"
            "create table Table1 (ID INTEGER PRIMARY KEY, Name TEXT, Email TEXT, Age INTEGER,"
            " Amount REAL, Joined DATE);");
    }

    // Inserts all rows in one transaction through one prepared statement. Every random draw comes
    // from one sequence, so adding, dropping or moving a draw changes all later values. The row
    // count does not feed into it: the first 10 rows are the same for N = 10 and N = 1000.
    bool Fill(std::int64_t rows)
    {
        if (!Exec("begin"))
            return false;
        const char *sql
            = "insert into Table1 (ID, Name, Email, Age, Amount, Joined) values (?, ?, ?, ?, ?, ?)";
        if (sqlite3_prepare_v2(db_, sql, -1, &insert_, nullptr) != SQLITE_OK)
            return Fail();

        SplitMix64 random(20240229);
        // 1990-01-01 .. 2024-12-31, as days since 1970-01-01.
        using namespace std::chrono;
        const int firstDay = sys_days(year(1990) / January / 1).time_since_epoch().count();
        const int lastDay = sys_days(year(2024) / December / 31).time_since_epoch().count();

        // Declared outside the loop because SQLITE_STATIC makes SQLite keep the pointers without
        // copying: the buffers must stay alive and unchanged until the row's step has run.
        std::string name, email;
        char date[16];
        for (std::int64_t id = 1; id <= rows; ++id) {
            const NamePart &surname = kSurnames[random.Below(Count(kSurnames))];
            const NamePart &given = kGivenNames[random.Below(Count(kGivenNames))];
            name.assign(surname.hanzi).append(given.hanzi);

            sqlite3_bind_int64(insert_, 1, id);
            sqlite3_bind_text(insert_, 2, name.data(), static_cast<int>(name.size()),
                              SQLITE_STATIC);

            // About 5 rows in 100 get no email. The NULL branch skips the two draws below, so the
            // number of draws varies from row to row.
            if (random.Below(100) < 5) {
                sqlite3_bind_null(insert_, 3);
            } else {
                // Given name first, the reverse of Name: 王伟 with a draw of 42 becomes wei.wang42
                // before the domain.
                email.assign(given.pinyin).append(".").append(surname.pinyin);
                email.append(std::to_string(random.Below(1000)));
                email.append("@").append(kDomains[random.Below(Count(kDomains))]);
                sqlite3_bind_text(insert_, 3, email.data(), static_cast<int>(email.size()),
                                  SQLITE_STATIC);
            }

            // Below(68) gives 0 to 67, so ages run from 18 to 85.
            sqlite3_bind_int64(insert_, 4, 18 + static_cast<std::int64_t>(random.Below(68)));

            // About 3 in 100 are NULL; the others are drawn as whole hundredths, from 0.00 to
            // 99999.99.
            if (random.Below(100) < 3)
                sqlite3_bind_null(insert_, 5);
            else
                sqlite3_bind_double(insert_, 5,
                                    static_cast<double>(random.Below(10'000'000)) / 100.0);

            if (random.Below(100) < 2) {
                sqlite3_bind_null(insert_, 6);
            } else {
                // The + 1 makes the last day reachable: days 7305 to 20088 give a bound of 12784.
                const int day = firstDay
                                + static_cast<int>(random.Below(
                                    static_cast<std::uint64_t>(lastDay - firstDay + 1)));
                const year_month_day ymd{sys_days(days(day))};
                // Zero padding gives ten characters such as 1990-01-01, so text order is date
                // order; the returned length leaves out the terminator.
                const int length = std::snprintf(date, sizeof date, "%04d-%02u-%02u",
                                                 int(ymd.year()), unsigned(ymd.month()),
                                                 unsigned(ymd.day()));
                sqlite3_bind_text(insert_, 6, date, length, SQLITE_STATIC);
            }

            if (sqlite3_step(insert_) != SQLITE_DONE)
                return Fail();
            // SQLite rejects new bindings on a stepped statement until it is reset. A reset keeps
            // the old values, so each branch above must bind its parameter, NULL included, or the
            // previous row's value would carry over.
            sqlite3_reset(insert_);
        }
        return Exec("commit");
    }

    // Unlike the destructor, reports a failing close, so main moves the file into place only after
    // a clean one. Both members are nulled to keep the destructor from releasing them again.
    bool Close()
    {
        sqlite3_finalize(insert_);
        insert_ = nullptr;
        const int rc = sqlite3_close(db_);
        db_ = nullptr;
        if (rc != SQLITE_OK) {
            // The handle is already cleared here, so the text comes from the result code and not
            // from the connection.
            std::fprintf(stderr, "make-sample-db: %s\n", sqlite3_errstr(rc));
            return false;
        }
        return true;
    }

private:
    bool Exec(const char *sql)
    {
        return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK || Fail();
    }
    // Returns false in every case, so callers can write "return Fail()" or "|| Fail()". The handle
    // is null only when SQLite could not allocate one.
    bool Fail()
    {
        std::fprintf(stderr, "make-sample-db: %s\n", db_ ? sqlite3_errmsg(db_) : "out of memory");
        return false;
    }

    sqlite3 *db_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;
};

} // namespace

int main(int argc, char **argv)
{
    std::string path;
    // Stays negative until --rows is read, which is how its absence is noticed after the loop.
    std::int64_t rows = -1;
    bool force = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return 0;
        }
        if (arg == "--force") {
            force = true;
        } else if (arg == "--rows") {
            if (i + 1 >= argc)
                return UsageError("--rows needs a number");
            const std::string_view value = argv[++i];
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), rows);
            // Three ways to fail: ec catches text with no number or one beyond 64 bits, end
            // catches trailing characters as in "12x", and the sign test catches "-5".
            if (ec != std::errc() || end != value.data() + value.size() || rows < 0)
                return UsageError("--rows needs a number of 0 or more, not \"" + std::string(value)
                                  + "\"");
        } else if (arg.starts_with("-") && arg.size() > 1) {
            return UsageError("unknown option \"" + std::string(arg) + "\"");
        } else if (path.empty()) {
            // A lone "-" also lands here and is taken as an ordinary file name.
            path = arg;
        } else {
            return UsageError("only one PATH may be given");
        }
    }
    if (path.empty())
        return UsageError("PATH is missing");
    if (rows < 0)
        return UsageError("--rows is missing");
    // Checked before the rows are generated, so that a refusal comes at once.
    if (!force && FileExists(path)) {
        std::fprintf(stderr, "make-sample-db: \"%s\" exists already; give --force to replace it\n",
                     path.c_str());
        return kUsageError;
    }

    // Built under a name of its own and moved into place at the end, so that PATH is never a
    // half-written database.
    const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    bool ok;
    {
        // The inner scope destroys the connection before the file is moved or removed, also when a
        // step fails and Close is never reached.
        Database db;
        ok = db.Open(temporary) && db.Fill(rows) && db.Close();
    }
    if (ok) {
        // link() fails when PATH appeared meanwhile; rename() replaces it, for --force.
        const int rc = force ? std::rename(temporary.c_str(), path.c_str())
                             : ::link(temporary.c_str(), path.c_str());
        // After link() the file has two names and the unlink below drops the temporary one; after
        // rename() that name is already gone and the unlink finds nothing. On a failure it removes
        // the unfinished file.
        if (rc != 0) {
            std::fprintf(stderr, "make-sample-db: cannot write \"%s\": %s\n", path.c_str(),
                         std::strerror(errno));
            ok = false;
        }
    }
    ::unlink(temporary.c_str());
    if (ok)
        std::printf("%s: Table1 with %lld rows\n", path.c_str(), static_cast<long long>(rows));
    return ok ? 0 : 1;
}
