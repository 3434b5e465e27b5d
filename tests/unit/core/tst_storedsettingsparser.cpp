/*
 * Tests the stored settings parser alone, without building components or needing a GUI. A text
 * goes into core::ParseStoredSettings, and either the returned StoredObject tree or the EReadError
 * thrown in its place is examined. One test walks through a valid text by position, while the
 * data-driven ones cover malformed texts and the limit on nesting.
 */
#include "core/exceptions.h"
#include "core/storedsettingsparser.h"

#include <QtTest>

// The reader of stored settings: every kind of value, broken texts, and the nesting bound.
class TestStoredSettingsParser : public QObject {
    Q_OBJECT

private slots:
    void parserReadsEveryKindOfValue();
    void parserRejectsBrokenText_data();
    void parserRejectsBrokenText();
    void parserBoundsNesting_data();
    void parserBoundsNesting();
};

void TestStoredSettingsParser::parserReadsEveryKindOfValue()
{
    // In Caption the doubled quote stands for one quote, #21516 is the decimal code of 同 (U+540C),
    // and the plus signs join the pieces into "It's 同步".
    const StoredObject root = core::ParseStoredSettings(
        QStringLiteral("object Form1: TForm1\n"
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
    // Checked before the properties are indexed, so that p[0] to p[7] exist.
    QCOMPARE(root.properties.size(), size_t(8));
    using K = StoredValue::Kind;
    const auto &p = root.properties;
    QCOMPARE(p[0].name, QStringLiteral("Left"));
    QCOMPARE(p[0].value.kind, K::Integer);
    QCOMPARE(p[0].value.value, QVariant(-282));
    // 4294967296 is 2^32, one more than 32 unsigned bits can hold, so the value must be kept in 64
    // bits.
    QCOMPARE(p[1].value.value.toLongLong(), 4294967296LL);
    QCOMPARE(p[2].value.kind, K::String);
    QCOMPARE(p[2].value.value.toString(), QStringLiteral("It's 同步"));
    QCOMPARE(p[3].value.kind, K::Identifier);
    QCOMPARE(p[3].value.value.toString(), QStringLiteral("clBtnFace"));
    // A dotted name stays one string; the parser does not split it into an object and its
    // property.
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

void TestStoredSettingsParser::parserRejectsBrokenText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    QTest::newRow("missing end") << "object A: TA\n  X = 1\n"
                                 << "line 3";
    QTest::newRow("unterminated string") << "object A: TA\n  X = 'abc\nend"
                                         << "line 2";
    QTest::newRow("missing value") << "object A: TA\n  X =\nend"
                                   << "line 3";
    QTest::newRow("text after the root") << "object A: TA\nend\nend"
                                         << "line 3";
    QTest::newRow("no class") << "object A\nend"
                              << "line 2";
}

void TestStoredSettingsParser::parserRejectsBrokenText()
{
    QFETCH(QString, text);
    QFETCH(QString, line);
    try {
        core::ParseStoredSettings(text);
        QFAIL("no EReadError");
    } catch (const EReadError &e) {
        // Only the line is compared, so the wording of the reason may change freely.
        QVERIFY2(e.Message().contains(line), qPrintable(e.Message()));
    }
}

// The depth counts the root. The last two rows expect the same message, because reading must stop
// at the first object that is too deep, however many follow.
void TestStoredSettingsParser::parserBoundsNesting_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<QString>("error"); // empty: read
    QTest::newRow("64 deep") << 64 << QString();
    QTest::newRow("65 deep") << 65 << "line 65: objects nested more than 64 deep";
    QTest::newRow("200,000 deep") << 200'000 << "line 65: objects nested more than 64 deep";
}

void TestStoredSettingsParser::parserBoundsNesting()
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
        // Starts at 1 for the root. Following the first child is enough, as each object here holds
        // at most one.
        int levels = 1;
        while (!deepest->children.empty()) {
            deepest = &deepest->children.front();
            ++levels;
        }
        QCOMPARE(levels, depth);
        QCOMPARE(deepest->line, depth);
    } catch (const EReadError &e) {
        QVERIFY2(!error.isEmpty(), qPrintable(e.Message()));
        // The whole message is compared here, including the prefix that the rows leave out.
        QCOMPARE(e.Message(), QStringLiteral("Stored settings, ") + error);
    }
}

QTEST_GUILESS_MAIN(TestStoredSettingsParser)
#include "tst_storedsettingsparser.moc"
