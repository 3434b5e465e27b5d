/*
 * Plays short scripts of steps on a RowBuffer and compares the result with a table of
 * expectations. A row of steps_data() holds the script, Run() turns it into calls, and steps()
 * checks the state first and then, while the buffer is editing, the change it would write.
 * Columns() and RowAsRead() describe the one table and row the tests share, so column numbers in
 * scripts index both. Two further tests cover input that cannot be converted and the change made
 * for a deletion.
 */
#include "database/rowbuffer.h"
#include "core/exceptions.h"

#include <QDate>
#include <QTest>

using database::RowBuffer;

// The row buffer's state machine on its own: a few steps of Edit/Insert/input/Clear, then
// what leaving the row would do and what a Post would write.
class TestRowBuffer : public QObject {
    Q_OBJECT

private slots:
    void steps_data();
    void steps();
    void rejectedValueKeepsInput();
    void deletionWritesTheRowAsRead();
};

// Lets a test data column hold the enum; the macro has to stand outside any namespace and before
// the first use of the type in a QVariant.
Q_DECLARE_METATYPE(RowBuffer::Leave)

namespace {

// Column 0 is an integer, 1 text and 2 a date, in the same order as the values of RowAsRead(); the
// scripts and the flag strings rely on that order.
const std::vector<engines::Column> &Columns()
{
    static const std::vector<engines::Column> columns{
        {QStringLiteral("ID"), QStringLiteral("Table1"), QStringLiteral("ID"),
         engines::CellType::Integer, QString()},
        {QStringLiteral("Name"), QStringLiteral("Table1"), QStringLiteral("Name"),
         engines::CellType::Text, QString()},
        {QStringLiteral("Born"), QStringLiteral("Table1"), QStringLiteral("Born"),
         engines::CellType::Date, QString()},
    };
    return columns;
}

// A row as read. Its ID is text that reads as a number: a column the user did not touch must
// be written back as read, never taken through the conversion of typed input.
std::vector<QVariant> RowAsRead()
{
    return {QStringLiteral(" 7"), QStringLiteral("ann"), QDate(1990, 1, 2)};
}

// Steps, space-separated: "E" edits RowAsRead(), "I" inserts, "<column>=<text>" enters text
// ("<column>=" enters empty text), "C" clears.
void Run(RowBuffer &buffer, const QString &steps)
{
    // Empty parts are skipped, so an empty script makes no call and leaves a fresh buffer. Since a
    // space ends a step, entered text cannot contain one.
    for (const QString &step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (step == QLatin1String("E"))
            buffer.BeginEdit(RowAsRead());
        else if (step == QLatin1String("I"))
            buffer.BeginInsert(Columns().size());
        else if (step == QLatin1String("C"))
            buffer.Clear();
        else
            buffer.SetValue(step.section(QLatin1Char('='), 0, 0).toInt(),
                            step.section(QLatin1Char('='), 1));
    }
}

// Values with their types: QVariant's == takes " 7" and 7 for the same value.
QStringList Typed(const std::vector<QVariant> &values)
{
    QStringList typed;
    // The text " 7" becomes "QString ' 7'" and the number 7 becomes "qlonglong '7'", so the two
    // differ. An empty string keeps its type and stays distinct from null.
    for (const QVariant &v : values)
        typed << (v.isNull() ? QStringLiteral("null")
                             : QStringLiteral("%1 '%2'").arg(QLatin1String(v.metaType().name()),
                                                             v.toString()));
    return typed;
}

QStringList Typed(const QVariantList &values)
{
    // Test data columns hold a QVariantList while a change holds vectors; both end up in the same
    // form.
    return Typed(std::vector<QVariant>(values.begin(), values.end()));
}

QString ChangedFlags(const RowBuffer &buffer)
{
    QString flags;
    // Gives five flags for three columns, with column c at position c + 1: changes to columns 0
    // and 2 read "-x-x-". The cast keeps the comparison signed; against an unsigned size, -1 would
    // turn into a huge number and the loop would not run at all.
    for (int c = -1; c <= static_cast<int>(Columns().size()); ++c)
        flags += buffer.FieldModified(c) ? QLatin1Char('x') : QLatin1Char('-');
    return flags;
}

} // namespace

