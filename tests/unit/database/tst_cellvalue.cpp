/*
 * Checks both directions of the conversion between a stored value and the text of a grid cell:
 * DisplayText and ShownText make the text, ValueForColumn reads it back. The tests are mostly
 * table driven: Qt Test calls a slot ending in _data to fill named rows, then runs the slot of the
 * same name once for each row. Tables that depend on the decimal separator carry it as a column,
 * which the test compares with the system locale before it converts anything. Results are compared
 * by type as well as by value, because a number and its text would otherwise pass for each other.
 */
#include "database/cellvalue.h"
#include "core/exceptions.h"
#include "runtime/floattostr.h"

#include <QLocale>
#include <QTest>

#include <cmath>
#include <cstring>
#include <limits>

// The text the grid shows of a value and the value it makes of the user's text. The
// separator rows need a locale with that decimal point: ctest runs this program a second
// time under de_DE.UTF-8 (tst_cellvalue_comma), and each run skips the other's rows.
class TestCellValue : public QObject {
    Q_OBJECT

private slots:
    void separatorIsTheLoadReports();
    void realsShowShortestAndReadBack_data();
    void realsShowShortestAndReadBack();
    void typedNumbers_data();
    void typedNumbers();
    void shownNumbers_data();
    void shownNumbers();
    void blobsShowTheirSize_data();
    void blobsShowTheirSize();
};

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The same double, bit for bit (NaN included; -0 is not 0).
bool SameDouble(double a, double b)
{
    // NaN compares unequal even to itself, so it needs its own branch; two NaNs count as the same
    // here whatever their payload bits.
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    // The operator == holds 0.0 and -0.0 equal. Comparing the bytes keeps the sign, without which
    // the "negative zero" row would prove nothing.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool LocaleHas(QChar separator)
{
    return QLocale::system().decimalPoint() == QString(separator);
}

// A macro and not a function, because QSKIP returns from the function it is expanded in: inside a
// helper it would leave only the helper, and the test would go on with the wrong locale.
#define SKIP_UNLESS_LOCALE_HAS(separator) \
    if (!LocaleHas(separator)) \
    QSKIP("needs a locale whose decimal point is this row's (see tst_cellvalue_comma)")

// What ValueForColumn made of the text, or "refused: <message>".
QVariant Typed(const QString &text, engines::CellType type)
{
    // Turns a refusal into an ordinary string value, so that typedNumbers can treat both outcomes
    // alike. Only EConvertError is caught; another exception leaves the test. No separator is
    // passed, which is why the calling tests first check the locale.
    try {
        return database::ValueForColumn(text, type, QStringLiteral("amount"));
    } catch (const EConvertError &e) {
        return QStringLiteral("refused: %1").arg(QString::fromUtf8(e.what()));
    }
}

} // namespace

void TestCellValue::separatorIsTheLoadReports()
{
    // The grid and 1.txt read the same source: a number the grid shows is the report's.
    QCOMPARE(database::DecimalSeparator(), LocaleDecimalSeparator());
    QCOMPARE(database::DisplayText(1.5, engines::CellType::Real, database::DecimalSeparator()),
             FloatToStr(1.5, LocaleDecimalSeparator()));
}

void TestCellValue::realsShowShortestAndReadBack_data()
{
    // The columns are filled by position: each row must stream its values in this order and with
    // exactly these types.
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("shown");
    // 2^53 has 16 digits before the decimal point and shows with an exponent, while the 15 digits
    // of 123456789012345 below stay plain. The rows 1e15, 0.0001 and 1e-5 mark the same switch at
    // both ends.
    QTest::newRow("2^53") << 9007199254740992.0 << "9.007199254740992e+15";
    QTest::newRow("largest") << std::numeric_limits<double>::max() << "1.7976931348623157e+308";
    QTest::newRow("smallest") << std::numeric_limits<double>::denorm_min() << "5e-324";
    // The float nearest to a third, widened to double, is not the double nearest to a third, so
    // its own digits must show and not 0.3333333333333333.
    QTest::newRow("a float's third") << double(1.0f / 3.0f) << "0.3333333432674408";
    QTest::newRow("0.1") << 0.1 << "0.1";
    // The sum is a different double from 0.3 and needs all 17 digits; rounding to 15 would show
    // 0.3 and read back as another value.
    QTest::newRow("0.1 + 0.2") << 0.1 + 0.2 << "0.30000000000000004";
    QTest::newRow("100000") << 100000.0 << "100000";
    QTest::newRow("15 digits, plain") << 123456789012345.0 << "123456789012345";
    QTest::newRow("1e15") << 1e15 << "1e+15";
    QTest::newRow("0.0001") << 0.0001 << "0.0001";
    QTest::newRow("1e-5") << 1e-5 << "1e-05";
    QTest::newRow("negative") << -2.5 << "-2.5";
    QTest::newRow("negative zero") << -0.0 << "-0";
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << "NaN";
    QTest::newRow("infinity") << kInf << "Infinity";
    QTest::newRow("minus infinity") << -kInf << "-Infinity";
}

