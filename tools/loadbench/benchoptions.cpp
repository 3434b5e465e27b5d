/*
 * Turns the command line of the load benchmark into a Command, or throws a std::runtime_error
 * whose text is meant for the user. ParseCommandLine takes the first argument as the verb and
 * walks the rest once, handing each option's value to a small parser that checks it. Conflicts
 * between options are checked after that walk, so the order of the arguments does not matter to
 * them. For a run, the file or connection string becomes a BenchTarget, whose kind follows from
 * the provider. For a curve, ReferencesFor later picks the references for a table from the parsed
 * thresholds and its row count.
 */
#include "benchoptions.h"

#include "engines/connectionstring.h"
#include "core/exceptions.h"

#include <stdexcept>

namespace loadbench {

namespace {

// Returns the exception instead of throwing it, so that callers write the throw themselves and the
// compiler sees that the path ends there.
std::runtime_error UsageError(const QString &message)
{
    return std::runtime_error(message.toStdString());
}

// Wraps a connection string value in double quotes and doubles those inside it: a"b becomes
// "a""b". Without this a semicolon in a path would end the value early.
QString Quoted(QString value)
{
    value.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + value + QLatin1Char('"');
}

// Refuses zero, negatives, empty text, trailing characters and numbers too large for an int: toInt
// clears ok for 2147483648, and 0 fails the range test.
int PositiveNumber(const QString &option, const QString &text)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < 1)
        throw UsageError(
            QStringLiteral("%1 takes a whole number of 1 or more, not \"%2\"").arg(option, text));
    return n;
}

std::vector<std::int64_t> RowList(const QString &text)
{
    std::vector<std::int64_t> rows;
    // Empty parts are dropped, so "1000,,5000" gives two counts; a part of blanks alone is kept
    // and fails as a number. Zero is accepted, and order and duplicates stay as typed.
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qlonglong n = part.trimmed().toLongLong(&ok);
        if (!ok || n < 0)
            throw UsageError(
                QStringLiteral("--rows takes row counts separated by commas, not \"%1\"")
                    .arg(text));
        rows.push_back(n);
    }
    // Reached by an empty text or by commas alone, which leave no parts for the loop to refuse.
    if (rows.empty())
        throw UsageError(QStringLiteral("--rows needs at least one row count"));
    return rows;
}

// A --references list: names of `known`, separated by commas, at least one.
QStringList ReferenceList(const QString &text, const QStringList &known)
{
    const QStringList names = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Names are compared exactly, without trimming or folding case: "engine, floor" is refused
    // because its second name starts with a blank.
    for (const QString &name : names) {
        if (!known.contains(name))
            throw UsageError(QStringLiteral("--references takes a list of %1, not \"%2\"")
                                 .arg(known.join(QLatin1String(", ")), name));
    }
    if (names.isEmpty())
        throw UsageError(QStringLiteral("--references needs at least one name"));
    return names;
}

// Both the names csv accepts and the set it falls back to when no --references entry applies, so a
// name added here also joins the default.
const QStringList &CurveReferences()
{
    static const QStringList names = {QStringLiteral("engine"), QStringLiteral("floor"),
                                      QStringLiteral("qt-model")};
    return names;
}

// csv's --references: "LIST" for every table, or "ROWS:LIST" for the tables of ROWS rows or more.
CurveOptions::References CurveReferenceList(const QString &text)
{
    CurveOptions::References r;
    QString list = text;
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // The first colon splits the text: "1000000:engine,floor" gives fromRows 1000000 and the list
    // "engine,floor". With nothing before the colon the number fails to parse; a second colon
    // stays in the list and is refused as part of an unknown name.
    if (colon >= 0) {
        bool ok = false;
        r.fromRows = text.left(colon).trimmed().toLongLong(&ok);
        if (!ok || r.fromRows < 0)
            throw UsageError(
                QStringLiteral("--references takes LIST or ROWS:LIST, not \"%1\"").arg(text));
        list = text.mid(colon + 1);
    }
    r.names = ReferenceList(list, CurveReferences());
    return r;
}

} // namespace

// Picks the entry with the largest fromRows that does not exceed rows. With entries from 0 and
// from 1000000, a table of 300000 rows gets the first and one of 3000000 the second. On equal
// thresholds the later entry wins, because the comparison is >=.
QStringList CurveOptions::ReferencesFor(std::int64_t rows) const
{
    const References *best = nullptr;
    for (const References &r : references) {
        if (r.fromRows <= rows && (!best || r.fromRows >= best->fromRows))
            best = &r;
    }
    // No entry applies when all thresholds lie above rows, or when none were given; the table then
    // gets the full set, not an empty one.
    return best ? best->names : CurveReferences();
}