void TestRowBuffer::steps_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("modified");
    // FieldModified for columns -1..3 (the outer two do not exist).
    QTest::addColumn<QString>("changed");
    QTest::addColumn<RowBuffer::Leave>("leave");
    QTest::addColumn<bool>("postIsCancel");
    // What Post writes (checked while editing): its kind and current values.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QVariantList>("current");

    using L = RowBuffer::Leave;
    const int update = int(engines::ChangeKind::Update);
    const int insert = int(engines::ChangeKind::Insert);
    const QVariant id(QStringLiteral(" 7"));
    const QVariant ann(QStringLiteral("ann"));
    const QVariant born(QDate(1990, 1, 2));

    // The kind 0 and the empty list are only fillers: steps() returns before comparing them when
    // the buffer is not editing.
    QTest::newRow("browsing") << "" << int(dsBrowse) << false << "-----" << L::Nothing << false << 0
                              << QVariantList{};
    // Leaving asks for a post although nothing was entered; PostIsCancel() is what tells that this
    // post has nothing to write.
    QTest::newRow("edit untouched: post only ends it")
        << "E" << int(dsEdit) << false << "-----" << L::Post << true << update
        << QVariantList{id, ann, born};
    // "42" is written as a 64-bit integer and "2001-02-03" as a date, while the untouched name
    // keeps the value it was read with.
    QTest::newRow("edit: typed text becomes the column's type, the rest stays as read")
        << "E 0=42 2=2001-02-03" << int(dsEdit) << true << "-x-x-" << L::Post << false << update
        << QVariantList{qint64(42), ann, QDate(2001, 2, 3)};
    // A column counts as changed because it was entered, not because its value differs from the
    // one read.
    QTest::newRow("edit: the value as read, entered again, is a change")
        << "E 1=ann" << int(dsEdit) << true << "--x--" << L::Post << false << update
        << QVariantList{id, ann, born};
    // The same empty input gives null for the integer ID but an empty string for the text Name.
    QTest::newRow("edit: empty text is null outside text columns")
        << "E 0= 1=" << int(dsEdit) << true << "-xx--" << L::Post << false << update
        << QVariantList{QVariant(), QString(), born};
    // Here leaving and posting part ways: OnLeave() says Drop, yet PostIsCancel() is false, so an
    // explicit post writes a row of nulls.
    QTest::newRow("insert untouched: leaving drops it, a post writes it")
        << "I" << int(dsInsert) << false << "-----" << L::Drop << false << insert
        << QVariantList{QVariant(), QVariant(), QVariant()};
    QTest::newRow("insert with input")
        << "I 1=bob" << int(dsInsert) << true << "--x--" << L::Post << false << insert
        << QVariantList{QVariant(), QStringLiteral("bob"), QVariant()};
    // Without the Clear() taking effect, the old "bob" would show up as a flag and as the current
    // name.
    QTest::newRow("a new edit forgets the last one's input")
        << "E 1=bob C E" << int(dsEdit) << false << "-----" << L::Post << true << update
        << QVariantList{id, ann, born};
    QTest::newRow("an insert forgets an edit's input")
        << "E 1=bob C I" << int(dsInsert) << false << "-----" << L::Drop << false << insert
        << QVariantList{QVariant(), QVariant(), QVariant()};
    QTest::newRow("cleared after input") << "I 0=1 C" << int(dsBrowse) << false << "-----"
                                         << L::Nothing << false << 0 << QVariantList{};
}