// A double shows as the shortest text that reads back as the same double, and that text typed
// into a real column gives it back.
void TestCellValue::realsShowShortestAndReadBack()
{
    QFETCH(double, value);
    QFETCH(QString, shown);
    QCOMPARE(database::DisplayText(value), shown);
    // The separator is given explicitly, so these rows hold under every locale and need no skip.
    const QVariant typed = database::ValueForColumn(shown, engines::CellType::Real,
                                                    QStringLiteral("ratio"), u'.');
    QCOMPARE(typed.metaType(), QMetaType::fromType<double>());
    QVERIFY2(SameDouble(typed.toDouble(), value),
             qPrintable(QString::number(typed.toDouble(), 'g', 17)));
}

void TestCellValue::typedNumbers_data()
{
    using engines::CellType;
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("typed");
    // The variant's own type is part of the expectation: QVariant(3.75) demands a double,
    // QVariant("3.75") demands text.
    QTest::addColumn<QVariant>("taken"); // a text starting "refused" for EConvertError
    const QChar stop = u'.';
    const QChar comma = u',';
    const int real = int(CellType::Real);
    const int decimal = int(CellType::Decimal);
    const int integer = int(CellType::Integer);
    const int untyped = int(CellType::Null);
    // Text that is no number goes on for the engine to refuse, in real and untyped columns.
    QTest::newRow(". real") << stop << real << "3.75" << QVariant(3.75);
    QTest::newRow(". real, exponent") << stop << real << " 2.5E3 " << QVariant(2500.0);
    QTest::newRow(". real, comma is no group separator")
        << stop << real << "1,234" << QVariant("1,234");
    // A double ends near 1.8e308. The text is passed on unchanged instead of turning into
    // infinity.
    QTest::newRow(". real, beyond a double") << stop << real << "1e999" << QVariant("1e999");
    QTest::newRow(". real, infinity in lower case")
        << stop << real << "-infinity" << QVariant(-kInf);
    QTest::newRow(". integer, comma is no group separator")
        << stop << integer << "1,234" << QVariant("1,234");
    // A decimal stays text and keeps its trailing zero, which a trip through double would lose.
    QTest::newRow(". decimal") << stop << decimal << "-0.50" << QVariant("-0.50");
    QTest::newRow(". decimal, NaN") << stop << decimal << "nan" << QVariant("NaN");
    QTest::newRow(". decimal, infinity") << stop << decimal << "Infinity" << QVariant("Infinity");
    QTest::newRow(". decimal, minus infinity")
        << stop << decimal << "-INFINITY" << QVariant("-Infinity");
    QTest::newRow(". decimal, comma") << stop << decimal << "1,5" << QVariant("refused");
    QTest::newRow(". untyped, number text as typed")
        << stop << untyped << "3.75" << QVariant("3.75");
    QTest::newRow(", real") << comma << real << "3,75" << QVariant(3.75);
    // Under a comma locale a full stop alone still counts as the decimal point; only both
    // together, as in "1.234,5", make the text no number.
    QTest::newRow(", real, full stop") << comma << real << "3.75" << QVariant(3.75);
    QTest::newRow(", real, exponent") << comma << real << "2,5e-3" << QVariant(0.0025);
    QTest::newRow(", real, full stop as group separator")
        << comma << real << "1.234,5" << QVariant("1.234,5");
    QTest::newRow(", real, two commas") << comma << real << "1,2,3" << QVariant("1,2,3");
    QTest::newRow(", decimal") << comma << decimal << "3,75" << QVariant("3.75");
    QTest::newRow(", decimal, full stop") << comma << decimal << "-0.5" << QVariant("-0.5");
    QTest::newRow(", decimal, both") << comma << decimal << "1.234,5" << QVariant("refused");
    // Number text in an untyped column has its comma replaced but remains a string, while "3,75
    // kg" below keeps its comma.
    QTest::newRow(", untyped, number with the comma")
        << comma << untyped << "3,75" << QVariant("3.75");
    QTest::newRow(", untyped, other text") << comma << untyped << "3,75 kg" << QVariant("3,75 kg");
}

