/*
 * Fixed inputs are put through the rules for the program title, the closing full stop, provider
 * messages, start options and the last-resort text. Nearly all are tables: a _data function fills
 * the rows and the function of the same name runs once for each. The rules are called as static or
 * free functions, or through a plain exception object, so no TApplication is made and the main
 * without a GUI is enough.
 */
#include "shell/application.h"
#include "core/exceptions.h"
#include "shell/lastresort.h"

#include <QtTest>

#include <stdexcept>

class TestShellRules : public QObject {
    Q_OBJECT

private slots:
    void title_data();
    void title();
    void fullStop_data();
    void fullStop();
    void providerMessage_data();
    void providerMessage();
    void startRequest_data();
    void startRequest();
    void lastResortNamesClassModuleAddressAndMessage();
};

void TestShellRules::title_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    // The folder goes first, then everything from the first dot, then all but the first character
    // is lowered: "LoadTest.EXE" becomes "LoadTest", then "Loadtest".
    QTest::newRow("upper-case extension") << "C:/Programs/LoadTest.EXE"
                                          << "Loadtest";
    QTest::newRow("no extension") << "/work/main/build/loadtimer"
                                  << "loadtimer";
    QTest::newRow("cut at the first dot") << "/opt/my.prog.name"
                                          << "my";
    QTest::newRow("first character keeps its case") << "/bin/xYZ"
                                                    << "xyz";
    // The dots in "/a.b/C.d/" must not count. Cutting at the first dot before removing the folder
    // would leave "/a".
    QTest::newRow("folder with dots") << "/a.b/C.d/PROG"
                                      << "Prog";
    QTest::newRow("one character") << "/bin/Q.exe"
                                   << "Q";
    QTest::newRow("Chinese name") << "/tmp/計時器.bin"
                                  << "計時器";
}

void TestShellRules::title()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(TApplication::TitleFromProgramPath(path), title);
}

void TestShellRules::fullStop_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // The last character decides. In these rows a stop is added when its code lies above that of
    // the full stop (0x2E), unless it is a Chinese closing mark. So "2" (0x32) gets one, while ")"
    // (0x29), "!" (0x21), a blank and a line feed do not.
    QTest::newRow("letter") << "File not found"
                            << "File not found.";
    QTest::newRow("digit") << "Error 42"
                           << "Error 42.";
    QTest::newRow("Chinese character") << "找不到文件"
                                       << "找不到文件.";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("Chinese full stop") << "无法打开 1.mdb。"
                                       << "无法打开 1.mdb。";
    QTest::newRow("Chinese question mark") << "删除记录吗？"
                                           << "删除记录吗？";
    QTest::newRow("Chinese exclamation mark") << "停止！"
                                              << "停止！";
    QTest::newRow("closing parenthesis") << "Failed (disk)"
                                         << "Failed (disk)";
    QTest::newRow("exclamation mark") << "Stop!"
                                      << "Stop!";
    QTest::newRow("blank") << "Trailing "
                           << "Trailing ";
    QTest::newRow("control character") << "Line\n"
                                       << "Line\n";
    // An empty message has no last character to look at and must stay empty.
    QTest::newRow("empty") << ""
                           << "";
    // The slash is 0x2F, just one above the full stop, so this row pins the exact border of the
    // comparison.
    QTest::newRow("slash is above the full stop") << "a/b/"
                                                  << "a/b/.";
}

void TestShellRules::fullStop()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(TApplication::MessageWithFullStop(message), shown);
}

