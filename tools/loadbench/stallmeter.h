#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <vector>

namespace loadbench {

// How late a 1 ms repeating timer on the UI thread fires while it runs: each tick's gap to
// the one before, less the interval. A UI thread that is busy for 30 ms shows one tick 29 ms
// late; one that never blocks shows ticks well under a millisecond late.
class StallMeter : public QObject {
    Q_OBJECT

public:
    struct Summary {
        double p50Ms = 0.0;
        double p99Ms = 0.0;
        double maxMs = 0.0;
        std::size_t ticks = 0;
    };

    explicit StallMeter(QObject *parent = nullptr);

    void Start();
    // Counts the time since the last tick as one more (late) tick, so that a block at the
    // very end is not missed.
    Summary Stop();

private:
    void Tick();

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastNs_ = 0;
    std::vector<double> latenessMs_;
};

} // namespace loadbench
