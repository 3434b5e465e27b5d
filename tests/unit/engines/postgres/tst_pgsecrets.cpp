// What stays of a password given in the connection string once the program is connected to a
// PostgreSQL server: the test scans its own memory for it, in UTF-8 and in UTF-16.
//
// Allowed: libpq's own copy inside each open connection (PQpass(conn) points at it; libpq needs it
// to connect again and overwrites it when the connection is closed). Nothing else: no copy of the
// connection component, the engine, its parsed parameters, nor a leftover of them in memory given
// back. A block given back to malloc has its first bytes overwritten by the allocator's own
// bookkeeping (16 with glibc, 8 with AddressSanitizer), so a password that a temporary held from
// its first byte on (libpq's strdup'ed copies while it parses the parameters, freed without being
// overwritten) is no longer found whole; the characters of Qt's strings sit behind a header and
// are found whole unless overwritten, which is what the program must do with its own.
//
// The password is made of random characters at run time and kept only masked (each byte XORed),
// so that the test's own memory holds no copy of it to be found.
#include "support/pgtestserver.h"

#include "database/adoconnection.h"
#include "engines/engine.h"

#include <QRandomGenerator>
#include <QTest>

#include <libpq-fe.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

// The libpq connections the engine opens and closes, seen through the linker (--wrap): the test
// needs to know where libpq keeps the password, and the engine shows nobody its connections.
extern "C" {
PGconn *__real_PQconnectStartParams(const char *const *keywords, const char *const *values,
                                    int expand_dbname);
void __real_PQfinish(PGconn *conn);
}

namespace {

std::mutex liveMutex;
std::set<PGconn *> live;

} // namespace

extern "C" PGconn *__wrap_PQconnectStartParams(const char *const *keywords,
                                               const char *const *values, int expand_dbname)
{
    PGconn *conn = __real_PQconnectStartParams(keywords, values, expand_dbname);
    if (conn) {
        const std::lock_guard lock(liveMutex);
        live.insert(conn);
    }
    return conn;
}

extern "C" void __wrap_PQfinish(PGconn *conn)
{
    {
        const std::lock_guard lock(liveMutex);
        live.erase(conn);
    }
    __real_PQfinish(conn);
}

namespace {

const QString kDatabase = QStringLiteral("tst_pgsecrets");

// A password of random letters and digits, held masked.
class MaskedPassword {
public:
    static constexpr std::size_t Length = 32;

    MaskedPassword()
    {
        static constexpr char kAlphabet[]
            = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        QRandomGenerator *random = QRandomGenerator::system();
        mask_ = static_cast<unsigned char>(
            0x80 | random->bounded(0x80)); // keeps a masked letter from being a letter
        for (unsigned char &byte : masked_)
            byte = static_cast<unsigned char>(kAlphabet[random->bounded(int(sizeof kAlphabet - 1))])
                   ^ mask_;
    }

    unsigned char At(std::size_t i) const { return masked_[i] ^ mask_; }

    // Appends the password to `text`, which must have room for it (no reallocation that would
    // leave a copy behind).
    void AppendTo(QString &text) const
    {
        Q_ASSERT(text.capacity() - text.size() >= qsizetype(Length));
        for (std::size_t i = 0; i < Length; ++i)
            text += QChar(char16_t(At(i)));
    }

    // Whether the password starts at `p` (which has `left` bytes), in UTF-8 (one byte a character,
    // all of them ASCII) or in UTF-16 (two bytes a character, little-endian).
    bool Utf8At(const unsigned char *p, std::size_t left) const
    {
        if (left < Length)
            return false;
        for (std::size_t i = 0; i < Length; ++i) {
            if (p[i] != At(i))
                return false;
        }
        return true;
    }
    bool Utf16At(const unsigned char *p, std::size_t left) const
    {
        if (left < 2 * Length)
            return false;
        for (std::size_t i = 0; i < Length; ++i) {
            if (p[2 * i] != At(i) || p[2 * i + 1] != 0)
                return false;
        }
        return true;
    }

private:
    std::array<unsigned char, Length> masked_{};
    unsigned char mask_ = 0;
};

struct Found {
    std::vector<quintptr> utf8, utf16;
};

// Every readable mapping of this process, read through /proc/self/mem into a buffer of its own
// (mapped apart and left out of the scan, since it holds what it read last).
Found Scan(const MaskedPassword &password)
{
    constexpr std::size_t kChunk = 1 << 20;
    constexpr std::size_t kOverlap = 2 * MaskedPassword::Length;
    auto *buffer = static_cast<unsigned char *>(mmap(
        nullptr, kChunk + kOverlap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    Q_ASSERT(buffer != MAP_FAILED);
    const quintptr bufferStart = quintptr(buffer), bufferEnd = bufferStart + kChunk + kOverlap;

    Found found;
    FILE *maps = std::fopen("/proc/self/maps", "r");
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    Q_ASSERT(maps && mem >= 0);
    std::vector<std::pair<quintptr, quintptr>> regions;
    char line[4096];
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long start = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line, "%lx-%lx %4s", &start, &end, perms) != 3 || perms[0] != 'r')
            continue;
        // The sanitizers' shadow memory (terabytes reserved, describing memory rather than
        // holding it) is left out; nothing of the program is that large.
        if (end - start > (quintptr(1) << 34))
            continue;
        if (start == bufferStart)
            continue;
        regions.emplace_back(start, end);
    }
    std::fclose(maps);

