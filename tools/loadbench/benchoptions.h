#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace loadbench {

// What is loaded: a SQLite file, or whatever a connection string names.
struct BenchTarget {
    enum class Kind { SqliteFile, PostgreSql, Odbc, Other };
    Kind kind = Kind::SqliteFile;
    QString connectionString; // as TADOConnection takes it
    QString file;             // the SQLite file (SqliteFile only)
    QString dataSource;       // the connection string's Data Source

    static BenchTarget ForFile(const QString &file);
    static BenchTarget
    ForConnectionString(const QString &connectionString); // throws std::runtime_error

    // For the output: the file, or the provider only (a data source may hold a password).
    QString Describe() const;
};

struct RunOptions {
    BenchTarget target;
    int repeat = 5;
    bool json = false;
    int reloads = 0;        // 0: no reload series
    bool references = true; // false: the components alone, for a profiler
    // The references run ("engine", "floor", "split", "split-store", "qt-model"); empty: all.
    QStringList onlyReferences;
    QString onlyMode; // one mode's name: that load alone, for a profiler; empty: all
};

struct CurveOptions {
    QStringList files;              // given tables, used as they are
    std::vector<std::int64_t> rows; // otherwise tables of these sizes are made
    QString dir;                    // where they are made (kept and reused; a temporary folder
                                    // when empty)
    QString out;                    // the CSV file (standard output when empty)
    int repeat = 1;

    // The references a table of some rows is loaded with (of "engine", "floor", "qt-model",
    // the ones the CSV has columns for): the list of the largest `fromRows` at most its rows;
    // every one where none applies. A list from more than 0 rows is given with --rows only.
    struct References {
        std::int64_t fromRows = 0;
        QStringList names;
    };
    std::vector<References> references;
    QStringList ReferencesFor(std::int64_t rows) const;
};

struct Command {
    enum class Kind { Run, Curve, Help } kind = Kind::Help;
    RunOptions run;
    CurveOptions curve;
};

// Reads the command line (without the program name); throws std::runtime_error for a usage
// error.
Command ParseCommandLine(const QStringList &arguments);
QString UsageText();

} // namespace loadbench