// The path is quoted only inside the connection string; file and dataSource keep it as given. The
// provider written here is one that ForConnectionString also maps to SqliteFile.
BenchTarget BenchTarget::ForFile(const QString &file)
{
    BenchTarget t;
    t.kind = Kind::SqliteFile;
    t.file = file;
    t.dataSource = file;
    t.connectionString
        = QStringLiteral(
              "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Persist Security Info=False")
              .arg(Quoted(file));
    return t;
}

BenchTarget BenchTarget::ForConnectionString(const QString &connectionString)
{
    engines::ConnectionString parsed;
    // A parse failure is rethrown as a usage error, so that the caller meets one exception type
    // for bad arguments.
    try {
        parsed = engines::ConnectionString::Parse(connectionString);
    } catch (const Exception &e) {
        throw UsageError(QStringLiteral("--connection: %1").arg(e.Message()));
    }
    BenchTarget t;
    t.connectionString = connectionString;
    t.dataSource = parsed.Value(u"Data Source");
    const QString provider = parsed.Value(u"Provider");
    // PostgreSQL must match in full, the other two by prefix, so that version suffixes such as
    // "MSDASQL.1" are accepted; case is ignored throughout. A string without a provider counts as
    // a SQLite file, and an unknown provider is not refused but becomes Other.
    if (provider.compare(u"PostgreSQL", Qt::CaseInsensitive) == 0) {
        t.kind = Kind::PostgreSql;
    } else if (provider.startsWith(u"MSDASQL", Qt::CaseInsensitive)) {
        t.kind = Kind::Odbc;
    } else if (provider.isEmpty()
               || provider.startsWith(u"Microsoft.Jet.OLEDB", Qt::CaseInsensitive)) {
        t.kind = Kind::SqliteFile;
        t.file = t.dataSource;
    } else {
        t.kind = Kind::Other;
    }
    return t;
}

// Only a file is named. For the other kinds the text is fixed, which keeps the connection string,
// and any password in it, out of what is printed.
QString BenchTarget::Describe() const
{
    switch (kind) {
    case Kind::SqliteFile:
        return file;
    case Kind::PostgreSql:
        return QStringLiteral("PostgreSQL server (--connection)");
    case Kind::Odbc:
        return QStringLiteral("ODBC data source (--connection)");
    case Kind::Other:
        break;
    }
    return QStringLiteral("the data source of --connection");
}

QString UsageText()
{
    // The names and default row counts are written out by hand: a change to the lists in this file
    // has to be repeated here.
    return QStringLiteral(
        "Usage:\n"
        "  loadbench run PATH [--repeat K] [--json] [--reloads N]\n"
        "  loadbench run --connection STRING [--repeat K] [--json] [--reloads N]\n"
        "  loadbench run ... --no-references   (the components alone, for a profiler)\n"
        "  loadbench run ... --references LIST (those references alone: engine, floor,\n"
        "                                       native, split, split-store, qt-model)\n"
        "  loadbench run ... --mode M          (that load alone: eoAsyncFetch,\n"
        "                                       eoAsyncFetchNonBlocking or startup)\n"
        "  loadbench csv [FILE...] [--rows N,N,...] [--dir DIR] [--repeat K] [--out FILE]\n"
        "                [--references [ROWS:]LIST]...\n"
        "\n"
        "run   loads Table1 of the SQLite file PATH (or of the data source STRING names)\n"
        "      through the program's components with a grid attached, in both background\n"
        "      modes and in the synchronous open of the start-up (startup), alternating\n"
        "      with the window's row count, the bare engine loops (engine: the column\n"
        "      accessors, storing every value; floor: the fastest accessors, storing none;\n"
        "      split: the floor over two connections, half the rowids each; split-store:\n"
        "      the same storing the rows as the fetch does, in order; native: MariaDB's\n"
        "      own client streaming the table over ODBC's server, storing none)\n"
        "      and a plain Qt model, K times each (default 5), and prints the medians and\n"
        "      their ratios; --json prints one JSON\n"
        "      object per line; --reloads N then reloads N times and reports the growth of\n"
        "      resident memory.\n"
        "csv   (also --csv) prints load time against rows as CSV: for the given files, or\n"
        "      for tables of 100000,300000,1000000,3000000,10000000 rows (--rows) made\n"
        "      with make-sample-db in DIR (kept and reused) or in a temporary folder.\n"
        "      --references LIST loads them with those references alone (of engine, floor,\n"
        "      qt-model; default all three), ROWS:LIST the tables of ROWS rows or more\n"
        "      (the list of the largest ROWS that applies); the CSV says which ran.\n");
}