    for (const auto &[start, end] : regions) {
        std::size_t carried = 0; // bytes of the previous chunk kept at the buffer's start
        for (quintptr at = start; at < end;) {
            const std::size_t want = std::min<std::size_t>(kChunk, end - at);
            const ssize_t got = ::pread(mem, buffer + carried, want, off_t(at));
            if (got <= 0)
                break; // a mapping the kernel does not let read ([vvar]) or one that just went
            const std::size_t size = carried + std::size_t(got);
            const quintptr base = at - carried;
            for (std::size_t i = 0; i < size; ++i) {
                if (buffer[i] != password.At(0))
                    continue;
                const quintptr address = base + i;
                if (address >= bufferStart && address < bufferEnd)
                    continue;
                if (password.Utf8At(buffer + i, size - i))
                    found.utf8.push_back(address);
                else if (password.Utf16At(buffer + i, size - i))
                    found.utf16.push_back(address);
            }
            carried = std::min(kOverlap - 1, size);
            std::memmove(buffer, buffer + size - carried, carried);
            at += std::size_t(got);
        }
    }
    ::close(mem);
    munmap(buffer, kChunk + kOverlap);
    std::sort(found.utf8.begin(), found.utf8.end());
    found.utf8.erase(std::unique(found.utf8.begin(), found.utf8.end()), found.utf8.end());
    std::sort(found.utf16.begin(), found.utf16.end());
    found.utf16.erase(std::unique(found.utf16.begin(), found.utf16.end()), found.utf16.end());
    return found;
}

QString Addresses(const std::vector<quintptr> &addresses)
{
    QStringList texts;
    for (const quintptr a : addresses)
        texts << QStringLiteral("0x%1").arg(a, 0, 16);
    return texts.join(u", ");
}

} // namespace

class TestPgSecrets : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void onlyLibpqKeepsThePasswordOnceConnected();
};

void TestPgSecrets::initTestCase()
{
    engines::InitializeEngines();
    pgtest::CreateDatabase(kDatabase);
    pgtest::Psql(kDatabase, QStringLiteral("create table Table1 (id int primary key, name text);"
                                           " insert into Table1 values (1, 'one'), (2, 'two')"));
}

void TestPgSecrets::onlyLibpqKeepsThePasswordOnceConnected()
{
    const MaskedPassword password;
    // The test role is trusted on the socket, so the server asks for no password; libpq and the
    // program still take and keep the one given, which is what is looked for.
    {
        TADOConnection connection(nullptr);
        {
            QString text = pgtest::ConnectionString(kDatabase);
            text.reserve(text.size() + 64);
            text += u"Password=";
            password.AppendTo(text);
            connection.SetConnectionString(text);
            text.clear(); // the one copy, shared with the component, is now the component's
        }
        QVERIFY(Scan(password).utf16.size() == 1); // the component's copy: the scan sees it
        connection.Open();

        // The main connection, a background fetch connection, both lost and made again.
        engines::Connection &engine = connection.EngineConnection();
        QCOMPARE(pgtest::FetchAll(*engine.ExecuteForBackground(u"select count(*) from Table1"_qs))
                     ->Cell(0, 0)
                     .integer,
                 2);
        pgtest::Psql(
            kDatabase,
            QStringLiteral("select pg_terminate_backend(pid, 10000) from pg_stat_activity"
                           " where datname = current_database() and pid <> pg_backend_pid()"));
        QCOMPARE(pgtest::FetchAll(*engine.Execute(u"select 3"_qs))->Cell(0, 0).integer, 3);
        QCOMPARE(pgtest::FetchAll(*engine.ExecuteForBackground(u"select 4"_qs))->Cell(0, 0).integer,
                 4);

        std::vector<quintptr> allowed;
        {
            const std::lock_guard lock(liveMutex);
            for (PGconn *conn : live)
                allowed.push_back(quintptr(PQpass(conn)));
        }
        std::sort(allowed.begin(), allowed.end());
        QCOMPARE(allowed.size(), std::size_t(2)); // the main connection and the fetch connection

        const Found found = Scan(password);
        QVERIFY2(found.utf16.empty(), qPrintable(u"UTF-16 copies at "_qs + Addresses(found.utf16)));
        QVERIFY2(found.utf8 == allowed,
                 qPrintable(QStringLiteral("UTF-8 copies at %1; libpq's own at %2")
                                .arg(Addresses(found.utf8), Addresses(allowed))));
        QVERIFY(!connection.ConnectionString().contains(u"Password", Qt::CaseInsensitive));
    }
    // Closed: libpq overwrites its own copies too, and nothing is left at all.
    const Found found = Scan(password);
    QVERIFY2(found.utf8.empty() && found.utf16.empty(),
             qPrintable(QStringLiteral("UTF-8 copies at %1, UTF-16 at %2")
                            .arg(Addresses(found.utf8), Addresses(found.utf16))));
}

QTEST_GUILESS_MAIN(TestPgSecrets)
#include "tst_pgsecrets.moc"
