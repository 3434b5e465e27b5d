/*
 * Turns the finished RunResult of a benchmark into text on a QTextStream, as an aligned table for
 * a person or as JSON objects, one to a line, for a program. Nothing is measured here: the medians
 * are already in the result, and the ratios are asked of RunResult, which answers with an empty
 * optional where a ratio means nothing. The small formatters of the unnamed namespace decide how
 * such gaps look, "n/a" in the table and null in the JSON. A reference's figures mean something
 * only once Ran() has said yes; otherwise its `missing` text is written as the reason.
 */
#include "benchreport.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace loadbench {

namespace {

// Two decimals below 10 ms and one from there on, so short times keep their detail: 3.14159 gives
// "3.14", 41.27 gives "41.3".
QString Ms(double ms)
{
    return QString::number(ms, 'f', ms < 10 ? 2 : 1);
}

// Binary megabytes: 1572864 bytes give "1.5 MiB". The value may be negative, since the RSS added
// by a reload is a signed difference.
QString MiB(double bytes)
{
    return QString::number(bytes / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MiB");
}

// Padded with zeros to 16 digits, the full width of 64 bits, so that checksums can be compared by
// eye: 255 gives "00000000000000ff". The JSON takes this string too, as a double cannot hold every
// 64-bit value exactly.
QString Hex(std::uint64_t v)
{
    return QStringLiteral("%1").arg(v, 16, 16, QLatin1Char('0'));
}

QString Ratio(const std::optional<double> &r)
{
    return r ? QString::number(*r, 'f', 2) : QStringLiteral("n/a");
}

// Null rather than 0 for a ratio that was not given, so the key stays in the object and a reader
// cannot take the gap for a measured zero.
QJsonValue JsonRatio(const std::optional<double> &r)
{
    return r ? QJsonValue(*r) : QJsonValue(QJsonValue::Null);
}

// Asks Ran() first, because loadMs is a plain double and cannot itself say that nothing was
// measured.
QJsonValue JsonMs(const ReferenceResult &r)
{
    return r.Ran() ? QJsonValue(r.loadMs) : QJsonValue(QJsonValue::Null);
}

// 500000 rows in 250 ms give 2000000 rows per second. A load time of zero gives 0 instead of a
// division by zero.
double RowsPerSecond(const ModeResult &m)
{
    return m.loadMs > 0 ? static_cast<double>(m.rows) / (m.loadMs / 1000.0) : 0.0;
}

// The label fills 26 characters from the left and each cell 26 from the right. Longer text is not
// cut but pushes the rest of its line to the right, so a new label or mode name should stay below
// 26 to keep the columns apart.
QString Row(const QString &label, const QStringList &cells)
{
    QString line = label.leftJustified(26);
    for (const QString &c : cells)
        line += c.rightJustified(26);
    return line;
}

} // namespace

void PrintTable(const RunResult &result, QTextStream &out)
{
    out << "loadbench: " << result.target << ", medians of " << result.repeat
        << " alternating repeats\n\n";
    // The header walks result.modes in the same order as `each` does below, which is what puts
    // every cell under its mode's name.
    QStringList names;
    for (const ModeResult &m : result.modes)
        names << m.name;
    out << Row(QString(), names) << '\n';
    // Prints one line of the table: `cell` is called once per mode and returns the finished text.
    // It is an `auto` parameter because every lambda passed in has a type of its own.
    auto each = [&](const QString &label, auto cell) {
        QStringList cells;
        for (const ModeResult &m : result.modes)
            cells << cell(m);
        out << Row(label, cells) << '\n';
    };
    each(QStringLiteral("rows"), [](const ModeResult &m) { return QString::number(m.rows); });
    each(QStringLiteral("open (ms)"), [](const ModeResult &m) { return Ms(m.openMs); });
    each(QStringLiteral("load (ms)"), [](const ModeResult &m) { return Ms(m.loadMs); });
    each(QStringLiteral("close (ms)"), [](const ModeResult &m) { return Ms(m.closeMs); });
    each(QStringLiteral("rows/s"),
         [](const ModeResult &m) { return QString::number(RowsPerSecond(m), 'f', 0); });
    each(QStringLiteral("stall p50 (ms)"), [](const ModeResult &m) { return Ms(m.stallP50Ms); });
    each(QStringLiteral("stall p99 (ms)"), [](const ModeResult &m) { return Ms(m.stallP99Ms); });
    each(QStringLiteral("stall max (ms)"), [](const ModeResult &m) { return Ms(m.stallMaxMs); });
    each(QStringLiteral("UI thread CPU (ms)"), [](const ModeResult &m) { return Ms(m.uiCpuMs); });
    // The process less the UI thread: the fetch thread, and the block helper beside it.
    each(QStringLiteral("other threads CPU (ms)"),
         [](const ModeResult &m) { return Ms(m.otherCpuMs); });
    each(QStringLiteral("snapshot bytes"),
         [](const ModeResult &m) { return MiB(m.snapshotBytes); });
    each(QStringLiteral("RSS added"), [](const ModeResult &m) { return MiB(m.rssAddedBytes); });
    // From here on the cells capture `result`, since a ratio needs the reference's median as well
    // as the mode's.
    each(QStringLiteral("load / engine"),
         [&](const ModeResult &m) { return Ratio(result.LoadOverEngine(m)); });
    each(QStringLiteral("load / floor"),
         [&](const ModeResult &m) { return Ratio(result.LoadOverFloor(m)); });
    each(QStringLiteral("load / native"),
         [&](const ModeResult &m) { return Ratio(result.LoadOverNative(m)); });
    each(QStringLiteral("load / qt-model"),
         [&](const ModeResult &m) { return Ratio(result.LoadOverQtModel(m)); });
    each(QStringLiteral("load / split-store"),
         [&](const ModeResult &m) { return Ratio(result.LoadOverSplitStore(m)); });
    each(QStringLiteral("memory / engine"),
         [&](const ModeResult &m) { return Ratio(result.MemoryOverEngine(m)); });
    each(QStringLiteral("snapshot / engine"),
         [&](const ModeResult &m) { return Ratio(result.SnapshotOverEngine(m)); });
    out << '\n';
    out << "count:    " << result.count.rows << " rows (select count(*) of the caption) in "
        << Ms(result.count.ms) << " ms\n";
    if (result.engine.Ran())
        out << "engine:   load " << Ms(result.engine.loadMs) << " ms, " << MiB(result.engine.bytes)
            << " (checksum " << Hex(result.engine.checksum) << ")\n";
    else
        out << "engine:   not measured (" << result.engine.missing << ")\n";
    if (result.floor.Ran())
        out << "floor:    load " << Ms(result.floor.loadMs) << " ms (checksum "
            << Hex(result.floor.checksum) << ")\n";
    else
        out << "floor:    not measured (" << result.floor.missing << ")\n";
    // The row count comes from the last sample, as ReferenceResult keeps no count of its own; this
    // needs at least one repeat. RunBenchmark throws if a later repeat reads another number of
    // rows, so the last stands for all. The checksum is not printed here: RunBenchmark compares it
    // with native's own repeats only, not with the floor's.
    if (result.native.Ran())
        out << "native:   load " << Ms(result.native.loadMs) << " ms ("
            << result.native.samples.back().rows << " rows)\n";
    else
        out << "native:   not measured (" << result.native.missing << ")\n";
    if (result.split.Ran())
        out << "split:    load " << Ms(result.split.loadMs) << " ms (checksum "
            << Hex(result.split.checksum) << ")\n";
    else
        out << "split:    not measured (" << result.split.missing << ")\n";
    if (result.splitStore.Ran())
        out << "split-store: load " << Ms(result.splitStore.loadMs) << " ms, "
            << MiB(result.splitStore.bytes) << " (checksum " << Hex(result.splitStore.checksum)
            << ")\n";
    else
        out << "split-store: not measured (" << result.splitStore.missing << ")\n";
    if (result.qtModel.Ran())
        out << "qt-model: load " << Ms(result.qtModel.loadMs) << " ms\n";
    else
        out << "qt-model: not measured (" << result.qtModel.missing << ")\n";
    // Explains the "n/a" cells above: every ratio method of RunResult returns nothing when the
    // first mode loaded no rows.
    if (result.Empty())
        out << "Table1 is empty: the ratios are meaningless and are not given.\n";
    if (result.reloads) {
        const ReloadResult &r = *result.reloads;
        // The growth is relative to the first reload: 200 MiB then 210 MiB gives 5.0 %. It is
        // negative when the memory shrank, and 0 when the first figure is 0.
        out << "reloads:  " << r.count << " in a row, RSS after the first "
            << MiB(double(r.rssAfterFirst)) << ", after the last " << MiB(double(r.rssAfterLast))
            << " (" << QString::number(r.GrowthPercent(), 'f', 1) << " %)\n";
    }
    out.flush();
}

// The figures of the references, the count and the repeats are the same for the whole run, yet
// they are written into every mode's object, so that each line can be read without the others.
void PrintJson(const RunResult &result, QTextStream &out)
{
    for (const ModeResult &m : result.modes) {
        QJsonObject o;
        o[QStringLiteral("mode")] = m.name;
        // The cast picks the double constructor of QJsonValue, whichever integer type std::int64_t
        // is on the platform. Whole numbers up to 2^53 stay exact.
        o[QStringLiteral("rows")] = static_cast<double>(m.rows);
        o[QStringLiteral("repeats")] = result.repeat;
        o[QStringLiteral("open_ms")] = m.openMs;
        o[QStringLiteral("load_ms")] = m.loadMs;
        o[QStringLiteral("close_ms")] = m.closeMs;
        o[QStringLiteral("rows_per_s")] = RowsPerSecond(m);
        o[QStringLiteral("stall_p50_ms")] = m.stallP50Ms;
        o[QStringLiteral("stall_p99_ms")] = m.stallP99Ms;
        o[QStringLiteral("stall_max_ms")] = m.stallMaxMs;
        o[QStringLiteral("ui_cpu_ms")] = m.uiCpuMs;
        // The same figure as the table's "other threads CPU": whatever the process used outside
        // the UI thread, not the fetch thread alone.
        o[QStringLiteral("fetch_cpu_ms")] = m.otherCpuMs;
        o[QStringLiteral("snapshot_bytes")] = m.snapshotBytes;
        o[QStringLiteral("rss_added_bytes")] = m.rssAddedBytes;
        o[QStringLiteral("engine_load_ms")] = JsonMs(result.engine);
        // Both branches have to be a QJsonValue for the conditional to compile; the
        // default-constructed one is null.
        o[QStringLiteral("engine_bytes")] = result.engine.Ran() ? QJsonValue(result.engine.bytes)
                                                                : QJsonValue();
        o[QStringLiteral("floor_load_ms")] = JsonMs(result.floor);
        o[QStringLiteral("native_load_ms")] = JsonMs(result.native);
        o[QStringLiteral("split_load_ms")] = JsonMs(result.split);
        o[QStringLiteral("split_store_load_ms")] = JsonMs(result.splitStore);
        o[QStringLiteral("qt_model_load_ms")] = JsonMs(result.qtModel);
        o[QStringLiteral("count_ms")] = result.count.ms;
        o[QStringLiteral("count_rows")] = static_cast<double>(result.count.rows);
        // Unlike the times and ratios, a checksum that was not taken leaves its key out instead of
        // being null.
        if (result.engine.Ran())
            o[QStringLiteral("engine_checksum")] = Hex(result.engine.checksum);
        if (result.floor.Ran())
            o[QStringLiteral("floor_checksum")] = Hex(result.floor.checksum);
        if (result.split.Ran())
            o[QStringLiteral("split_checksum")] = Hex(result.split.checksum);
        if (result.splitStore.Ran())
            o[QStringLiteral("split_store_checksum")] = Hex(result.splitStore.checksum);
        o[QStringLiteral("load_over_engine")] = JsonRatio(result.LoadOverEngine(m));
        o[QStringLiteral("load_over_floor")] = JsonRatio(result.LoadOverFloor(m));
        o[QStringLiteral("load_over_native")] = JsonRatio(result.LoadOverNative(m));
        o[QStringLiteral("load_over_qt_model")] = JsonRatio(result.LoadOverQtModel(m));
        o[QStringLiteral("load_over_split_store")] = JsonRatio(result.LoadOverSplitStore(m));
        o[QStringLiteral("memory_over_engine")] = JsonRatio(result.MemoryOverEngine(m));
        o[QStringLiteral("snapshot_over_engine")] = JsonRatio(result.SnapshotOverEngine(m));
        if (result.Empty())
            o[QStringLiteral("note")] = QStringLiteral(
                "Table1 is empty: the ratios are meaningless");
        // These keys appear only for a reference that did not run, and give the reason behind its
        // null time.
        if (!result.engine.Ran())
            o[QStringLiteral("engine_missing")] = result.engine.missing;
        if (!result.floor.Ran())
            o[QStringLiteral("floor_missing")] = result.floor.missing;
        if (!result.native.Ran())
            o[QStringLiteral("native_missing")] = result.native.missing;
        if (!result.split.Ran())
            o[QStringLiteral("split_missing")] = result.split.missing;
        if (!result.splitStore.Ran())
            o[QStringLiteral("split_store_missing")] = result.splitStore.missing;
        if (!result.qtModel.Ran())
            o[QStringLiteral("qt_model_missing")] = result.qtModel.missing;
        // Compact output has no line breaks of its own, so the newline added here is the only one
        // and a reader can parse line by line. QJsonObject sorts its keys, so the order of the
        // assignments above does not show.
        out << QJsonDocument(o).toJson(QJsonDocument::Compact) << '\n';
    }
    // The series belongs to no single mode, so it gets an object of its own after the modes'
    // lines; it has no "mode" key and is told apart by "reloads".
    if (result.reloads) {
        const ReloadResult &r = *result.reloads;
        QJsonObject o;
        o[QStringLiteral("reloads")] = r.count;
        o[QStringLiteral("rss_after_first_bytes")] = static_cast<double>(r.rssAfterFirst);
        o[QStringLiteral("rss_after_last_bytes")] = static_cast<double>(r.rssAfterLast);
        o[QStringLiteral("rss_growth_percent")] = r.GrowthPercent();
        out << QJsonDocument(o).toJson(QJsonDocument::Compact) << '\n';
    }
    // QTextStream buffers what it is given; the flush hands it to the device before the function
    // returns.
    out.flush();
}

} // namespace loadbench
