#include "shell/paintthreads.h"

#include <QtTest>

#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <pthread.h>
#include <sys/resource.h>

#include <cstring>

// Once memory runs out, the window must still paint: a paint that needs a thread nobody can
// create waits for ever (see paintthreads.h). The test limits its own address space to what it
// uses now plus less than one thread's stack, checks that no thread can be made any more, and
// paints fills large enough for Qt to split them over its thread pool. Without the threads kept
// from the start the paint hangs and the watchdog of the test (QTEST_FUNCTION_TIMEOUT, set by
// the build) ends it.
class TestPaintThreads : public QObject {
    Q_OBJECT

private slots:
    void paintsWhenNoThreadCanBeMade();
};

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

qint64 AddressSpaceBytes()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

std::size_t DefaultThreadStackBytes()
{
    pthread_attr_t attr;
    std::size_t size = 0;
    if (pthread_getattr_default_np(&attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size;
}

bool CanMakeThread()
{
    pthread_t thread;
    if (pthread_create(
            &thread, nullptr, [](void *) -> void * { return nullptr; }, nullptr)
        != 0)
        return false;
    pthread_join(thread, nullptr);
    return true;
}

// The soft limit of the address space for the life of the object, then the old one again.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_AS, &old_);
        rlimit limited = old_;
        limited.rlim_cur = bytes;
        set_ = setrlimit(RLIMIT_AS, &limited) == 0;
    }
    ~AddressSpaceLimit()
    {
        if (set_)
            setrlimit(RLIMIT_AS, &old_);
    }
    AddressSpaceLimit(const AddressSpaceLimit &) = delete;
    AddressSpaceLimit &operator=(const AddressSpaceLimit &) = delete;
    bool IsSet() const { return set_; }

private:
    rlimit old_{};
    bool set_ = false;
};

} // namespace

void TestPaintThreads::paintsWhenNoThreadCanBeMade()
{
    if (kSanitized)
        QSKIP("a sanitizer maps its own memory as it goes: it cannot run under an address-space "
              "limit");
    const std::size_t stack = DefaultThreadStackBytes();
    QVERIFY2(stack >= 1 << 20, "no default thread stack size");

    // Made before the limit, and filled without QPainter, so that no pool thread exists yet.
    QImage image(1600, 1200, QImage::Format_ARGB32_Premultiplied);
    QVERIFY(!image.isNull());
    std::memset(image.bits(), 0xff, image.sizeInBytes());
    QLinearGradient gradient(0, 0, 1600, 1200);
    gradient.setColorAt(0, QColor(0, 0, 255, 128));
    gradient.setColorAt(1, QColor(255, 0, 0, 128));

    shell::KeepPaintThreads();

    const qint64 used = AddressSpaceBytes();
    QVERIFY(used > 0);
    {
        const AddressSpaceLimit limit(rlim_t(used) + stack / 2);
        QVERIFY(limit.IsSet());
        QVERIFY2(!CanMakeThread(), "the limit does not stop a new thread");

        QPainter painter(&image);
        painter.fillRect(image.rect(), QColor(0, 128, 0, 100));
        painter.fillRect(image.rect(), gradient);
        painter.setCompositionMode(QPainter::CompositionMode_Multiply);
        painter.fillRect(QRect(0, 0, 1600, 600), QColor(200, 200, 200, 200));
    }
    QVERIFY(CanMakeThread());
    QVERIFY(image.pixelColor(800, 900) != QColor(Qt::white));
}

QTEST_MAIN(TestPaintThreads)
#include "tst_paintthreads.moc"
