#include "core/exceptions.h"
#include "core/filename.h"
#include "core/systemerror.h"

#include <QtTest>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <system_error>

// What the system says, as a message shows it: its reasons in the user's language and
// character set, and file names whose bytes are not UTF-8.
class TestSystemText : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void reasonReadsInTheLocalesLanguage_data();
    void reasonReadsInTheLocalesLanguage();
    void libraryTextIsDecodedFromTheLocalesCharacterSet();
    void fileNameIsShownReadably_data();
    void fileNameIsShownReadably();

private:
    QByteArray locale_;
};

void TestSystemText::init()
{
    locale_ = std::setlocale(LC_ALL, nullptr);
    // LANGUAGE would choose the language of the reasons over the locale's.
    qunsetenv("LANGUAGE");
}

void TestSystemText::cleanup()
{
    std::setlocale(LC_ALL, locale_.constData());
}

void TestSystemText::reasonReadsInTheLocalesLanguage_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("reason");
    // The C library's own texts: glibc's translations, in the locale's character set.
    QTest::newRow("C, ENOENT") << QByteArray("C") << ENOENT
                               << QStringLiteral("No such file or directory");
    QTest::newRow("German UTF-8, EACCES")
        << QByteArray("de_DE.UTF-8") << EACCES << QStringLiteral("Keine Berechtigung");
    // Written in GB18030 ("\xc3\xbb\xd3\xd0..."), which is no UTF-8.
    QTest::newRow("Chinese GB18030, ENOENT")
        << QByteArray("zh_CN.GB18030") << ENOENT << QStringLiteral("没有那个文件或目录");
    QTest::newRow("Chinese GB18030, EACCES")
        << QByteArray("zh_CN.GB18030") << EACCES << QStringLiteral("权限不够");
}

void TestSystemText::reasonReadsInTheLocalesLanguage()
{
    QFETCH(QByteArray, locale);
    QFETCH(int, error);
    QFETCH(QString, reason);
    QVERIFY2(std::setlocale(LC_ALL, locale.constData()),
             qPrintable(QStringLiteral("the locale %1 is missing: scripts/install-locale.sh %1")
                            .arg(QString::fromLatin1(locale))));

    QCOMPARE(core::SystemErrorText(error), reason);
    // A failure the engine describes with nothing but its errno gets the same words.
    QCOMPARE(EOleException::ProviderMessage(QString(), error), reason);
    // The library's own exception for a system failure (a thread that could not start, ...).
    QCOMPARE(core::ExceptionText(
                 std::system_error(error, std::generic_category(), "starting the fetch")),
             QStringLiteral("starting the fetch: ") + reason);
    QCOMPARE(core::ExceptionText(std::system_error(std::make_error_code(std::errc(error)))),
             reason);
    // Unknown to the system: the engine's code is shown, not the library's "Unknown error".
    QCOMPARE(EOleException::ProviderMessage(QString(), 4000), QStringLiteral("OLE error 00000fa0"));
}

void TestSystemText::libraryTextIsDecodedFromTheLocalesCharacterSet()
{
    QVERIFY2(std::setlocale(LC_ALL, "zh_CN.GB18030"),
             "the locale zh_CN.GB18030 is missing: scripts/install-locale.sh zh_CN.GB18030");
    QCOMPARE(core::LocaleText("\xca\xfd\xbe\xdd: ok"), QStringLiteral("数据: ok"));
    // A byte that is no GB18030 (0xff) and a cut sequence at the end each give one U+FFFD.
    QCOMPARE(core::LocaleText("\xca\xfd\xff\xbe\xdd\xca"), QStringLiteral("数\ufffd据\ufffd"));
    QCOMPARE(core::LocaleText(nullptr), QString());
}

void TestSystemText::fileNameIsShownReadably_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ASCII") << QByteArray("/home/user/1.mdb") << QStringLiteral("/home/user/1.mdb");
    QTest::newRow("UTF-8") << QByteArray("/srv/数据/1.mdb") << QStringLiteral("/srv/数据/1.mdb");
    // 数据 in GB18030, as older Chinese systems name folders.
    QTest::newRow("GB18030") << QByteArray("/srv/\xca\xfd\xbe\xdd/1.mdb")
                             << QStringLiteral("/srv/\\xca\\xfd\\xbe\\xdd/1.mdb");
    QTest::newRow("UTF-8 beside other bytes")
        << QByteArray("\xca\xfd-数据-\xe6\x95") << QStringLiteral("\\xca\\xfd-数据-\\xe6\\x95");
    QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf"
                                                  "b")
                                    << QStringLiteral("a\\xc0\\xafb");
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QStringLiteral("\\xed\\xa0\\x80");
    QTest::newRow("above U+10FFFF")
        << QByteArray("\xf4\x90\x80\x80") << QStringLiteral("\\xf4\\x90\\x80\\x80");
    QTest::newRow("four bytes") << QByteArray("\xf0\x9f\x93\x81") << QStringLiteral("📁");
    QTest::newRow("control characters") << QByteArray("a\nb\x7f") << QStringLiteral("a\\x0ab\\x7f");
}

void TestSystemText::fileNameIsShownReadably()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    QCOMPARE(core::DisplayFileName(name), shown);
}

QTEST_GUILESS_MAIN(TestSystemText)
#include "tst_systemtext.moc"
