#include "engines/connectionstring.h"
#include "engines/engine.h"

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
    void writesBackWhatItParsed_data();
    void writesBackWhatItParsed();
    void readsWithoutSecretsOnceConnected_data();
    void readsWithoutSecretsOnceConnected();
};

void TestConnectionString::parsesGoodStrings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pairs");

    QTest::newRow("stored setting")
        << QStringLiteral(
               "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=1.mdb;Persist Security Info=False")
        << QStringList{u"Provider=Microsoft.Jet.OLEDB.4.0"_qs, u"Data Source=1.mdb"_qs,
                       u"Persist Security Info=False"_qs};
    QTest::newRow("empty") << QString() << QStringList{};
    QTest::newRow("only separators and blanks") << QStringLiteral(" ; ;; ") << QStringList{};
    QTest::newRow("blanks around keys and values")
        << QStringLiteral("  Provider = x ;\tData Source =  my file.db  ;")
        << QStringList{u"Provider=x"_qs, u"Data Source=my file.db"_qs};
    QTest::newRow("empty pairs and trailing separator")
        << QStringLiteral(";;a=1;;b=2;") << QStringList{u"a=1"_qs, u"b=2"_qs};
    QTest::newRow("empty value") << QStringLiteral("a=;b= ") << QStringList{u"a="_qs, u"b="_qs};
    QTest::newRow("double-quoted with separator and blanks")
        << QStringLiteral("Data Source=\" a;b \";x=1")
        << QStringList{u"Data Source= a;b "_qs, u"x=1"_qs};
    QTest::newRow("single-quoted, quote doubled inside")
        << QStringLiteral("Password='it''s';x=1") << QStringList{u"Password=it's"_qs, u"x=1"_qs};
    QTest::newRow("double quote doubled inside")
        << QStringLiteral("a=\"say \"\"hi\"\"\"") << QStringList{u"a=say \"hi\""_qs};
    QTest::newRow("other quote inside quotes")
        << QStringLiteral("a=\"it's\";b='\"'") << QStringList{u"a=it's"_qs, u"b=\""_qs};
    QTest::newRow("blanks after the closing quote")
        << QStringLiteral("a='x'  ;b=2") << QStringList{u"a=x"_qs, u"b=2"_qs};
    QTest::newRow("quote inside an unquoted value")
        << QStringLiteral("a=it's") << QStringList{u"a=it's"_qs};
    QTest::newRow("equals sign inside a value") << QStringLiteral("Data Source=host=db port=5432")
                                                << QStringList{u"Data Source=host=db port=5432"_qs};
    QTest::newRow("unicode") << QStringLiteral("Data Source=数据库.mdb")
                             << QStringList{u"Data Source=数据库.mdb"_qs};
    // ODBC's braces, which its drivers' names and values with ";" are written in.
    QTest::newRow("braced, separator and blanks kept")
        << QStringLiteral("Driver={MariaDB Unicode};PWD={ a;b=c };x=1")
        << QStringList{u"Driver=MariaDB Unicode"_qs, u"PWD= a;b=c "_qs, u"x=1"_qs};
    QTest::newRow("braced, closing brace doubled inside")
        << QStringLiteral("PWD={x}}y{z}  ;b=2") << QStringList{u"PWD=x}y{z"_qs, u"b=2"_qs};
    QTest::newRow("brace inside an unbraced value")
        << QStringLiteral("a=x{y}") << QStringList{u"a=x{y}"_qs};
    QTest::newRow("repeated key: the last wins")
        << QStringLiteral("Data Source=a.db;DATA SOURCE=b.db")
        << QStringList{u"Data Source=b.db"_qs};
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
    QTest::newRow("unterminated brace") << QStringLiteral("a=1;PWD={x}};b=2") << 9;
    QTest::newRow("text after closing brace") << QStringLiteral("a={x}y") << 6;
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
        QVERIFY2(e.Message().contains(QStringLiteral("character %1:").arg(position)),
                 qPrintable(e.Message()));
    }
}

void TestConnectionString::dropsSecrets()
{
    ConnectionString cs = ConnectionString::Parse(
        u"User ID=me;Password='s3cr;et';PWD=other;Data Source=x"_qs);
    QVERIFY(!cs.PersistSecurityInfo());
    cs.DropSecrets();
    QCOMPARE(Lines(cs), (QStringList{u"User ID=me"_qs, u"Data Source=x"_qs}));

    QVERIFY(ConnectionString::Parse(u"Persist Security Info=true"_qs).PersistSecurityInfo());
    QVERIFY(!ConnectionString::Parse(u"Persist Security Info=False"_qs).PersistSecurityInfo());
}