// Expects the arguments without the program's name. An option given twice keeps its last value,
// except csv's --references, which accumulates.
Command ParseCommandLine(const QStringList &arguments)
{
    Command command;
    // Help is recognised only as the first argument and returns the Command as constructed; "run
    // --help" ends as an unknown option.
    if (arguments.isEmpty() || arguments[0] == u"--help" || arguments[0] == u"-h"
        || arguments[0] == u"help")
        return command;

    const QString verb = arguments[0];
    // Moves the caller's index onto the value, so the loop's own increment then steps past it. The
    // next argument is taken whatever it looks like: "--out --rows" makes "--rows" the output
    // name.
    auto valueOf = [&](int &i) {
        if (i + 1 >= arguments.size())
            throw UsageError(QStringLiteral("%1 needs a value").arg(arguments[i]));
        return arguments[++i];
    };

    if (verb == u"run") {
        command.kind = Command::Kind::Run;
        QString path;
        // Optional, so that an empty --connection still counts as given; an empty PATH counts as
        // none.
        std::optional<QString> connection;
        for (int i = 1; i < arguments.size(); ++i) {
            // A reference to the list's element, not to the index: it still names the option after
            // valueOf has moved i.
            const QString &a = arguments[i];
            if (a == u"--repeat")
                command.run.repeat = PositiveNumber(a, valueOf(i));
            else if (a == u"--json")
                command.run.json = true;
            else if (a == u"--reloads")
                command.run.reloads = PositiveNumber(a, valueOf(i));
            else if (a == u"--no-references")
                command.run.references = false;
            else if (a == u"--references") {
                // Wider than csv's set: native, split and split-store are accepted for run only.
                static const QStringList known = {
                    QStringLiteral("engine"),      QStringLiteral("floor"),
                    QStringLiteral("native"),      QStringLiteral("split"),
                    QStringLiteral("split-store"), QStringLiteral("qt-model")};
                command.run.onlyReferences = ReferenceList(valueOf(i), known);
            } else if (a == u"--mode") {
                const QString mode = valueOf(i);
                if (mode != u"eoAsyncFetch" && mode != u"eoAsyncFetchNonBlocking"
                    && mode != u"startup")
                    throw UsageError(
                        QStringLiteral(
                            "--mode takes eoAsyncFetch, eoAsyncFetchNonBlocking or startup, "
                            "not \"%1\"")
                            .arg(mode));
                command.run.onlyMode = mode;
            } else if (a == u"--connection")
                connection = valueOf(i);
            else if (a.startsWith(u"--"))
                throw UsageError(QStringLiteral("unknown option %1").arg(a));
            else if (path.isEmpty())
                path = a;
            else
                throw UsageError(QStringLiteral("run takes one PATH"));
        }
        if (connection && !path.isEmpty())
            throw UsageError(QStringLiteral("give either PATH or --connection, not both"));
        if (connection)
            command.run.target = BenchTarget::ForConnectionString(*connection);
        else if (!path.isEmpty())
            command.run.target = BenchTarget::ForFile(path);
        else
            throw UsageError(QStringLiteral("run needs a PATH or --connection"));
        return command;
    }

    if (verb == u"csv" || verb == u"--csv") {
        command.kind = Command::Kind::Curve;
        for (int i = 1; i < arguments.size(); ++i) {
            const QString &a = arguments[i];
            if (a == u"--rows")
                command.curve.rows = RowList(valueOf(i));
            else if (a == u"--dir")
                command.curve.dir = valueOf(i);
            else if (a == u"--out")
                command.curve.out = valueOf(i);
            else if (a == u"--repeat")
                command.curve.repeat = PositiveNumber(a, valueOf(i));
            else if (a == u"--references")
                command.curve.references.push_back(CurveReferenceList(valueOf(i)));
            else if (a.startsWith(u"--"))
                throw UsageError(QStringLiteral("unknown option %1").arg(a));
            else
                command.curve.files << a;
        }
        if (!command.curve.files.isEmpty() && !command.curve.rows.empty())
            throw UsageError(QStringLiteral("give either FILEs or --rows, not both"));
        for (const CurveOptions::References &r : command.curve.references) {
            // A threshold of 0 covers every table, so it needs no row count in advance and is
            // allowed with files.
            if (r.fromRows > 0 && !command.curve.files.isEmpty())
                throw UsageError(QStringLiteral(
                    "--references ROWS:LIST goes with --rows (the rows of a FILE are not known "
                    "before it is loaded)"));
        }
        // Filled in only after the conflict check above; set earlier, the defaults would look like
        // a --rows given together with the files.
        if (command.curve.files.isEmpty() && command.curve.rows.empty())
            command.curve.rows = {100000, 300000, 1000000, 3000000, 10000000};
        return command;
    }
    throw UsageError(QStringLiteral("unknown command \"%1\"").arg(verb));
}

} // namespace loadbench