void TestRowBuffer::steps()
{
    QFETCH(QString, steps);
    QFETCH(int, state);
    QFETCH(bool, modified);
    QFETCH(QString, changed);
    QFETCH(RowBuffer::Leave, leave);
    QFETCH(bool, postIsCancel);
    QFETCH(int, kind);
    QFETCH(QVariantList, current);

    RowBuffer buffer;
    Run(buffer, steps);
    QCOMPARE(int(buffer.State()), state);
    QCOMPARE(buffer.Editing(), state == dsEdit || state == dsInsert);
    QCOMPARE(buffer.Inserting(), state == dsInsert);
    QCOMPARE(buffer.Modified(), modified);
    QCOMPARE(ChangedFlags(buffer), changed);
    QCOMPARE(buffer.OnLeave(), leave);
    QCOMPARE(buffer.PostIsCancel(), postIsCancel);
    if (!buffer.Editing())
        return;

    // Only the address matters to the test: it is a recognisable non-null value that must come out
    // of Change() as it went in.
    const auto *fetchedBy = reinterpret_cast<const engines::Cursor *>(&buffer);
    const engines::RowChange change = buffer.Change(Columns(), fetchedBy);
    QCOMPARE(int(change.kind), kind);
    QCOMPARE(change.columns.size(), Columns().size());
    QCOMPARE(change.fetchedBy, fetchedBy);
    QCOMPARE(Typed(change.current), Typed(current));
    // An inserted row was never read, so its original values are nulls, one for each column.
    const std::vector<QVariant> original = state == dsEdit
                                               ? RowAsRead()
                                               : std::vector<QVariant>(Columns().size());
    QCOMPARE(Typed(change.original), Typed(original));
    QCOMPARE(change.changed.size(), Columns().size());
    // The flag string begins with column -1, hence the offset: for "-x-x-", column 0 is compared
    // with the x at index 1.
    for (int c = 0; c < int(Columns().size()); ++c)
        QCOMPARE(change.changed[std::size_t(c)], changed[c + 1] == QLatin1Char('x'));
    // What the buffer shows is the input as typed; the conversion is the write's.
    for (int c = 0; c < int(Columns().size()); ++c) {
        // Columns with input are left out here; the others must still show the original value with
        // its type, so the ID stays the text " 7".
        if (!buffer.FieldModified(c))
            QCOMPARE(Typed(QVariantList{buffer.Value(c)}),
                     Typed(QVariantList{original[std::size_t(c)]}));
    }
}

void TestRowBuffer::rejectedValueKeepsInput()
{
    // A date the column cannot take: the write is refused naming the field, and the row stays
    // in edit state with what the user typed, to be corrected.
    RowBuffer buffer;
    // "bob" suits its column and "someday" does not, so the checks below show that a refusal loses
    // neither the good input nor the bad.
    Run(buffer, QStringLiteral("E 1=bob 2=someday"));
    try {
        (void)buffer.Change(Columns(), nullptr);
        // Reached only if Change() accepts the text; QFAIL then returns from the test.
        QFAIL("the change was built");
    } catch (const EConvertError &e) {
        // The message has to name the column, so that the user knows which field to correct.
        QVERIFY2(e.Message().contains(QLatin1String("Born")), qPrintable(e.Message()));
    }
    QCOMPARE(buffer.State(), dsEdit);
    QVERIFY(buffer.Modified());
    QCOMPARE(buffer.Value(1), QVariant(QStringLiteral("bob")));
    // Still the text as typed, not a null or half-converted date.
    QCOMPARE(buffer.Value(2), QVariant(QStringLiteral("someday")));
    QCOMPARE(ChangedFlags(buffer), QStringLiteral("--xx-"));
}

void TestRowBuffer::deletionWritesTheRowAsRead()
{
    // Made straight from a row as read, without a buffer or an edit state.
    const engines::RowChange change = RowBuffer::Deletion(Columns(), RowAsRead(), nullptr);
    QCOMPARE(change.kind, engines::ChangeKind::Delete);
    QCOMPARE(Typed(change.original), Typed(RowAsRead()));
    // Current and original are the same row, and no column is flagged as changed. Comparing
    // through Typed() also shows that the ID was not converted to a number.
    QCOMPARE(Typed(change.current), Typed(RowAsRead()));
    QCOMPARE(change.changed, std::vector<bool>(Columns().size(), false));
    QCOMPARE(change.fetchedBy, nullptr);
}

// Nothing here needs a window system, so a core application is enough.
QTEST_GUILESS_MAIN(TestRowBuffer)
#include "tst_rowbuffer.moc"
