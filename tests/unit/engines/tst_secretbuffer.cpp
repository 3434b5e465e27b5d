// The memory the ODBC connection keeps its password in: pages of its own, kept out of swap and
// core dumps, overwritten and gone from the process when the buffer goes, handed over (not
// copied) by a move.
#include "engines/secretbuffer.h"

#include <QFile>
#include <QTest>

#include <sys/mman.h>
#include <unistd.h>

using engines::SecretBuffer;

// The sanitizers' mlock locks nothing and says it did (it would have to lock their shadow
// memory too).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MLOCK_IS_FAKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MLOCK_IS_FAKED 1
#endif
#endif

namespace {

std::size_t Page()
{
    return std::size_t(::sysconf(_SC_PAGESIZE));
}

// The kernel's flags of the mapping that holds `address` ("dd": not dumped, "lo": locked, "wf":
// wiped on fork), from /proc/self/smaps; empty where none does. (The kernel merges neighbouring
// mappings of the same flags, so two buffers may share one.)
QStringList MappingFlags(const void *address)
{
    QFile smaps(u"/proc/self/smaps"_qs);
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    const quintptr at = quintptr(address);
    bool inside = false;
    // (Read whole: a /proc file tells no size, so atEnd() is true at once.)
    const QByteArray text = smaps.readAll();
    for (const QByteArray &line : text.split('\n')) {
        // A mapping's first line starts with its range, "start-end"; its fields' with "Name:".
        const QByteArray first = line.left(line.indexOf(' '));
        const qsizetype dash = first.indexOf('-');
        if (dash > 0 && !first.endsWith(':')) {
            const quintptr start = first.left(dash).toULongLong(nullptr, 16);
            const quintptr end = first.mid(dash + 1).toULongLong(nullptr, 16);
            inside = start <= at && at < end;
        } else if (inside && first == "VmFlags:") {
            return QString::fromLatin1(line.mid(8).trimmed()).split(u' ', Qt::SkipEmptyParts);
        }
    }
    return {};
}

// Whether any page of [address, address + bytes) is mapped in this process.
bool Mapped(const void *address, std::size_t bytes)
{
    // msync fails with ENOMEM on a range of which some page is not mapped.
    return ::msync(const_cast<void *>(address), bytes, MS_ASYNC) == 0;
}

bool AllZero(const std::byte *data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != std::byte{0})
            return false;
    }
    return true;
}

// The pages watched as they are given back (munmap), and what they held then.
struct GivenBack {
    const void *watched = nullptr;
    bool seen = false;
    bool allZero = false;
};
GivenBack givenBack;

} // namespace

// The pages the buffer gives back, seen through the linker (--wrap=munmap): the test must know
// what they hold at that moment, when no pointer into them may be read any more.
extern "C" int __real_munmap(void *address, size_t length);
extern "C" int __wrap_munmap(void *address, size_t length)
{
    if (address != nullptr && address == givenBack.watched) {
        givenBack.seen = true;
        givenBack.allZero = AllZero(static_cast<const std::byte *>(address), length);
    }
    return __real_munmap(address, length);
}

class TestSecretBuffer : public QObject {
    Q_OBJECT

private slots:
    void holdsPagesOfItsOwn_data();
    void holdsPagesOfItsOwn();
    void wipedAndGoneWithItsHolder();
    void movesHandThePagesOver();
    void copiesAreBuffersOfTheirOwn();
    void emptyHoldsNothing();
};

void TestSecretBuffer::holdsPagesOfItsOwn_data()
{
    QTest::addColumn<qulonglong>("size");
    QTest::newRow("one byte") << qulonglong(1);
    QTest::newRow("a page") << qulonglong(Page());
    QTest::newRow("a page and a byte") << qulonglong(Page() + 1);
}

