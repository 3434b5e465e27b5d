/*
 * Writes load times as CSV by running the benchmark on one table after another, either files the
 * caller names or tables made for a list of row counts. PrintLoadCurve() settles the folder first,
 * then gets each table's file, from MakeTable() if none were given, passes it to RunBenchmark()
 * and writes a line for each mode, repeating the table's reference results on every line. A table
 * that cannot be made ends the run with an exception, after the lines of the earlier tables have
 * been flushed.
 */
#include "loadcurve.h"

#include "benchrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <stdexcept>

namespace loadbench {

namespace {

QString MakeTable(const QString &dir, std::int64_t rows,
                  const std::function<void(const QString &)> &note)
{
    // The row count is part of the name (1000 rows give sample-1000.db), so one folder can hold
    // tables of many sizes.
    const QString file = QDir(dir).filePath(QStringLiteral("sample-%1.db").arg(rows));
    if (QFileInfo::exists(file))
        return file; // made by an earlier run: make-sample-db writes the same rows every time
    const QString tool
        = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("make-sample-db"));
    note(QStringLiteral("making %1").arg(file));
    QProcess make;
    // The tool's error messages go straight to this program's stderr, while its standard output is
    // captured and so cannot mix with CSV written to stdout.
    make.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    make.start(tool, {file, QStringLiteral("--rows"), QString::number(rows)});
    if (!make.waitForStarted())
        throw std::runtime_error(QStringLiteral("cannot run %1").arg(tool).toStdString());
    // No time limit: the default of 30 seconds could give up on a large table that is still being
    // written.
    make.waitForFinished(-1);
    if (make.exitStatus() != QProcess::NormalExit || make.exitCode() != 0)
        throw std::runtime_error(
            QStringLiteral("make-sample-db failed for %1 rows").arg(rows).toStdString());
    return file;
}

QString Number(double v)
{
    // QString::number ignores the locale, so the decimal sign is a point and cannot split a CSV
    // column: 1234.567 becomes 1234.57.
    return QString::number(v, 'f', 2);
}

QString Bytes(double v)
{
    // The 'f' format keeps large sizes in plain digits, 9663676416 rather than 9.66e+09.
    return QString::number(v, 'f', 0);
}

// The references of the CSV's columns that ran, by name, for the `references` column.
QString RanReferences(const RunResult &result)
{
    QStringList names;
    if (result.engine.Ran())
        names << QStringLiteral("engine");
    if (result.floor.Ran())
        names << QStringLiteral("floor");
    if (result.qtModel.Ran())
        names << QStringLiteral("qt-model");
    // Joined with spaces, because a comma would start a new column.
    return names.join(QLatin1Char(' '));
}

} // namespace

void PrintLoadCurve(const CurveOptions &options, QTextStream &out,
                    const std::function<void(const QString &)> &note)
{
    QStringList files = options.files;
    // Declared outside the loop because its destructor deletes the folder, which every table of
    // the run needs.
    std::unique_ptr<QTemporaryDir> temporary;
    QString dir = options.dir;
    if (files.isEmpty()) {
        if (dir.isEmpty()) {
            temporary = std::make_unique<QTemporaryDir>();
            if (!temporary->isValid())
                throw std::runtime_error("cannot make a temporary folder");
            dir = temporary->path();
        } else if (!QDir().mkpath(dir)) {
            throw std::runtime_error(
                QStringLiteral("cannot make the folder %1").arg(dir).toStdString());
        }
    }

    out << "rows,mode,open_ms,load_ms,stall_p99_ms,stall_max_ms,engine_load_ms,qt_model_load_ms,"
           "floor_load_ms,references,close_ms,snapshot_bytes,rss_added_bytes,engine_bytes\n";
    out.flush();
    const std::size_t count = files.isEmpty() ? options.rows.size()
                                              : static_cast<std::size_t>(files.size());
    for (std::size_t i = 0; i < count; ++i) {
        const QString file = files.isEmpty() ? MakeTable(dir, options.rows[i], note)
                                             : files[static_cast<qsizetype>(i)];
        // For a file given by the caller the row count is not known here, so ReferencesFor() gets
        // 0.
        RunOptions run;
        run.target = BenchTarget::ForFile(file);
        run.repeat = options.repeat;
        // Only the references the CSV has columns for: split and split-store would cost minutes
        // at the large sizes for figures it does not write.
        run.onlyReferences = options.ReferencesFor(files.isEmpty() ? options.rows[i]
                                                                   : std::int64_t(0));
        note(QStringLiteral("%1 with %2").arg(file, run.onlyReferences.join(QLatin1Char(','))));
        const RunResult result = RunBenchmark(run, note);
        for (const ModeResult &m : result.modes) {
            // A reference that did not run writes an empty string between its commas, which keeps
            // the later columns in place.
            out << m.rows << ',' << m.name << ',' << Number(m.openMs) << ',' << Number(m.loadMs)
                << ',' << Number(m.stallP99Ms) << ',' << Number(m.stallMaxMs) << ','
                << (result.engine.Ran() ? Number(result.engine.loadMs) : QString()) << ','
                << (result.qtModel.Ran() ? Number(result.qtModel.loadMs) : QString()) << ','
                << (result.floor.Ran() ? Number(result.floor.loadMs) : QString()) << ','
                << RanReferences(result) << ',' << Number(m.closeMs) << ','
                << Bytes(m.snapshotBytes) << ',' << Bytes(m.rssAddedBytes) << ','
                << (result.engine.Ran() ? Bytes(result.engine.bytes) : QString()) << '\n';
        }
        out.flush();
        // Set only when neither files nor a folder were given, so a caller's own table is not
        // removed.
        if (temporary)
            QFile::remove(file); // the next table may be large
    }
}

} // namespace loadbench