void TestConnectionString::writesBackWhatItParsed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << u"Provider=x;Data Source=1.mdb"_qs
                           << u"Provider=x;Data Source=1.mdb"_qs;
    QTest::newRow("blanks and empty pairs dropped") << u" a = 1 ;; b= ;"_qs << u"a=1;b="_qs;
    QTest::newRow("separator inside") << u"Data Source=\"a;b\""_qs << u"Data Source='a;b'"_qs;
    QTest::newRow("blanks at the ends") << u"a=' x '"_qs << u"a=' x '"_qs;
    QTest::newRow("quote first, quote inside")
        << u"a=\"'it''s'\";b=it's"_qs << u"a='''it''''s''';b=it's"_qs;
    QTest::newRow("double quote first") << u"a='\"x'"_qs << u"a='\"x'"_qs;
    QTest::newRow("brace first") << u"a='{x}';b={y;z}"_qs << u"a='{x}';b='y;z'"_qs;
}

// Whatever it writes parses back to the same pairs.
void TestConnectionString::writesBackWhatItParsed()
{
    QFETCH(QString, text);
    QFETCH(QString, written);
    const ConnectionString cs = ConnectionString::Parse(text);
    QCOMPARE(cs.ToString(), written);
    QCOMPARE(Lines(ConnectionString::Parse(cs.ToString())), Lines(cs));
}

void TestConnectionString::readsWithoutSecretsOnceConnected_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("kept");
    const QString jet = u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=1.mdb"_qs;
    QTest::newRow("nothing to drop: the text as it was")
        << u" Provider = x ;Data Source=1.mdb;"_qs << u" Provider = x ;Data Source=1.mdb;"_qs;
    QTest::newRow("password") << jet + u";Password='s3;cr''et'"_qs << jet;
    QTest::newRow("both spellings, any case") << u"PWD=a;"_qs + jet + u";password=b"_qs << jet;
    QTest::newRow("persisted: kept") << jet + u";Persist Security Info=True;Password=s3cret"_qs
                                     << jet + u";Persist Security Info=True;Password=s3cret"_qs;
    QTest::newRow("not persisted") << jet + u";Persist Security Info=False;Password=s3cret"_qs
                                   << jet + u";Persist Security Info=False"_qs;
    QTest::newRow("libpq password inside the Data Source")
        << u"Provider=PostgreSQL;Data Source='host=/run/db password=s3cret dbname=sales';User ID=me"_qs
        << u"Provider=PostgreSQL;Data Source=dbname=sales host=/run/db;User ID=me"_qs;
    QTest::newRow("libpq sslpassword, a value with a blank")
        << u"Provider=PostgreSQL;Data Source=\"host=db sslkey='/my keys/k' sslpassword=s3cret\""_qs
        << u"Provider=PostgreSQL;Data Source=host=db sslkey='/my keys/k'"_qs;
    QTest::newRow("password in a URI")
        << u"Provider=PostgreSQL;Data Source=postgresql://me:s3cret@dbhost:5433/sales"_qs
        << u"Provider=PostgreSQL;Data Source=user=me dbname=sales host=dbhost port=5433"_qs;
    QTest::newRow("URI without one: as it was")
        << u"Provider=PostgreSQL;Data Source=postgresql://me@dbhost/sales"_qs
        << u"Provider=PostgreSQL;Data Source=postgresql://me@dbhost/sales"_qs;
    QTest::newRow("ODBC's braced password, the driver braced")
        << u"Provider=MSDASQL;Driver={MariaDB};UID=me;PWD={s3;cr}}et}"_qs
        << u"Provider=MSDASQL;Driver=MariaDB;UID=me"_qs;
    QTest::newRow("a file's Data Source is not read as libpq's")
        << u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=password=x.mdb"_qs
        << u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=password=x.mdb"_qs;
}

void TestConnectionString::readsWithoutSecretsOnceConnected()
{
    QFETCH(QString, text);
    QFETCH(QString, kept);
    QCOMPARE(engines::ConnectionStringWithoutSecrets(text), kept);
}

QTEST_GUILESS_MAIN(TestConnectionString)
#include "tst_connectionstring.moc"
