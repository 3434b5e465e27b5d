#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engines::jet {

// What a reader may use at most, set by the reader on itself (jetreaderlaunch.h).
struct ReaderLimits {
    std::uint64_t addressSpaceBytes = 0;
    std::uint64_t cpuSeconds = 0;
};

// One run of loadtimer-jet-reader for one statement, and the read end of its output.
//
// The reader may hang or crash on a damaged file, so every read waits at most SilenceLimitMs
// for the next byte; a reader that stays silent that long is killed. On the UI thread with
// the user told (engines::UiWait) the user decides instead: the wait box shows after a moment,
// and giving up kills the reader. The child never outlives this object: it is killed and
// reaped here (or earlier by Stop()), so no zombie remains. All
// descriptors are close-on-exec; the child gets an empty environment and only its output, the
// database and its report pipe (jetreaderlaunch.h), and confines itself under LimitsFor().
class JetReaderProcess {
public:
    // Starts `reader` (the program file, as the system names it) with `statement` on
    // `database`, a descriptor of the database file open for reading only, which this object
    // takes over (it is closed once the reader has its own). `displayName` is the file's name
    // as the user gave it, for messages. Throws EOleException when the reader cannot be started.
    JetReaderProcess(const QByteArray &reader, int database, const QString &statement,
                     QString displayName);
    // Reads a stream that is already open, with no reader program behind it (tests, fuzzing);
    // takes over `output`, an open descriptor.
    JetReaderProcess(int output, QString displayName);
    ~JetReaderProcess();
    JetReaderProcess(const JetReaderProcess &) = delete;
    JetReaderProcess &operator=(const JetReaderProcess &) = delete;

    // Reads exactly `size` bytes into `into` (not null unless `size` is 0). Throws EOleException when the reader ends, dies or falls
    // silent first (see ThrowDamaged), or what was stopped when the user gave up the wait;
    // EAbort once Cancel() was called.
    void Read(void *into, std::size_t size);

    // Makes a Read() on another thread (and every later one) throw EAbort at once. Thread-safe.
    void Cancel();

    // Kills and reaps the reader now; nothing more can be read. Safe to call twice.
    void Stop();

    // Stops the reader and throws "<file> could not be read: <why>": why the reader ended when
    // it ended itself by a limit or its filter ("the reader ran out of memory", ...), else
    // "the file appears to be damaged".
    [[noreturn]] void ThrowDamaged();

    const QString &DisplayName() const { return displayName_; }

    static constexpr int SilenceLimitMs = 5000;

    // The limits of a reader of a database of `fileBytes` bytes. The address space does not
    // grow with the file: mdbtools reads it a page at a time, and what it holds at once (the
    // libraries, a buffer of 1 MiB for each of at most 255 columns, one row on its way out, one
    // OLE value read whole) stays far under 1 GiB. The processor time does: 10 s, and 1 s more
    // for each MiB. A row of the nine columns of the test files' Table1 costs mdbtools about
    // 5 us, and a MiB holds at most 65,280 rows (255 to a page of 4 KiB), so even the densest
    // table reads in about a third of its allowance; a reader that loops on a small file ends
    // within seconds.
    static ReaderLimits LimitsFor(std::int64_t fileBytes);

private:
    void Fill();                // at least one more byte into the buffer, or throws
    QString WhyItEnded() const; // after Stop(): the reason a message gives

    QString displayName_;
    pid_t pid_ = -1;
    int output_ = -1; // the read end of the reader's standard output
    int report_ = -1; // the read end of its report pipe
    ReaderLimits limits_;
    bool reaped_ = false; // with the reader's wait status and processor time, once Stop() reaped it
    int waitStatus_ = 0;
    double cpuSeconds_ = 0;
    int cancel_ = -1; // an eventfd, readable once cancelled
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

} // namespace engines::jet
