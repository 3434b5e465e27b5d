/*
 * Runs lupdate on a private copy of one .ts file for each data row, then streams through the XML
 * it leaves and gathers the faulty messages into a single failure text. The steps depend on each
 * other: the copy must be writable before lupdate starts, and it is parsed only after lupdate has
 * ended normally with code 0, since otherwise the old content would be judged. The file in the
 * source tree is only read, as lupdate gets the copy's path after -ts.
 */
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

// The translation files against the texts of src/: lupdate reads the sources into a scratch copy
// of each .ts, as `update_translations` would, and every text must come out translated, none new
// (unfinished) and none gone from the sources (vanished, obsolete). Paths from the build:
// LOADTIMER_LUPDATE, LOADTIMER_TS_FILES (separated by "|"), LOADTIMER_TRANSLATED_SOURCES (a list
// file for lupdate, one source a line) and LOADTIMER_LUPDATE_OPTIONS (separated by "|").
class TestTranslationFile : public QObject {
    Q_OBJECT

private slots:
    void everyTextIsTranslated_data();
    void everyTextIsTranslated();
};

void TestTranslationFile::everyTextIsTranslated_data()
{
    QTest::addColumn<QString>("tsFile");
    // The row is named by the bare file name but carries the full path. Empty parts are skipped,
    // so a trailing "|" adds no row without a file.
    for (const QString &file : QStringLiteral(LOADTIMER_TS_FILES).split(u'|', Qt::SkipEmptyParts))
        QTest::newRow(qPrintable(QFileInfo(file).fileName())) << file;
}

void TestTranslationFile::everyTextIsTranslated()
{
    QFETCH(QString, tsFile);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString scratch = dir.filePath(QFileInfo(tsFile).fileName());
    QVERIFY(QFile::copy(tsFile, scratch));
    // QFile::copy takes over the permissions of the original, so the copy of a read-only file
    // would be one that lupdate cannot update.
    QVERIFY(QFile::setPermissions(scratch, QFile::ReadOwner | QFile::WriteOwner));

    QProcess lupdate;
    QStringList arguments{QStringLiteral("@") + QStringLiteral(LOADTIMER_TRANSLATED_SOURCES)};
    arguments << QStringLiteral(LOADTIMER_LUPDATE_OPTIONS).split(u'|', Qt::SkipEmptyParts);
    arguments << QStringLiteral("-ts") << scratch;
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    lupdate.start(QStringLiteral(LOADTIMER_LUPDATE), arguments);
    QVERIFY2(lupdate.waitForFinished(120000), qPrintable(lupdate.errorString()));
    // An exit code means something only after a normal exit, so both are required; the merged
    // channels put lupdate's error output into the failure text.
    QVERIFY2(lupdate.exitStatus() == QProcess::NormalExit && lupdate.exitCode() == 0,
             lupdate.readAll().constData());

    QFile file(scratch);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QStringList faults;
    int messages = 0;
    // The context holds for all messages that follow its name, while the other three are cleared
    // at each message, so one without a translation element counts as untranslated instead of
    // inheriting the previous result.
    QString context, source, type;
    bool translated = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == u"name")
                context = xml.readElementText();
            else if (xml.name() == u"message")
                source.clear(), type.clear(), translated = false;
            else if (xml.name() == u"source")
                source = xml.readElementText();
            else if (xml.name() == u"translation") {
                type = xml.attributes().value(QLatin1String("type")).toString();
                translated = !xml.readElementText().isEmpty();
            }
        } else if (xml.isEndElement() && xml.name() == u"message") {
            // Judged at the end tag, when both source and translation have been read.
            ++messages;
            if (type == u"unfinished" || type == u"vanished" || type == u"obsolete"
                || !translated) {
                // An empty type gets here only with an empty text. What remains after unfinished
                // and empty is vanished or obsolete, which is a fault even with a translation
                // present.
                const QString why = type == u"unfinished" ? QStringLiteral("has no translation")
                                    : type.isEmpty()
                                        ? QStringLiteral("has an empty translation")
                                        : QStringLiteral("is no longer in the sources");
                faults << QStringLiteral("[%1] \"%2\" %3").arg(context, source, why);
            }
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // A file without messages gives no faults and would otherwise pass.
    QVERIFY(messages > 0);
    if (!faults.isEmpty()) {
        QFAIL(qPrintable(
            QStringLiteral(
                "%1 is not up to date with the texts of src/:\n  %2\n"
                "Bring it up to date with `cmake --build build --target update_translations`, "
                "then translate the texts marked unfinished in it (Qt Linguist, or by hand).")
                .arg(tsFile, faults.join(QStringLiteral("\n  ")))));
    }
}

QTEST_GUILESS_MAIN(TestTranslationFile)

#include "tst_translationfile.moc"