void TestCellValue::typedNumbers()
{
    QFETCH(QChar, separator);
    QFETCH(int, type);
    QFETCH(QString, typed);
    QFETCH(QVariant, taken);
    SKIP_UNLESS_LOCALE_HAS(separator);
    const QVariant value = Typed(typed, engines::CellType(type));
    // "refused" is only a marker in the table. The real text goes on with the message, which must
    // quote what the user typed.
    if (taken.toString() == u"refused") {
        QVERIFY2(value.toString().startsWith(QLatin1String("refused"))
                     && value.toString().contains(typed),
                 qPrintable(value.toString()));
        return;
    }
    QCOMPARE(value.metaType(), taken.metaType());
    if (taken.metaType() == QMetaType::fromType<double>())
        QVERIFY2(SameDouble(value.toDouble(), taken.toDouble()),
                 qPrintable(QString::number(value.toDouble(), 'g', 17)));
    else
        QCOMPARE(value, taken);
}

void TestCellValue::shownNumbers_data()
{
    using engines::CellType;
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("shown");
    const QChar stop = u'.';
    const QChar comma = u',';
    // Builds each case for both separators; a single run then skips the half that does not fit its
    // locale.
    for (QChar separator : {stop, comma}) {
        const QString s(separator);
        const char *name = separator == stop ? ". " : ", ";
        QTest::addRow("%sreal", name)
            << separator << int(CellType::Real) << QVariant(1.5) << "1" + s + "5";
        QTest::addRow("%sreal in an untyped column", name)
            << separator << int(CellType::Null) << QVariant(-0.25) << "-0" + s + "25";
        QTest::addRow("%sreal with exponent", name)
            << separator << int(CellType::Real) << QVariant(2.5e-7) << "2" + s + "5e-07";
        QTest::addRow("%sdecimal", name)
            << separator << int(CellType::Decimal) << QVariant("-12.340") << "-12" + s + "340";
        QTest::addRow("%sdecimal NaN", name)
            << separator << int(CellType::Decimal) << QVariant("NaN") << "NaN";
        QTest::addRow("%sinteger", name)
            << separator << int(CellType::Integer) << QVariant(qint64(1234567)) << "1234567";
        // Only text that is a number gets the separator: "v1.2" keeps its full stop under a comma
        // locale too.
        QTest::addRow("%stext in a decimal column", name)
            << separator << int(CellType::Decimal) << QVariant("v1.2") << "v1.2";
        QTest::addRow("%stext", name)
            << separator << int(CellType::Text) << QVariant("1.5") << "1.5";
    }
}

// Reals and decimals show the user's separator, and what shows reads back as the same value.
void TestCellValue::shownNumbers()
{
    QFETCH(QChar, separator);
    QFETCH(int, type);
    QFETCH(QVariant, value);
    QFETCH(QString, shown);
    SKIP_UNLESS_LOCALE_HAS(separator);
    QCOMPARE(database::DisplayText(value, engines::CellType(type), database::DecimalSeparator()),
             shown);
    QCOMPARE(database::ShownText(value, engines::CellType(type), database::DecimalSeparator()),
             shown);
    // Reads back only text that the separator has changed, such as "1,5" for 1.5. Untyped columns
    // are left out because "-0,25" would return as the string "-0.25" and not as the double that
    // was shown.
    if (shown != value.toString() && type != int(engines::CellType::Null))
        QCOMPARE(Typed(shown, engines::CellType(type)), value);
}

void TestCellValue::blobsShowTheirSize_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty") << 0 << "(BLOB, empty)";
    QTest::newRow("one byte") << 1 << "(BLOB, 1 byte)";
    QTest::newRow("5000 bytes") << 5000 << "(BLOB, 5000 bytes)";
}

void TestCellValue::blobsShowTheirSize()
{
    QFETCH(int, size);
    QFETCH(QString, shown);
    QCOMPARE(database::DisplayText(QByteArray(size, '\0')), shown);
}

QTEST_GUILESS_MAIN(TestCellValue)
#include "tst_cellvalue.moc"
