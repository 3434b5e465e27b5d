#include "engines/connectionstring.h"

#include "core/exceptions.h"

#include <QTest>

using engines::ConnectionString;

namespace {

// The pairs as "key=value" lines, in order, for comparing whole results at once.
QStringList Lines(const ConnectionString &cs)
{
    QStringList lines;
    for (const auto &[key, value] : cs.Pairs())
        lines << key + u'=' + value;
    return lines;
}

} // namespace

class TestConnectionString : public QObject {
    Q_OBJECT

private slots:
    void parsesGoodStrings_data();
    void parsesGoodStrings();
    void keysIgnoreCase();
    void rejectsMalformedStrings_data();
    void rejectsMalformedStrings();
    void dropsSecrets();
};

void TestConnectionString::parsesGoodStrings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pairs");

    QTest::newRow("stored setting")
        << QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=1.mdb;Persist Security Info=False")
        << QStringList{u"Provider=Microsoft.Jet.OLEDB.4.0"_qs, u"Data Source=1.mdb"_qs, u"Persist Security Info=False"_qs};
    QTest::newRow("empty") << QString() << QStringList{};
    QTest::newRow("only separators and blanks") << QStringLiteral(" ; ;; ") << QStringList{};
    QTest::newRow("blanks around keys and values")
        << QStringLiteral("  Provider = x ;\tData Source =  my file.db  ;")
        << QStringList{u"Provider=x"_qs, u"Data Source=my file.db"_qs};
    QTest::newRow("empty pairs and trailing separator")
        << QStringLiteral(";;a=1;;b=2;") << QStringList{u"a=1"_qs, u"b=2"_qs};
    QTest::newRow("empty value") << QStringLiteral("a=;b= ") << QStringList{u"a="_qs, u"b="_qs};
    QTest::newRow("double-quoted with separator and blanks")
        << QStringLiteral("Data Source=\" a;b \";x=1") << QStringList{u"Data Source= a;b "_qs, u"x=1"_qs};
    QTest::newRow("single-quoted, quote doubled inside")
        << QStringLiteral("Password='it''s';x=1") << QStringList{u"Password=it's"_qs, u"x=1"_qs};
    QTest::newRow("double quote doubled inside")
        << QStringLiteral("a=\"say \"\"hi\"\"\"") << QStringList{u"a=say \"hi\""_qs};
    QTest::newRow("other quote inside quotes")
        << QStringLiteral("a=\"it's\";b='\"'") << QStringList{u"a=it's"_qs, u"b=\""_qs};
    QTest::newRow("blanks after the closing quote") << QStringLiteral("a='x'  ;b=2")
                                                   << QStringList{u"a=x"_qs, u"b=2"_qs};
    QTest::newRow("quote inside an unquoted value") << QStringLiteral("a=it's") << QStringList{u"a=it's"_qs};
    QTest::newRow("equals sign inside a value")
        << QStringLiteral("Data Source=host=db port=5432") << QStringList{u"Data Source=host=db port=5432"_qs};
    QTest::newRow("unicode") << QStringLiteral("Data Source=数据库.mdb") << QStringList{u"Data Source=数据库.mdb"_qs};
    QTest::newRow("repeated key: the last wins")
        << QStringLiteral("Data Source=a.db;DATA SOURCE=b.db") << QStringList{u"Data Source=b.db"_qs};
}

void TestConnectionString::parsesGoodStrings()
{
    QFETCH(QString, text);
    QFETCH(QStringList, pairs);
    QCOMPARE(Lines(ConnectionString::Parse(text)), pairs);
}

void TestConnectionString::keysIgnoreCase()
{
    const ConnectionString cs = ConnectionString::Parse(u"PROVIDER=x;data source=1.mdb"_qs);
    QCOMPARE(cs.Value(u"Provider"), u"x"_qs);
    QCOMPARE(cs.Value(u"Data Source"), u"1.mdb"_qs);
    QVERIFY(cs.Contains(u"DATA SOURCE"));
    QVERIFY(!cs.Contains(u"Password"));
    QCOMPARE(cs.Value(u"Password"), QString());
}

void TestConnectionString::rejectsMalformedStrings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");

    QTest::newRow("key without equals sign") << QStringLiteral("Provider") << 1;
    QTest::newRow("second pair without equals sign") << QStringLiteral("a=1; b") << 6;
    QTest::newRow("missing key") << QStringLiteral("a=1;=2") << 5;
    QTest::newRow("unterminated double quote") << QStringLiteral("a=1;b=\"abc") << 7;
    QTest::newRow("unterminated single quote") << QStringLiteral("b='it''s") << 3;
    QTest::newRow("text after closing quote") << QStringLiteral("a='x' y;b=1") << 7;
    QTest::newRow("position counts characters, not units") << QStringLiteral("a=😀😀;b") << 6;
}

void TestConnectionString::rejectsMalformedStrings()
{
    QFETCH(QString, text);
    QFETCH(int, position);
    try {
        ConnectionString::Parse(text);
        QFAIL("a malformed string was accepted");
    } catch (const EDatabaseError &e) {
        QVERIFY2(e.Message().contains(QStringLiteral("character %1:").arg(position)), qPrintable(e.Message()));
    }
}

void TestConnectionString::dropsSecrets()
{
    ConnectionString cs = ConnectionString::Parse(u"User ID=me;Password='s3cr;et';PWD=other;Data Source=x"_qs);
    QVERIFY(!cs.PersistSecurityInfo());
    cs.DropSecrets();
    QCOMPARE(Lines(cs), (QStringList{u"User ID=me"_qs, u"Data Source=x"_qs}));

    QVERIFY(ConnectionString::Parse(u"Persist Security Info=true"_qs).PersistSecurityInfo());
    QVERIFY(!ConnectionString::Parse(u"Persist Security Info=False"_qs).PersistSecurityInfo());
}

QTEST_GUILESS_MAIN(TestConnectionString)
#include "tst_connectionstring.moc"
