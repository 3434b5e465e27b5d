#include "benchrun.h"

#include "statistics.h"

#include "engines/sqlite/sqliteuntrusted.h"
#include "core/exceptions.h"

#include <sqlite3.h>

#include <QFileInfo>

#include <stdexcept>

namespace loadbench {

namespace {

std::runtime_error Failure(const QString &message)
{
    return std::runtime_error(message.toStdString());
}

template <class T, class F>
double MedianOf(const std::vector<T> &samples, F field)
{
    std::vector<double> values;
    values.reserve(samples.size());
    for (const T &s : samples)
        values.push_back(static_cast<double>(field(s)));
    return Median(std::move(values));
}

void Summarize(ModeResult &m)
{
    m.openMs = MedianOf(m.samples, [](const ComponentSample &s) { return s.openMs; });
    m.loadMs = MedianOf(m.samples, [](const ComponentSample &s) { return s.loadMs; });
    m.stallP50Ms = MedianOf(m.samples, [](const ComponentSample &s) { return s.stall.p50Ms; });
    m.stallP99Ms = MedianOf(m.samples, [](const ComponentSample &s) { return s.stall.p99Ms; });
    m.stallMaxMs = MedianOf(m.samples, [](const ComponentSample &s) { return s.stall.maxMs; });
    m.snapshotBytes = MedianOf(m.samples, [](const ComponentSample &s) { return s.snapshotBytes; });
    m.rssAddedBytes = MedianOf(m.samples, [](const ComponentSample &s) { return s.rssAddedBytes; });
    m.uiCpuMs = MedianOf(m.samples, [](const ComponentSample &s) { return s.uiCpuMs; });
    m.otherCpuMs = MedianOf(m.samples, [](const ComponentSample &s) { return s.otherCpuMs; });
    m.closeMs = MedianOf(m.samples, [](const ComponentSample &s) { return s.closeMs; });
    m.rows = m.samples.empty() ? 0 : m.samples.back().rows;
}

void Summarize(ReferenceResult &r)
{
    r.loadMs = MedianOf(r.samples, [](const ReferenceSample &s) { return s.loadMs; });
    r.bytes = MedianOf(r.samples, [](const ReferenceSample &s) { return s.bytes; });
    r.checksum = r.samples.empty() ? 0 : r.samples.back().checksum;
}

// A reference that read other values than in its first repeat, or than the other reference
// read in the same repeat, measured something else: the run stops.
void CheckSameValues(const ReferenceResult &a, const QString &aName, const ReferenceResult &b,
                     const QString &bName)
{
    if (a.samples.empty())
        return;
    const ReferenceSample &first = a.samples.front();
    const ReferenceSample &last = a.samples.back();
    if (last.checksum != first.checksum || last.rows != first.rows)
        throw Failure(
            QStringLiteral(
                "the %1 reference read other values in repeat %2 than in the first (checksum "
                "%3, %4 rows, against %5, %6 rows)")
                .arg(aName)
                .arg(a.samples.size())
                .arg(last.checksum, 16, 16, QLatin1Char('0'))
                .arg(last.rows)
                .arg(first.checksum, 16, 16, QLatin1Char('0'))
                .arg(first.rows));
    if (b.samples.size() != a.samples.size())
        return;
    const ReferenceSample &other = b.samples.back();
    if (other.checksum != last.checksum || other.rows != last.rows)
        throw Failure(
            QStringLiteral("the %1 and %2 references read different values (checksum %3, %4 rows, "
                           "against %5, %6 rows)")
                .arg(aName, bName)
                .arg(last.checksum, 16, 16, QLatin1Char('0'))
                .arg(last.rows)
                .arg(other.checksum, 16, 16, QLatin1Char('0'))
                .arg(other.rows));
}

} // namespace

std::optional<double> RunResult::LoadOverEngine(const ModeResult &m) const
{
    if (Empty() || !engine.Ran() || engine.loadMs <= 0)
        return std::nullopt;
    return m.loadMs / engine.loadMs;
}

std::optional<double> RunResult::LoadOverNative(const ModeResult &m) const
{
    if (Empty() || !native.Ran() || native.loadMs <= 0)
        return std::nullopt;
    return m.loadMs / native.loadMs;
}

std::optional<double> RunResult::LoadOverFloor(const ModeResult &m) const
{
    if (Empty() || !floor.Ran() || floor.loadMs <= 0)
        return std::nullopt;
    return m.loadMs / floor.loadMs;
}

std::optional<double> RunResult::LoadOverQtModel(const ModeResult &m) const
{
    if (Empty() || !qtModel.Ran() || qtModel.loadMs <= 0)
        return std::nullopt;
    return m.loadMs / qtModel.loadMs;
}

std::optional<double> RunResult::LoadOverSplitStore(const ModeResult &m) const
{
    if (Empty() || !splitStore.Ran() || splitStore.loadMs <= 0)
        return std::nullopt;
    return m.loadMs / splitStore.loadMs;
}

std::optional<double> RunResult::MemoryOverEngine(const ModeResult &m) const
{
    if (Empty() || !engine.Ran() || engine.bytes <= 0)
        return std::nullopt;
    return m.rssAddedBytes / engine.bytes;
}

std::optional<double> RunResult::SnapshotOverEngine(const ModeResult &m) const
{
    if (Empty() || !engine.Ran() || engine.bytes <= 0)
        return std::nullopt;
    return m.snapshotBytes / engine.bytes;
}

void CheckTarget(const BenchTarget &target)
{
    if (target.kind != BenchTarget::Kind::SqliteFile)
        return; // the server says what is wrong at the first open
    const QFileInfo info(target.file);
    if (!info.exists())
        throw Failure(QStringLiteral("%1: no such file").arg(target.file));
    if (!info.isFile())
        throw Failure(QStringLiteral("%1: not a file").arg(target.file));

    sqlite3 *db = nullptr;
    const QByteArray name = target.file.toUtf8();
    const int rc = sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    struct Closer {
        sqlite3 *db;
        ~Closer() { sqlite3_close_v2(db); }
    } closer{db};
    if (rc != SQLITE_OK)
        throw Failure(QStringLiteral("%1: cannot open: %2")
                          .arg(target.file, QString::fromUtf8(sqlite3_errmsg(db))));
    // Its schema is read before anything is timed: with the settings the program's own
    // connection has, since the file may be anyone's. (The references measure SQLite itself and
    // open the file as plainly as they can.)
    try {
        engines::sqlite::TreatAsUntrusted(db, target.file);
    } catch (const Exception &e) {
        throw Failure(e.Message());
    }
    sqlite3_stmt *stmt = nullptr;
    static const char sql[]
        = "select 1 from sqlite_schema where type in ('table', 'view') and name = 'Table1' collate nocase";
    if (sqlite3_prepare_v2(db, sql, sizeof sql - 1, &stmt, nullptr) != SQLITE_OK)
        throw Failure(QStringLiteral("%1: not a SQLite database: %2")
                          .arg(target.file, QString::fromUtf8(sqlite3_errmsg(db))));
    const bool found = sqlite3_step(stmt) == SQLITE_ROW;
    sqlite3_finalize(stmt);
    if (!found)
        throw Failure(QStringLiteral("%1: the database has no table Table1").arg(target.file));
}

RunResult RunBenchmark(const RunOptions &options, const std::function<void(const QString &)> &note)
{
    CheckTarget(options.target);

    RunResult result;
    result.target = options.target.Describe();
    result.repeat = options.repeat;
    // The start-up open is the data set's own: stored active, with no fetch option.
    const TExecuteOptions modes[] = {TExecuteOptions{eoAsyncFetch},
                                     TExecuteOptions{eoAsyncFetchNonBlocking}, TExecuteOptions{}};
    const char *const modeNames[] = {"eoAsyncFetch", "eoAsyncFetchNonBlocking", "startup"};
    constexpr int kModes = 3;
    constexpr int kStartup = 2;
    std::vector<int> timed; // the modes run, of the three
    for (int m = 0; m < kModes; ++m) {
        if (options.onlyMode.isEmpty() || options.onlyMode == QLatin1String(modeNames[m])) {
            result.modes.push_back(ModeResult{QString::fromLatin1(modeNames[m]), {}});
            timed.push_back(m);
        }
    }

    ComponentLoad load(options.target.connectionString);
    std::unique_ptr<ReferenceLoad> engine, floor, native, split, splitStore, qtModel;
    if (options.references) {
        auto wanted = [&](const char *name, ReferenceResult &r) {
            if (options.onlyReferences.isEmpty()
                || options.onlyReferences.contains(QLatin1String(name)))
                return true;
            r.missing = QStringLiteral("not in --references");
            return false;
        };
        if (wanted("engine", result.engine))
            engine = MakeEngineReference(options.target, &result.engine.missing);
        if (wanted("floor", result.floor))
            floor = MakeFloorReference(options.target, &result.floor.missing);
        if (wanted("native", result.native))
            native = MakeNativeReference(options.target, &result.native.missing);
        if (wanted("split", result.split))
            split = MakeSplitReference(options.target, false, &result.split.missing);
        if (wanted("split-store", result.splitStore))
            splitStore = MakeSplitReference(options.target, true, &result.splitStore.missing);
        if (wanted("qt-model", result.qtModel))
            qtModel = MakeQtModelReference(options.target, &result.qtModel.missing);
    } else {
        result.engine.missing = result.floor.missing = result.native.missing = result.split.missing
            = result.splitStore.missing = result.qtModel.missing = QStringLiteral(
                "--no-references");
    }

    for (int k = 0; k < options.repeat; ++k) {
        // On a virtual machine that hands the memory its guest leaves free back to the host
        // (free page reporting, seconds after it was freed), the first load after the
        // references takes its snapshot's pages back from the host, a fault there for every
        // page, and the others of the round reuse the pages the previous load just freed:
        // on one processor the first load of a round took 1.1-1.6 times as long as the second.
        // An untimed load first puts every timed load in the same place: right after another.
        // The untimed loads are the ones whose stall is measured (see below).
        note(QStringLiteral("repeat %1/%2: untimed load").arg(k + 1).arg(options.repeat));
        StallMeter::Summary stall = load.Run(modes[timed.front()]).stall;
        note(QStringLiteral("repeat %1/%2: count").arg(k + 1).arg(options.repeat));
        result.count.samplesMs.push_back(load.TimeCount(result.count.rows));
        bool open = true; // the untimed load's rows are there to be reloaded
        for (std::size_t t = 0; t < timed.size(); ++t) {
            // The background modes are the buttons' reloads: the close and the open in one
            // handler, which may take the memory of the rows just closed; each comes right
            // after an untimed load of its own mode. The start-up open is the window's first:
            // the rows before it are closed and their memory given back first.
            //
            // A reload is timed without the stall meter, as the floor is, and its stall is the
            // untimed load's before it: the meter's wake-ups took 1-4 % of a background load
            // on one processor. The start-up open keeps its meter, which runs only where the
            // wait box lets the window paint.
            const bool reload = timed[t] != kStartup;
            if (reload && !open) {
                note(QStringLiteral("repeat %1/%2: untimed load before %3")
                         .arg(k + 1)
                         .arg(options.repeat)
                         .arg(result.modes[t].name));
                stall = load.Run(modes[timed[t]]).stall;
            }
            note(QStringLiteral("repeat %1/%2: %3")
                     .arg(k + 1)
                     .arg(options.repeat)
                     .arg(result.modes[t].name));
            ComponentSample sample = reload
                                         ? load.Run(modes[timed[t]], ComponentLoad::Start::Reload,
                                                    ComponentLoad::Meter::Off)
                                         : load.Run(modes[timed[t]], ComponentLoad::Start::Closed);
            if (reload)
                sample.stall = stall;
            // Closed here rather than by the next Run(), so that the freeing of every row is
            // timed (the window's close frees them so); the next load comes right after.
            sample.closeMs = load.TimeClose();
            if (reload)
                sample.rssAddedBytes = static_cast<std::ptrdiff_t>(sample.rssAfterBytes)
                                       - static_cast<std::ptrdiff_t>(load.ClosedResidentBytes());
            result.modes[t].samples.push_back(sample);
            open = false;
        }
        load.Close();
        if (engine) {
            note(QStringLiteral("repeat %1/%2: engine").arg(k + 1).arg(options.repeat));
            result.engine.samples.push_back(engine->Run());
        }
        if (floor) {
            note(QStringLiteral("repeat %1/%2: floor").arg(k + 1).arg(options.repeat));
            result.floor.samples.push_back(floor->Run());
            CheckSameValues(result.floor, QStringLiteral("floor"), result.engine,
                            QStringLiteral("engine"));
        }
        CheckSameValues(result.engine, QStringLiteral("engine"), result.floor,
                        QStringLiteral("floor"));
        if (native) {
            note(QStringLiteral("repeat %1/%2: native").arg(k + 1).arg(options.repeat));
            result.native.samples.push_back(native->Run());
            // The server's text, not the driver's values: its own repeats agree, and its rows
            // are the floor's.
            CheckSameValues(result.native, QStringLiteral("native"), ReferenceResult{}, QString());
            if (!result.floor.samples.empty()
                && result.floor.samples.back().rows != result.native.samples.back().rows)
                throw Failure(QStringLiteral("the native reference read %1 rows, the floor %2")
                                  .arg(result.native.samples.back().rows)
                                  .arg(result.floor.samples.back().rows));
        }
        // The halves, joined in their order, must be the floor's values in the floor's order.
        if (split) {
            note(QStringLiteral("repeat %1/%2: split").arg(k + 1).arg(options.repeat));
            result.split.samples.push_back(split->Run());
            CheckSameValues(result.split, QStringLiteral("split"), result.floor,
                            QStringLiteral("floor"));
        }
        if (splitStore) {
            note(QStringLiteral("repeat %1/%2: split-store").arg(k + 1).arg(options.repeat));
            result.splitStore.samples.push_back(splitStore->Run());
            CheckSameValues(result.splitStore, QStringLiteral("split-store"), result.floor,
                            QStringLiteral("floor"));
        }
        if (qtModel) {
            note(QStringLiteral("repeat %1/%2: qt-model").arg(k + 1).arg(options.repeat));
            result.qtModel.samples.push_back(qtModel->Run());
        }
    }
    for (ModeResult &m : result.modes)
        Summarize(m);
    Summarize(result.engine);
    Summarize(result.floor);
    Summarize(result.native);
    Summarize(result.split);
    Summarize(result.splitStore);
    Summarize(result.qtModel);
    result.count.ms = Median(result.count.samplesMs);

    if (options.reloads > 0) {
        ReloadResult reloads;
        reloads.count = options.reloads;
        for (int i = 0; i < options.reloads; ++i) {
            note(QStringLiteral("reload %1/%2").arg(i + 1).arg(options.reloads));
            // The reloads of the buttons, one after another.
            const ComponentSample s = load.Run(modes[i % 2], ComponentLoad::Start::Reload);
            if (i == 0)
                reloads.rssAfterFirst = s.rssAfterBytes;
            reloads.rssAfterLast = s.rssAfterBytes;
        }
        result.reloads = reloads;
    }
    load.Close();
    return result;
}

} // namespace loadbench
