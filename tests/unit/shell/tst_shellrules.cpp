#include "shell/application.h"
#include "core/exceptions.h"
#include "shell/lastresort.h"
#include "core/storedsettingsparser.h"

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
    void parserReadsEveryKindOfValue();
    void parserRejectsBrokenText_data();
    void parserRejectsBrokenText();
    void parserBoundsNesting_data();
    void parserBoundsNesting();
};

void TestShellRules::title_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("upper-case extension") << "C:/Programs/LoadTest.EXE" << "Loadtest";
    QTest::newRow("no extension") << "/work/main/build/loadtimer" << "loadtimer";
    QTest::newRow("cut at the first dot") << "/opt/my.prog.name" << "my";
    QTest::newRow("first character keeps its case") << "/bin/xYZ" << "xyz";
    QTest::newRow("folder with dots") << "/a.b/C.d/PROG" << "Prog";
    QTest::newRow("one character") << "/bin/Q.exe" << "Q";
    QTest::newRow("Chinese name") << "/tmp/計時器.bin" << "計時器";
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
    QTest::newRow("letter") << "File not found" << "File not found.";
    QTest::newRow("digit") << "Error 42" << "Error 42.";
    QTest::newRow("Chinese character") << "找不到文件" << "找不到文件.";
    QTest::newRow("full stop") << "Done." << "Done.";
    QTest::newRow("closing parenthesis") << "Failed (disk)" << "Failed (disk)";
    QTest::newRow("exclamation mark") << "Stop!" << "Stop!";
    QTest::newRow("blank") << "Trailing " << "Trailing ";
    QTest::newRow("control character") << "Line\n" << "Line\n";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("slash is above the full stop") << "a/b/" << "a/b/.";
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
    const int failure = static_cast<int>(0x80004005);
    QTest::newRow("untouched") << "Table1 not found" << failure << "Table1 not found";
    QTest::newRow("trailing full stop") << "Table1 not found." << failure << "Table1 not found";
    QTest::newRow("blanks, controls and dots") << QStringLiteral("no such table: Table1.. \r\n\t")
                                               << failure << "no such table: Table1";
    QTest::newRow("NUL at the end") << QStringLiteral("disk full") + QChar(0) << failure << "disk full";
    QTest::newRow("inner dots stay") << "a.b. c" << failure << "a.b. c";
    QTest::newRow("only dots, no system text") << "..." << failure << "OLE error 80004005";
    QTest::newRow("empty, code 0x8000ffff") << "" << static_cast<int>(0x8000ffff)
                                            << "OLE error 8000ffff";
    QTest::newRow("empty, system code") << " . " << 2 << QString::fromLocal8Bit(std::strerror(2));
}

void TestShellRules::providerMessage()
{
    QFETCH(QString, description);
    QFETCH(int, code);
    QFETCH(QString, message);
    const EOleException error(description, code);
    QCOMPARE(error.Message(), message);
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
    QTest::newRow("last wins") << QStringList{"loadtimer", "-iconic", "-maximized"} << int(R::Maximized);
    QTest::newRow("others ignored") << QStringList{"loadtimer", "--iconic", "x"} << int(R::Normal);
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
    const auto text = [](std::exception_ptr e) {
        return shell::LastResortText(e, QStringLiteral("/opt/loadtimer"), 0x4a1b2c);
    };
    QCOMPARE(text(std::make_exception_ptr(EReadError(QStringLiteral("Class TFoo not found")))),
             QStringLiteral("Exception EReadError in module /opt/loadtimer at 00000000004a1b2c.\n\n"
                            "Class TFoo not found"));
    const QString foreign = text(std::make_exception_ptr(std::runtime_error("bad thing")));
    QVERIFY2(foreign.startsWith(u"Exception std::runtime_error in module"), qPrintable(foreign));
    QVERIFY(foreign.endsWith(u"bad thing"));
    QCOMPARE(shell::ExceptionClassName(std::make_exception_ptr(42)), QStringLiteral("int"));
}

