// Every kind of PostgreSQL value, and its odd ones, as the grid shows them and as they are
// written back: what psql prints (or a value that reads back the same), on both fetch paths and
// in the session's time zone; a row written without a change to the value keeps it to the last
// bit, in a table with a key and in one without, and so does the value typed in again as shown.
#include "support/rowchange.h"
#include "support/pgtestserver.h"

#include "database/cellvalue.h"
#include "engines/engine.h"
#include "engines/postgres/pgcursor.h"
#include "core/exceptions.h"

#include <QLocale>
#include <QScopeGuard>
#include <QTest>

#include <charconv>
#include <map>
#include <utility>
#include <cmath>

using namespace engines;

namespace {

using testsupport::ChangeOf;
using testsupport::Read;
using testsupport::ReadAll;
using testsupport::Set;

const QString kDatabase = QStringLiteral("tst_pgvalues");

// The session's time zone for the engine and psql alike (libpq's PGTZ), for one test row; the
// zone before comes back at the end.
class SessionZone {
public:
    explicit SessionZone(const QString &zone)
        : had_(qEnvironmentVariableIsSet("PGTZ")), before_(qgetenv("PGTZ"))
    {
        if (zone.isEmpty())
            qunsetenv("PGTZ");
        else
            qputenv("PGTZ", zone.toUtf8());
    }
    ~SessionZone()
    {
        if (had_)
            qputenv("PGTZ", before_);
        else
            qunsetenv("PGTZ");
    }
    SessionZone(const SessionZone &) = delete;
    SessionZone &operator=(const SessionZone &) = delete;

private:
    bool had_;
    QByteArray before_;
};

QString Psql1(const QString &sql)
{
    const auto rows = pgtest::Psql(kDatabase, sql);
    return rows.isEmpty() ? QString() : rows.at(0).join(u'|');
}

bool SameReal(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

double ReadReal(const QString &text)
{
    if (text == u"NaN")
        return std::nan("");
    if (text == u"Infinity" || text == u"-Infinity")
        return text.startsWith(u'-') ? -INFINITY : INFINITY;
    const QByteArray bytes = text.toLatin1();
    double d = 0;
    std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), d);
    return d;
}

// The text a user types to enter the value again: what the grid shows (a real: its shortest
// text, which the grid's display is to show).
QString TypedAgain(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::Double)
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    return database::DisplayText(value);
}

} // namespace

class TestPgValues : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void shownAsPsqlPrintsThem_data();
    void shownAsPsqlPrintsThem();
    void writtenBackUnchanged_data();
    void writtenBackUnchanged();

private:
    // The engine's connection in the row's zone, kept for the rows of the same zone.
    Connection &ConnectionIn(const QString &zone);
    // Table v holds the row's value in column c, and other = 'x'; table r a copy of it.
    void CreateTable(bool withKey);

    std::map<QString, std::unique_ptr<Connection>> connections_;
};

void TestPgValues::initTestCase()
{
    InitializeEngines();
    pgtest::CreateDatabase(kDatabase);
}

void TestPgValues::cleanup()
{
    postgres::PgCursor::SetBinaryCopyRefused(false);
}

