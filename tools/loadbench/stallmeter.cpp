/*
 * Samples how late a 1 ms timer fires and reduces the samples to percentiles: Start clears the
 * state, each timeout runs Tick against lastNs_, and Stop adds one last tick before summarising.
 */
#include "stallmeter.h"

#include "statistics.h"

#include <algorithm>

namespace loadbench {

namespace {
constexpr int kIntervalMs = 1;
constexpr qint64 kIntervalNs = qint64(kIntervalMs) * 1000000;
} // namespace

StallMeter::StallMeter(QObject *parent) : QObject(parent)
{
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &StallMeter::Tick);
}

void StallMeter::Start()
{
    latenessMs_.clear();
    latenessMs_.reserve(1 << 16);
    clock_.start();
    lastNs_ = 0;
    timer_.start();
}

void StallMeter::Tick()
{
    const qint64 now = clock_.nsecsElapsed();
    // A gap of 5 ms gives 5,000,000 - 1,000,000 ns, stored as 4.0; a tick that came early is
    // clamped to 0.
    latenessMs_.push_back(static_cast<double>(std::max<qint64>(0, now - lastNs_ - kIntervalNs))
                          / 1e6);
    lastNs_ = now;
}

StallMeter::Summary StallMeter::Stop()
{
    Tick();
    timer_.stop();
    Summary s;
    s.ticks = latenessMs_.size();
    s.p50Ms = Percentile(latenessMs_, 50);
    s.p99Ms = Percentile(latenessMs_, 99);
    s.maxMs = latenessMs_.empty() ? 0.0 : *std::max_element(latenessMs_.begin(), latenessMs_.end());
    return s;
}

} // namespace loadbench