void TestShellRules::parserReadsEveryKindOfValue()
{
    const StoredObject root = core::ParseStoredSettings(QStringLiteral(
        "object Form1: TForm1\n"
        "  Left = -282\n"
        "  Big = 4294967296\n"
        "  Caption = 'It''s ' + #21516 + '步'\n"
        "  Color = clBtnFace\n"
        "  Font.Style = [fsBold, fsItalic]\n"
        "  Empty = []\n"
        "  Visible = true\n"
        "  Parameters = <>\n"
        "  object Button1: TButton\n"
        "    OnClick = Button1Click\n"
        "  end\n"
        "  object Label1: TLabel\n"
        "  end\n"
        "end\n"));
    QCOMPARE(root.name, QStringLiteral("Form1"));
    QCOMPARE(root.className, QStringLiteral("TForm1"));
    QCOMPARE(root.properties.size(), size_t(8));
    using K = StoredValue::Kind;
    const auto &p = root.properties;
    QCOMPARE(p[0].name, QStringLiteral("Left"));
    QCOMPARE(p[0].value.kind, K::Integer);
    QCOMPARE(p[0].value.value, QVariant(-282));
    QCOMPARE(p[1].value.value.toLongLong(), 4294967296LL);
    QCOMPARE(p[2].value.kind, K::String);
    QCOMPARE(p[2].value.value.toString(), QStringLiteral("It's 同步"));
    QCOMPARE(p[3].value.kind, K::Identifier);
    QCOMPARE(p[3].value.value.toString(), QStringLiteral("clBtnFace"));
    QCOMPARE(p[4].name, QStringLiteral("Font.Style"));
    QCOMPARE(p[4].value.kind, K::Set);
    QCOMPARE(p[4].value.value.toStringList(), (QStringList{"fsBold", "fsItalic"}));
    QCOMPARE(p[5].value.value.toStringList(), QStringList());
    QCOMPARE(p[6].value.kind, K::Boolean);
    QCOMPARE(p[6].value.value, QVariant(true));
    QCOMPARE(p[7].value.kind, K::Collection);
    QCOMPARE(root.children.size(), size_t(2));
    QCOMPARE(root.children[0].name, QStringLiteral("Button1"));
    QCOMPARE(root.children[0].properties[0].value.value.toString(), QStringLiteral("Button1Click"));
    QCOMPARE(root.children[1].className, QStringLiteral("TLabel"));
}

void TestShellRules::parserRejectsBrokenText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    QTest::newRow("missing end") << "object A: TA\n  X = 1\n" << "line 3";
    QTest::newRow("unterminated string") << "object A: TA\n  X = 'abc\nend" << "line 2";
    QTest::newRow("missing value") << "object A: TA\n  X =\nend" << "line 3";
    QTest::newRow("text after the root") << "object A: TA\nend\nend" << "line 3";
    QTest::newRow("no class") << "object A\nend" << "line 2";
}

void TestShellRules::parserRejectsBrokenText()
{
    QFETCH(QString, text);
    QFETCH(QString, line);
    try {
        core::ParseStoredSettings(text);
        QFAIL("no EReadError");
    } catch (const EReadError &e) {
        QVERIFY2(e.Message().contains(line), qPrintable(e.Message()));
    }
}

void TestShellRules::parserBoundsNesting_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<QString>("error"); // empty: read
    QTest::newRow("64 deep") << 64 << QString();
    QTest::newRow("65 deep") << 65 << "line 65: objects nested more than 64 deep";
    QTest::newRow("200,000 deep") << 200'000 << "line 65: objects nested more than 64 deep";
}

void TestShellRules::parserBoundsNesting()
{
    QFETCH(int, depth);
    QFETCH(QString, error);
    QString text;
    for (int i = 0; i < depth; ++i)
        text += QStringLiteral("object O%1: TPanel\n").arg(i);
    for (int i = 0; i < depth; ++i)
        text += QStringLiteral("end\n");
    try {
        const StoredObject root = core::ParseStoredSettings(text);
        QVERIFY2(error.isEmpty(), "no EReadError");
        const StoredObject *deepest = &root;
        int levels = 1;
        while (!deepest->children.empty()) {
            deepest = &deepest->children.front();
            ++levels;
        }
        QCOMPARE(levels, depth);
        QCOMPARE(deepest->line, depth);
    } catch (const EReadError &e) {
        QVERIFY2(!error.isEmpty(), qPrintable(e.Message()));
        QCOMPARE(e.Message(), QStringLiteral("Stored settings, ") + error);
    }
}

QTEST_GUILESS_MAIN(TestShellRules)
#include "tst_shellrules.moc"