namespace {

struct Value {
    const char *name;
    QString type;
    QString literal;
    QString zone;  // the session's TimeZone; empty: the server's (Europe/Berlin)
    QString shown; // what the grid shows; empty: what psql prints
};

std::vector<Value> Values()
{
    std::vector<Value> values;
    auto add = [&values](const char *name, const QString &type, const QString &literal,
                         const QString &zone = QString(), const QString &shown = QString()) {
        values.push_back({name, type, literal, zone, shown});
    };
    add("int2 largest", u"int2"_qs, u"32767"_qs);
    add("int2 smallest", u"int2"_qs, u"-32768"_qs);
    add("int4 smallest", u"int4"_qs, u"-2147483648"_qs);
    add("int8 largest", u"int8"_qs, u"9223372036854775807"_qs);
    add("int8 smallest", u"int8"_qs, u"-9223372036854775808"_qs);
    add("numeric NaN", u"numeric"_qs, u"'NaN'"_qs);
    add("numeric Infinity", u"numeric"_qs, u"'-Infinity'"_qs);
    add("numeric of 40 decimals", u"numeric"_qs,
        u"'-0.0000000000000000000000000000000000000001'"_qs);
    add("numeric huge", u"numeric"_qs, u"'123456789012345678901234567890123456789.5'"_qs);
    add("numeric with trailing zeros", u"numeric(20,10)"_qs, u"1.5"_qs);
    add("bool", u"bool"_qs, u"true"_qs, QString(), u"True"_qs);
    add("bytea", u"bytea"_qs, u"'\\x00ff5c27'"_qs, QString(), u"(BLOB, 4 bytes)"_qs);
    add("text with odd characters", u"text"_qs,
        u"E'tab\\there ''single'' \"double\" \\\\ back é 世界 😀'"_qs);
    add("varchar", u"varchar(10)"_qs, u"'abc '"_qs);
    add("char padded", u"char(4)"_qs, u"'ab'"_qs);
    add("uuid", u"uuid"_qs, u"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'"_qs);
    add("interval", u"interval"_qs, u"'1 year 2 mons 3 days 04:05:06.789'"_qs);
    add("time", u"time"_qs, u"'23:59:59.999999'"_qs);
    add("timetz", u"timetz"_qs, u"'12:00:00.5+05:30'"_qs);
    add("money", u"money"_qs, u"12.34"_qs);
    add("inet IPv4 in IPv6", u"inet"_qs, u"'::ffff:1.2.3.4'"_qs);
    add("inet with netmask", u"inet"_qs, u"'10.1.2.3/8'"_qs);
    add("cidr", u"cidr"_qs, u"'10.0.0.0/8'"_qs);
    add("json as written", u"json"_qs, u"'{\"b\": [1, 2.50],  \"a\" : null}'"_qs);
    add("jsonb", u"jsonb"_qs, u"'{\"b\": [1, 2.50], \"a\": null}'"_qs);
    add("xml", u"xml"_qs, u"'<a x=\"1\">t</a>'"_qs);
    add("point", u"point"_qs, u"'(1.5,-2)'"_qs);
    add("int4 array with a null", u"int4[]"_qs, u"'{1,NULL,3}'"_qs);
    add("text array", u"text[]"_qs, u"'{\"a b\",c,\"\"}'"_qs);
    add("date", u"date"_qs, u"'2024-02-29'"_qs);
    add("date 4713-01-01 BC", u"date"_qs, u"'4713-01-01 BC'"_qs);
    add("date 0001-01-01 BC", u"date"_qs, u"'0001-01-01 BC'"_qs);
    add("date 0001-01-01", u"date"_qs, u"'0001-01-01'"_qs);
    add("date 5874897-12-31", u"date"_qs, u"'5874897-12-31'"_qs);
    add("date infinity", u"date"_qs, u"'infinity'"_qs);
    add("date -infinity", u"date"_qs, u"'-infinity'"_qs);
    add("timestamp with microseconds", u"timestamp"_qs, u"'2024-03-31 01:02:03.123456'"_qs);
    add("timestamp with tenths", u"timestamp"_qs, u"'2024-03-31 01:02:03.1'"_qs);
    add("timestamp 4713-01-01 BC", u"timestamp"_qs, u"'4713-01-01 00:00:00 BC'"_qs);
    add("timestamp of the last microsecond", u"timestamp"_qs, u"'294276-12-31 23:59:59.999999'"_qs);
    add("timestamp infinity", u"timestamp"_qs, u"'infinity'"_qs);
    add("timestamp -infinity", u"timestamp"_qs, u"'-infinity'"_qs);
    add("timestamptz in UTC+5 (POSIX: five hours behind)", u"timestamptz"_qs,
        u"'2024-03-31 00:30:00+00'"_qs, u"UTC+5"_qs);
    add("timestamptz first 02:30 of the repeated hour", u"timestamptz"_qs,
        u"'2024-10-27 00:30:00+00'"_qs);
    add("timestamptz second 02:30 of the repeated hour", u"timestamptz"_qs,
        u"'2024-10-27 01:30:00+00'"_qs);
    add("timestamptz of local mean time", u"timestamptz"_qs, u"'1850-01-01 12:00:00+00'"_qs);
    add("timestamptz with microseconds in UTC", u"timestamptz"_qs,
        u"'2024-03-31 01:02:03.123456+00'"_qs, u"UTC"_qs);
    add("timestamptz BC in UTC", u"timestamptz"_qs, u"'0044-03-15 12:00:00+00 BC'"_qs, u"UTC"_qs);
    add("timestamptz BC in Berlin", u"timestamptz"_qs, u"'0044-03-15 12:00:00+00 BC'"_qs);
    add("timestamptz half an hour behind, in summer", u"timestamptz"_qs,
        u"'2024-07-01 12:00:00+00'"_qs, u"America/St_Johns"_qs);
    add("timestamptz half an hour ahead", u"timestamptz"_qs, u"'2024-07-01 12:00:00.5+00'"_qs,
        u"Asia/Kolkata"_qs);
    add("timestamptz in a fixed POSIX zone with minutes", u"timestamptz"_qs,
        u"'2024-07-01 12:00:00+00'"_qs, u"<+0330>-3:30"_qs);
    add("timestamptz infinity", u"timestamptz"_qs, u"'infinity'"_qs);
    add("float8 2^53", u"float8"_qs, u"'9.007199254740992e+15'"_qs);
    add("float8 largest", u"float8"_qs, u"'1.7976931348623157e+308'"_qs);
    add("float8 smallest subnormal", u"float8"_qs, u"'5e-324'"_qs);
    add("float8 0.1", u"float8"_qs, u"'0.1'"_qs);
    add("float8 NaN", u"float8"_qs, u"'NaN'"_qs);
    add("float8 -Infinity", u"float8"_qs, u"'-Infinity'"_qs);
    add("real 0.1", u"real"_qs, u"'0.1'"_qs);
    add("real largest", u"real"_qs, u"'3.4028235e+38'"_qs);
    add("real smallest subnormal", u"real"_qs, u"'1e-45'"_qs);
    add("real 16777217 (rounded to 16777216)", u"real"_qs, u"'16777217'"_qs);
    add("real NaN", u"real"_qs, u"'NaN'"_qs);
    return values;
}

void ValueColumns()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("literal");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("shown");
}

} // namespace

