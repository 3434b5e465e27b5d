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
    m.rows = m.samples.empty() ? 0 : m.samples.back().rows;
}

void Summarize(ReferenceResult &r)
{
    r.loadMs = MedianOf(r.samples, [](const ReferenceSample &s) { return s.loadMs; });
    r.bytes = MedianOf(r.samples, [](const ReferenceSample &s) { return s.bytes; });
    r.checksum = r.samples.empty() ? 0 : r.samples.back().checksum;
}

} // namespace

std::optional<double> RunResult::LoadOverEngine(const ModeResult &m) const
{
    if (Empty() || !engine.Ran() || engine.loadMs <= 0)
        return std::nullopt;
    return m.loadMs / engine.loadMs;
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
        throw Failure(QStringLiteral("%1: cannot open: %2").arg(target.file, QString::fromUtf8(sqlite3_errmsg(db))));
    // Its schema is read before anything is timed: with the settings the program's own
    // connection has, since the file may be anyone's. (The references measure SQLite itself and
    // open the file as plainly as they can.)
    try {
        engines::sqlite::TreatAsUntrusted(db, target.file);
    } catch (const Exception &e) {
        throw Failure(e.Message());
    }
    sqlite3_stmt *stmt = nullptr;
    static const char sql[] =
        "select 1 from sqlite_schema where type in ('table', 'view') and name = 'Table1' collate nocase";
    if (sqlite3_prepare_v2(db, sql, sizeof sql - 1, &stmt, nullptr) != SQLITE_OK)
        throw Failure(QStringLiteral("%1: not a SQLite database: %2").arg(target.file, QString::fromUtf8(sqlite3_errmsg(db))));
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
    const TExecuteOption modes[] = {eoAsyncFetch, eoAsyncFetchNonBlocking};
    const char *const modeNames[] = {"eoAsyncFetch", "eoAsyncFetchNonBlocking"};
    for (const char *name : modeNames)
        result.modes.push_back(ModeResult{QString::fromLatin1(name), {}});

    ComponentLoad load(options.target.connectionString);
    std::unique_ptr<ReferenceLoad> engine, floor, qtModel;
    if (options.references) {
        engine = MakeEngineReference(options.target, &result.engine.missing);
        floor = MakeFloorReference(options.target, &result.floor.missing);
        qtModel = MakeQtModelReference(options.target, &result.qtModel.missing);
    } else {
        result.engine.missing = result.floor.missing = result.qtModel.missing = QStringLiteral("--no-references");
    }

    for (int k = 0; k < options.repeat; ++k) {
        for (int m = 0; m < 2; ++m) {
            note(QStringLiteral("repeat %1/%2: %3").arg(k + 1).arg(options.repeat).arg(result.modes[m].name));
            result.modes[m].samples.push_back(load.Run(modes[m]));
        }
        load.Close();
        if (engine) {
            note(QStringLiteral("repeat %1/%2: engine").arg(k + 1).arg(options.repeat));
            result.engine.samples.push_back(engine->Run());
        }
        if (floor) {
            note(QStringLiteral("repeat %1/%2: floor").arg(k + 1).arg(options.repeat));
            result.floor.samples.push_back(floor->Run());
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
    Summarize(result.qtModel);

    if (options.reloads > 0) {
        ReloadResult reloads;
        reloads.count = options.reloads;
        for (int i = 0; i < options.reloads; ++i) {
            note(QStringLiteral("reload %1/%2").arg(i + 1).arg(options.reloads));
            const ComponentSample s = load.Run(modes[i % 2]);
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