void TestShellRules::providerMessage_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // The literal does not fit a positive int, so the code is negative here. The expected text
    // "OLE error 80004005" needs it printed as unsigned hexadecimal.
    const int failure = static_cast<int>(0x80004005);
    QTest::newRow("untouched") << "Table1 not found" << failure << "Table1 not found";
    QTest::newRow("trailing full stop") << "Table1 not found." << failure << "Table1 not found";
    // Dots, blanks and control characters are removed from the end in whatever order they are
    // mixed, not just one kind after another.
    QTest::newRow("blanks, controls and dots")
        << QStringLiteral("no such table: Table1.. \r\n\t") << failure << "no such table: Table1";
    // A QString can hold a NUL as an ordinary character, so it has to be trimmed like the other
    // control characters.
    QTest::newRow("NUL at the end")
        << QStringLiteral("disk full") + QChar(0) << failure << "disk full";
    QTest::newRow("inner dots stay") << "a.b. c" << failure << "a.b. c";
    // Trimming leaves nothing, so the text is made from the code. This code has no system text,
    // hence the hexadecimal form.
    QTest::newRow("only dots, no system text") << "..." << failure << "OLE error 80004005";
    QTest::newRow("empty, code 0x8000ffff")
        << "" << static_cast<int>(0x8000ffff) << "OLE error 8000ffff";
    // " . " also trims to nothing, but 2 is a system error number. The expected text is asked from
    // the C library at run time, since it depends on the system and locale.
    QTest::newRow("empty, system code") << " . " << 2 << QString::fromLocal8Bit(std::strerror(2));
}

void TestShellRules::providerMessage()
{
    QFETCH(QString, description);
    QFETCH(int, code);
    QFETCH(QString, message);
    const EOleException error(description, code);
    QCOMPARE(error.Message(), message);
    // Only the text is tidied; the code must come back unchanged, negative ones included.
    QCOMPARE(error.ErrorCode(), code);
}

void TestShellRules::startRequest_data()
{
    using R = TApplication::StartRequest;
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("request");
    QTest::newRow("none") << QStringList{"loadtimer"} << int(R::Normal);
    QTest::newRow("maximized") << QStringList{"loadtimer", "-maximized"} << int(R::Maximized);
    QTest::newRow("iconic") << QStringList{"loadtimer", "-iconic"} << int(R::Minimized);
    // Both options are valid, so a later one replaces an earlier one instead of being ignored.
    QTest::newRow("last wins") << QStringList{"loadtimer", "-iconic", "-maximized"}
                               << int(R::Maximized);
    // An option must match as a whole: the second dash makes "--iconic" an unknown argument.
    QTest::newRow("others ignored") << QStringList{"loadtimer", "--iconic", "x"} << int(R::Normal);
    // The first element is the program's name and is skipped even when it reads like an option.
    QTest::newRow("program name is not an option") << QStringList{"-iconic"} << int(R::Normal);
}

void TestShellRules::startRequest()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, request);
    QCOMPARE(int(TApplication::StartRequestFromArguments(arguments)), request);
}

void TestShellRules::lastResortNamesClassModuleAddressAndMessage()
{
    // Module and address are fixed, so the cases differ in the exception alone. The address is
    // padded to 16 hexadecimal digits: 0x4a1b2c gives 00000000004a1b2c.
    const auto text = [](std::exception_ptr e) {
        return shell::LastResortText(e, QStringLiteral("/opt/loadtimer"), 0x4a1b2c);
    };
    QCOMPARE(text(std::make_exception_ptr(EReadError(QStringLiteral("Class TFoo not found")))),
             QStringLiteral("Exception EReadError in module /opt/loadtimer at 00000000004a1b2c.\n\n"
                            "Class TFoo not found"));
    // A class from the standard library must appear under its readable name, not the mangled one
    // that typeid gives with GCC.
    const QString foreign = text(std::make_exception_ptr(std::runtime_error("bad thing")));
    QVERIFY2(foreign.startsWith(u"Exception std::runtime_error in module"), qPrintable(foreign));
    QVERIFY(foreign.endsWith(u"bad thing"));
    // A thrown value need not be an object of a class: even an int must get a name.
    QCOMPARE(shell::ExceptionClassName(std::make_exception_ptr(42)), QStringLiteral("int"));
}

QTEST_GUILESS_MAIN(TestShellRules)
#include "tst_shellrules.moc"