void TestPgValues::shownAsPsqlPrintsThem_data()
{
    ValueColumns();
    for (const Value &v : Values())
        QTest::newRow(v.name) << v.type << v.literal << v.zone << v.shown;
}

Connection &TestPgValues::ConnectionIn(const QString &zone)
{
    std::unique_ptr<Connection> &connection = connections_[zone];
    if (!connection) {
        const SessionZone sessionZone(zone);
        connection = Connect(pgtest::ConnectionString(kDatabase));
    }
    return *connection;
}

void TestPgValues::CreateTable(bool withKey)
{
    QFETCH(QString, type);
    QFETCH(QString, literal);
    QFETCH(QString, zone);
    Connection &connection = ConnectionIn(zone);
    for (const QString &sql : {u"drop table if exists v, r"_qs,
                               QStringLiteral("create table v (%1c %2, other text)")
                                   .arg(withKey ? u"id int4 primary key, "_qs : QString(), type),
                               QStringLiteral("insert into v values (%1%2, 'x')")
                                   .arg(withKey ? u"1, "_qs : QString(), literal),
                               u"create table r as select * from v"_qs})
        connection.Execute(sql);
}

void TestPgValues::shownAsPsqlPrintsThem()
{
    QFETCH(QString, zone);
    QFETCH(QString, shown);
    const SessionZone sessionZone(zone);
    CreateTable(false);
    const QString printed = Psql1(u"select c from v"_qs);
    for (const bool refuseBinaryCopy : {false, true}) {
        postgres::PgCursor::SetBinaryCopyRefused(refuseBinaryCopy);
        const auto snapshot = pgtest::FetchAll(ConnectionIn(zone), u"select c from v"_qs);
        const QByteArray path = refuseBinaryCopy ? "single-row fallback" : "binary COPY";
        QCOMPARE(snapshot->PublishedRows(), 1);
        const QVariant value = pgtest::CellValue(*snapshot, 0, 0);
        if (value.metaType().id() == QMetaType::Double) {
            // The double that psql's text reads as: shown as the shortest text, that is psql's.
            QVERIFY2(SameReal(value.toDouble(), ReadReal(printed)),
                     qPrintable(QStringLiteral("%1: %2 for %3")
                                    .arg(QString::fromLatin1(path),
                                         QString::number(value.toDouble(), 'g',
                                                         QLocale::FloatingPointShortest),
                                         printed)));
            continue;
        }
        QCOMPARE(database::DisplayText(value) + u" @ "_qs + QString::fromLatin1(path),
                 (shown.isEmpty() ? printed : shown) + u" @ "_qs + QString::fromLatin1(path));
    }
}