// Zeroed, on whole pages of its own that start where the buffer does, left out of core dumps
// and of a forked child's memory, and locked where the limit lets it.
void TestSecretBuffer::holdsPagesOfItsOwn()
{
    QFETCH(qulonglong, size);
    SecretBuffer buffer(size);
    QCOMPARE(buffer.Size(), std::size_t(size));
    QVERIFY(!buffer.Empty());
    QCOMPARE(quintptr(buffer.Data()) % Page(), quintptr(0));
    QVERIFY(AllZero(buffer.Data(), buffer.Size()));
    buffer.Data()[size - 1] = std::byte{0x5a}; // writable to the last byte

    const QStringList flags = MappingFlags(buffer.Data());
    QVERIFY2(!flags.isEmpty(), "the buffer is in no mapping");
    QVERIFY2(flags.contains(u"dd"_qs), qPrintable(flags.join(u' ')));
    QVERIFY2(flags.contains(u"wf"_qs), qPrintable(flags.join(u' ')));
#ifndef MLOCK_IS_FAKED
    QCOMPARE(flags.contains(u"lo"_qs), buffer.Locked());
#endif
}

// Its pages are overwritten and leave the process when it goes, and when it is given another's:
// nothing of the secret stays readable, nor in the memory the kernel takes back.
void TestSecretBuffer::wipedAndGoneWithItsHolder()
{
    const std::byte *pages = nullptr;
    {
        const SecretBuffer buffer = SecretBuffer::FromText(u"right password");
        pages = buffer.Data();
        QVERIFY(Mapped(pages, Page()));
        givenBack = {pages};
    }
    QVERIFY(givenBack.seen);
    QVERIFY(givenBack.allZero);
    QVERIFY(!Mapped(pages, Page()));

    SecretBuffer target = SecretBuffer::FromText(u"old secret");
    const std::byte *old = target.Data();
    givenBack = {old};
    target = SecretBuffer::FromText(u"new secret");
    QVERIFY(givenBack.seen);
    QVERIFY(givenBack.allZero);
    QVERIFY(!Mapped(old, Page()));
    QCOMPARE(target.Text(), u"new secret");
    givenBack = {};
}

// A move hands the pages over: the bytes stay where they were, and the source holds nothing.
void TestSecretBuffer::movesHandThePagesOver()
{
    SecretBuffer source = SecretBuffer::FromText(u"PWD={right password}");
    const std::byte *pages = source.Data();
    SecretBuffer moved(std::move(source));
    QCOMPARE(moved.Data(), pages);
    QCOMPARE(moved.Text(), u"PWD={right password}");
    QVERIFY(source.Empty()); // NOLINT(bugprone-use-after-move): what a move leaves is the point
    QCOMPARE(source.Data(), nullptr);
    QVERIFY(source.Text().isEmpty());
    QVERIFY(!source.Locked());

    SecretBuffer assigned;
    assigned = std::move(moved);
    QCOMPARE(assigned.Data(), pages);
    QCOMPARE(assigned.Text(), u"PWD={right password}");
    QVERIFY(moved.Empty()); // NOLINT(bugprone-use-after-move)
    QCOMPARE(moved.Data(), nullptr);
    // A buffer moved onto itself keeps its bytes.
    SecretBuffer &same = assigned;
    assigned = std::move(same);
    QCOMPARE(assigned.Text(), u"PWD={right password}");
}

void TestSecretBuffer::copiesAreBuffersOfTheirOwn()
{
    const SecretBuffer original = SecretBuffer::FromText(u"s3;cr}et");
    const SecretBuffer copy = original.Copy();
    QVERIFY(copy.Data() != original.Data());
    QCOMPARE(copy.Text(), u"s3;cr}et");
    QCOMPARE(copy.Size(), original.Size());
    // Zero-terminated, as a wide C call reads it.
    QCOMPARE(copy.Utf16()[copy.Text().size()], u'\0');
    QVERIFY(MappingFlags(copy.Data()).contains(u"dd"_qs));
}

void TestSecretBuffer::emptyHoldsNothing()
{
    const SecretBuffer none, noBytes(0), noText = SecretBuffer::FromText(u"");
    for (const SecretBuffer *buffer : {&none, &noBytes, &noText}) {
        QVERIFY(buffer->Empty());
        QCOMPARE(buffer->Size(), std::size_t(0));
        QCOMPARE(buffer->Data(), nullptr);
        QVERIFY(buffer->Text().isEmpty());
        QVERIFY(!buffer->Locked());
        QVERIFY(buffer->Copy().Empty());
    }
}

QTEST_APPLESS_MAIN(TestSecretBuffer)
#include "tst_secretbuffer.moc"
