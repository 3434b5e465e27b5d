#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace engines::jet {

// One run of loadtimer-jet-reader for one statement, and the read end of its output.
//
// The reader may hang or crash on a damaged file, so every read waits at most SilenceLimitMs
// for the next byte; a reader that stays silent that long is killed. On the UI thread with
// the user told (engines::UiWait) the user decides instead: the wait box shows after a moment,
// and giving up kills the reader. The child never outlives
// this object: it is killed and reaped here (or earlier by Stop()), so no zombie remains. All
// descriptors are close-on-exec, and the child gets only its standard ones.
class JetReaderProcess {
public:
    // Starts `reader` on `fileName` with `statement`. `displayName` is the file's name as the
    // user gave it, for messages. Throws EOleException when the reader cannot be started.
    JetReaderProcess(const QString &reader, const QByteArray &fileName, const QString &statement,
                     QString displayName);
    // Reads a stream that is already open, with no reader program behind it (tests, fuzzing);
    // takes over `output`.
    JetReaderProcess(int output, QString displayName);
    ~JetReaderProcess();
    JetReaderProcess(const JetReaderProcess &) = delete;
    JetReaderProcess &operator=(const JetReaderProcess &) = delete;

    // Reads exactly `size` bytes. Throws EOleException (the file appears to be damaged) when the
    // reader ends, dies or falls silent first, or what was stopped when the user gave up the
    // wait; EAbort once Cancel() was called.
    void Read(void *into, std::size_t size);

    // Makes a Read() on another thread (and every later one) throw EAbort at once. Thread-safe.
    void Cancel();

    // Kills and reaps the reader now; nothing more can be read. Safe to call twice.
    void Stop();

    // Stops the reader and throws "<file> could not be read: the file appears to be damaged".
    [[noreturn]] void ThrowDamaged();

    const QString &DisplayName() const { return displayName_; }

    static constexpr int SilenceLimitMs = 5000;

private:
    void Fill(); // at least one more byte into the buffer, or throws

    QString displayName_;
    pid_t pid_ = -1;
    int output_ = -1; // the read end of the reader's standard output
    int cancel_ = -1; // an eventfd, readable once cancelled
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

} // namespace engines::jet