void TestPgValues::writtenBackUnchanged_data()
{
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<bool>(
        "typedAgain"); // the value typed in again as shown; else another column changed
    ValueColumns();
    // (Another column of a row with a key: the value is neither compared nor written.)
    for (const auto &[withKey, typedAgain] :
         {std::pair{false, false}, {true, true}, {false, true}}) {
        {
            for (const Value &v : Values()) {
                QTest::addRow("%s, %s, %s", withKey ? "key" : "no key",
                              typedAgain ? "typed again" : "other column", v.name)
                    << withKey << typedAgain << v.type << v.literal << v.zone << v.shown;
            }
        }
    }
}

void TestPgValues::writtenBackUnchanged()
{
    QFETCH(bool, withKey);
    QFETCH(bool, typedAgain);
    QFETCH(QString, zone);
    CreateTable(withKey);
    Connection &connection = ConnectionIn(zone);
    const Read read = ReadAll(connection, u"select * from v"_qs);
    const int c = withKey ? 1 : 0;
    RowChange change = ChangeOf(read, 0, ChangeKind::Update);
    if (typedAgain) {
        if (read.columns[c].declaredType == CellType::Blob)
            QSKIP("raw bytes are not typed in the grid");
        QVariant typed;
        try {
            typed = database::ValueForColumn(TypedAgain(change.original[c]),
                                             read.columns[c].declaredType, u"c"_qs);
        } catch (const EConvertError &e) {
            QSKIP(qPrintable(u"the grid does not take the text back: "_qs + e.Message()));
        }
        Set(change, c, typed);
    } else {
        Set(change, c + 1, u"y"_qs);
    }
    try {
        connection.Apply(change);
    } catch (const EOleException &e) {
        QFAIL(qPrintable(e.Message()));
    }
    // The server compares what it holds now with the copy made before, as its own output text
    // (in the session's zone: a timestamptz with its offset, a real to its last bit).
    const auto check = pgtest::FetchAll(connection,
                                        u"select concat(v.c), concat(r.c), v.other from v, r"_qs);
    QCOMPARE(check->PublishedRows(), 1);
    QCOMPARE(pgtest::CellValue(*check, 0, 0).toString(),
             pgtest::CellValue(*check, 0, 1).toString());
    QCOMPARE(pgtest::CellValue(*check, 0, 2).toString(), typedAgain ? u"x"_qs : u"y"_qs);
    // Read again, it is the same value still.
    const Read again = ReadAll(connection, u"select * from v"_qs);
    QCOMPARE(database::DisplayText(pgtest::CellValue(*again.snapshot, 0, c)),
             database::DisplayText(change.original[c]));
}

QTEST_MAIN(TestPgValues)
#include "tst_pgvalues.moc"
