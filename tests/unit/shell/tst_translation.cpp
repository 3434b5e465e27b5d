/*
 * Two pure steps are tested first: the four locale variables give an ordered list of languages,
 * and that list gives one translation for the program's texts and one for Qt's. The box test then
 * joins them for real: it sets the process locale, builds the translators from the environment,
 * lets a data set fail on a missing or locked database, and compares the boxes a timer has read.
 * Locale, translators and current folder are process-wide state, so they must be in place before
 * the data set is opened.
 */
#include "support/sqlitefile.h"

#include "database/adoconnection.h"
#include "database/adodataset.h"
#include "shell/application.h"
#include "shell/guiapplication.h"
#include "shell/translators.h"
#include "shell/waitbox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <clocale>
#include <memory>

namespace {

// An upper limit only: the wait for the error box ends as soon as the box has been read.
constexpr int kTimeoutMs = 60000;

// The locale variables of the process set as a program started under them would have them,
// the C library's locale included (the system's reasons come in its language); the old ones
// come back when it goes.
class LocaleEnvironment {
public:
    LocaleEnvironment(const QByteArray &lcAll, const QByteArray &language)
    {
        // The old values are taken before anything is changed, in the order of kNames, because the
        // destructor pairs them with the names by index. An empty optional marks a variable that
        // was not set.
        for (const char *name : kNames)
            saved_.push_back(qEnvironmentVariableIsSet(name)
                                 ? std::optional<QByteArray>(qgetenv(name))
                                 : std::nullopt);
        Set("LC_ALL", lcAll);
        Set("LANGUAGE", language);
        // Left in place, these two would let the locale of the machine running the test show
        // through wherever LC_ALL is empty.
        qunsetenv("LC_MESSAGES");
        qunsetenv("LANG");
        // The empty name makes the C library read the variables, so this has to come after they
        // are set. It returns null, and changes nothing, if the locale is not installed.
        applied_ = std::setlocale(LC_ALL, "") != nullptr;
    }
    ~LocaleEnvironment()
    {
        for (std::size_t i = 0; i < std::size(kNames); ++i)
            Set(kNames[i], saved_[i].value_or(QByteArray()));
        // The variables are back by now; called before the loop, this would load the test's locale
        // again.
        std::setlocale(LC_ALL, "");
    }
    bool Applied() const { return applied_; }

private:
    static void Set(const char *name, const QByteArray &value)
    {
        // An empty value removes the variable, so a row with no LANGUAGE runs as if it had never
        // been set.
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    static constexpr const char *kNames[] = {"LC_ALL", "LANGUAGE", "LC_MESSAGES", "LANG"};
    std::vector<std::optional<QByteArray>> saved_;
    bool applied_ = false;
};

// A box of the program on the screen: the error box (a critical QMessageBox) or the wait box.
QMessageBox *ShownBox(bool waitBox)
{
    // Qt lists hidden top-level widgets too, so visibility has to be checked. The name test is
    // compared with the flag, so one loop serves both kinds: a visible message box not named
    // "WaitBox" counts as the error box.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (box && box->isVisible() && (w->objectName() == u"WaitBox") == waitBox)
            return box;
    }
    return nullptr;
}

// Copies of what the box showed, because the box itself may be gone when the test compares.
struct SeenBox {
    QString text;
    QStringList buttons;
};

SeenBox Seen(QMessageBox *box)
{
    SeenBox seen{box->text(), {}};
    for (QAbstractButton *button : box->buttons())
        seen.buttons << button->text();
    return seen;
}

} // namespace

// The texts of the program's own boxes and the buttons Qt gives them, in the language of the
// locale the program starts under: Simplified Chinese under zh_CN, the English source texts under
// C (whatever LANGUAGE says there). The boxes are the real ones, shown by a data set that fails
// to open, and read off the screen.
class TestTranslation : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the other tests. The folder "missing" stays empty, and
    // "locked" gets an SQLite database under the name 1.mdb, so each row of the box test only has
    // to choose a folder.
    void initTestCase();
    void messageLanguagesOfTheEnvironment_data();
    void messageLanguagesOfTheEnvironment();
    void translationsChosenForTheLanguages_data();
    void translationsChosenForTheLanguages();
    void boxesSpeakTheUsersLanguage_data();
    void boxesSpeakTheUsersLanguage();
    void fullStopOfTheLanguage();

private:
    QTemporaryDir dir_;
};

void TestTranslation::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("missing")));
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("locked")));
    testdb::Exec(
        dir_.filePath(QStringLiteral("locked/1.mdb")),
        QStringLiteral(
            "create table Table1 (ID integer primary key, Name text); insert into Table1 values (1, 'a')"));
}

void TestTranslation::messageLanguagesOfTheEnvironment_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("lcAll");
    QTest::addColumn<QString>("lcMessages");
    QTest::addColumn<QString>("lang");
    // The languages to try, best first. An empty list means the English source texts.
    QTest::addColumn<QStringList>("languages");
    const QStringList chinese{QStringLiteral("zh_CN")};
    QTest::newRow("LC_ALL zh_CN") << ""
                                  << "zh_CN.UTF-8"
                                  << ""
                                  << "" << chinese;
    // The encoding after the dot plays no part: "zh_CN.GB18030" and "zh_CN.UTF-8" give the same
    // language.
    QTest::newRow("LANG zh_CN") << ""
                                << ""
                                << ""
                                << "zh_CN.GB18030" << chinese;
    QTest::newRow("plain zh") << ""
                              << ""
                              << ""
                              << "zh" << chinese;
    // Regions are folded into the two written forms: Singapore into zh_CN, and Hong Kong, below,
    // into zh_TW.
    QTest::newRow("Singapore") << ""
                               << ""
                               << ""
                               << "zh_SG.UTF-8" << chinese;
    QTest::newRow("Taiwan") << ""
                            << ""
                            << ""
                            << "zh_TW.UTF-8" << QStringList{"zh_TW"};
    QTest::newRow("Hong Kong") << ""
                               << ""
                               << ""
                               << "zh_HK.UTF-8" << QStringList{"zh_TW"};
    QTest::newRow("LC_MESSAGES before LANG") << ""
                                             << ""
                                             << "zh_CN.UTF-8"
                                             << "de_DE.UTF-8" << chinese;
    // The first variable that is set decides, even if it asks for no translation: LC_ALL stops the
    // search before the Chinese LC_MESSAGES is seen.
    QTest::newRow("LC_ALL before LC_MESSAGES") << ""
                                               << "C.UTF-8"
                                               << "zh_CN.UTF-8"
                                               << "" << QStringList();
    QTest::newRow("C") << ""
                       << "C"
                       << ""
                       << "" << QStringList();
    // LANGUAGE counts only when the locale is a real language. Under C or POSIX it is ignored, so
    // the result is empty although it names zh_CN.
    QTest::newRow("C.UTF-8 passes LANGUAGE over") << "zh_CN"
                                                  << "C.UTF-8"
                                                  << ""
                                                  << "" << QStringList();
    QTest::newRow("POSIX passes LANGUAGE over") << "zh_CN"
                                                << ""
                                                << ""
                                                << "POSIX" << QStringList();
    QTest::newRow("nothing set") << ""
                                 << ""
                                 << ""
                                 << "" << QStringList();
    QTest::newRow("English") << ""
                             << "en_US.UTF-8"
                             << ""
                             << "" << QStringList();
    // Under a real locale, even an English one, LANGUAGE comes first: en_US alone would give an
    // empty list, as in the row before.
    QTest::newRow("LANGUAGE before the locale") << "zh_CN"
                                                << "en_US.UTF-8"
                                                << ""
                                                << "" << chinese;
    QTest::newRow("LANGUAGE in order") << "de_DE:zh_CN"
                                       << ""
                                       << ""
                                       << "de_DE.UTF-8" << QStringList{"de_DE", "zh_CN"};
    // English needs no translation, so the list ends where it appears: en_GB comes first, and
    // zh_CN after it is never reached. Skipping English instead would show Chinese to a user who
    // prefers English.
    QTest::newRow("LANGUAGE up to English") << "en_GB:zh_CN"
                                            << "zh_CN.UTF-8"
                                            << ""
                                            << "" << QStringList();
    QTest::newRow("Traditional, then Simplified") << "zh_TW:zh_CN"
                                                  << "zh_TW.UTF-8"
                                                  << ""
                                                  << "" << QStringList{"zh_TW", "zh_CN"};
    // Split at the colons this is "xx_YY", an empty name and "zh_CN.UTF-8@euro". The first two are
    // dropped, and the third loses its encoding and modifier.
    QTest::newRow("unknown names passed over") << "xx_YY::zh_CN.UTF-8@euro"
                                               << ""
                                               << ""
                                               << "zh_CN.UTF-8" << chinese;
}

void TestTranslation::messageLanguagesOfTheEnvironment()
{
    QFETCH(QString, language);
    QFETCH(QString, lcAll);
    QFETCH(QString, lcMessages);
    QFETCH(QString, lang);
    QFETCH(QStringList, languages);
    // The values are passed as arguments, so these rows leave the environment of the process
    // alone.
    QCOMPARE(shell::MessageLanguages(language, lcAll, lcMessages, lang), languages);
}

void TestTranslation::translationsChosenForTheLanguages_data()
{
    QTest::addColumn<QStringList>("languages");
    // Each of these two columns holds the name of the language chosen, or an empty string if there
    // is no translation.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("qt");
    QTest::newRow("Simplified Chinese") << QStringList{"zh_CN"} << "zh_CN"
                                        << "zh_CN";
    QTest::newRow("English") << QStringList() << ""
                             << "";
    // The program has no Traditional Chinese: its texts stay English, Qt's are Traditional.
    QTest::newRow("Traditional Chinese") << QStringList{"zh_TW"} << ""
                                         << "zh_TW";
    // Qt has zh_TW, as the row above shows, yet zh_CN is expected for both. Once the program finds
    // a language, Qt must follow it, or a box would mix two kinds of Chinese.
    QTest::newRow("Traditional, then Simplified") << QStringList{"zh_TW", "zh_CN"} << "zh_CN"
                                                  << "zh_CN";
    // With no German for the program there is nothing to follow, so Qt takes the first language it
    // has itself.
    QTest::newRow("German") << QStringList{"de_DE"} << ""
                            << "de_DE";
    QTest::newRow("German, then Chinese") << QStringList{"de_DE", "zh_CN"} << "zh_CN"
                                          << "zh_CN";
    QTest::newRow("a language no one has") << QStringList{"tlh_XX"} << ""
                                           << "";
}

void TestTranslation::translationsChosenForTheLanguages()
{
    QFETCH(QStringList, languages);
    QFETCH(QString, program);
    QFETCH(QString, qt);
    const shell::Translators translators(languages);
    QCOMPARE(translators.ProgramLanguage(), program);
    QCOMPARE(translators.QtLanguage(), qt);
}

void TestTranslation::boxesSpeakTheUsersLanguage_data()
{
    QTest::addColumn<QByteArray>("lcAll");
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<bool>("locked");
    // Rows without a lock leave this and the next column empty, because no wait box may appear
    // there.
    QTest::addColumn<QString>("waitText");
    QTest::addColumn<QString>("stopButton");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QString>("okButton");

    // %1 stands for the folder, known only at run time. It occurs twice here, and a single arg()
    // call replaces both.
    QTest::newRow("missing file, zh_CN")
        << QByteArray("zh_CN.UTF-8") << QByteArray() << false << QString() << QString()
        << QStringLiteral(
               "无法打开 %1/1.mdb：没有那个文件或目录。程序打开的是启动时所在文件夹 %1 中的 1.mdb。")
        << QStringLiteral("确定");
    QTest::newRow("missing file, C")
        << QByteArray("C.UTF-8") << QByteArray() << false << QString() << QString()
        << QStringLiteral(
               "%1/1.mdb could not be opened: No such file or directory. The program opens 1.mdb in the folder it was started in, %1.")
        << QStringLiteral("OK");
    // (The C library reads LANGUAGE under C.UTF-8, not under C: its reason would be Chinese.)
    QTest::newRow("missing file, C with LANGUAGE=zh_CN")
        << QByteArray("C") << QByteArray("zh_CN") << false << QString() << QString()
        << QStringLiteral(
               "%1/1.mdb could not be opened: No such file or directory. The program opens 1.mdb in the folder it was started in, %1.")
        << QStringLiteral("OK");
    // A locked file gives two boxes in turn: first the wait box with its one button, then, once
    // the wait is given up, the error box.
    QTest::newRow("locked file, zh_CN")
        << QByteArray("zh_CN.UTF-8") << QByteArray() << true
        << QStringLiteral("%1/1.mdb 已被另一个程序锁定。\n正在等待该程序将其释放……")
        << QStringLiteral("停止等待") << QStringLiteral("%1/1.mdb 已被另一个程序锁定：无法打开。")
        << QStringLiteral("确定");
    QTest::newRow("locked file, C")
        << QByteArray("C.UTF-8") << QByteArray() << true
        << QStringLiteral(
               "%1/1.mdb is locked by another program.\nWaiting until the other program releases it...")
        << QStringLiteral("Stop waiting")
        << QStringLiteral("%1/1.mdb is locked by another program: it could not be opened.")
        << QStringLiteral("OK");
}

void TestTranslation::boxesSpeakTheUsersLanguage()
{
    QFETCH(QByteArray, lcAll);
    QFETCH(QByteArray, language);
    QFETCH(bool, locked);
    QFETCH(QString, waitText);
    QFETCH(QString, stopButton);
    QFETCH(QString, errorText);
    QFETCH(QString, okButton);

    const LocaleEnvironment environment(lcAll, language);
    // Without this check a missing locale would show up later as a puzzling difference in text,
    // since the reason from the C library would stay in the old language.
    QVERIFY2(environment.Applied(), "the locale is not installed (scripts/install-locale.sh)");
    // Built after the environment is set, because it reads it. It needs a name: a temporary would
    // be destroyed at the end of the line, before a box is shown.
    const shell::Translators translators(shell::MessageLanguagesOfEnvironment());

    // The texts name the folder the database was looked for in (%1).
    const QString folder = dir_.filePath(locked ? QStringLiteral("locked")
                                                : QStringLiteral("missing"));
    // The connection string and the locking connection below both name plain "1.mdb", so the
    // current folder decides which file is meant.
    QVERIFY(QDir::setCurrent(folder));
    std::unique_ptr<testdb::SqliteFile> other;
    if (locked) {
        other = std::make_unique<testdb::SqliteFile>(QStringLiteral("1.mdb"),
                                                     testdb::SqliteFile::Open::ExistingOnly);
        // An exclusive SQLite transaction keeps the data set's own connection from reading the
        // file, which is what brings up the wait box. The pointer keeps this second connection
        // open until the rollback.
        other->Run(QStringLiteral("begin exclusive"));
    }

    // The boxes as they come: the wait box is read and given up, the error box read and closed.
    std::optional<SeenBox> waitBox, errorBox;
    // A box can run its own event loop and hold up the call that showed it. A timer also fires
    // inside such a loop, so it can read and close the box while the test function is stuck.
    QTimer timer;
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, this, [&] {
        // Each box is read once. If the wait box is still visible at a later tick, the filled
        // optional sends control to the other branch, which looks for the error box.
        if (QMessageBox *box = ShownBox(true); box && !waitBox) {
            waitBox = Seen(box);
            const QList<QAbstractButton *> buttons = box->buttons();
            // A click is made only when there is no doubt which button gives up the wait.
            if (buttons.size() == 1)
                buttons.front()->click();
        } else if (QMessageBox *box = ShownBox(false); box && !errorBox) {
            // Read before accept(), which closes the box.
            errorBox = Seen(box);
            box->accept();
        }
    });
    // Has to run before Open(), which may show the wait box before it returns.
    timer.start();

    TComponent owner;
    auto *connection = new TADOConnection(&owner);
    connection->SetConnectionString(QStringLiteral(
        "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=1.mdb;Persist Security Info=False"));
    connection->SetLoginPrompt(false);
    auto *dataSet = new TADODataSet(&owner);
    dataSet->SetConnection(connection);
    dataSet->SetCommandText(QStringLiteral("select * from Table1"));
    try {
        dataSet->Open();
    } catch (...) {
        // Passed on as a failure in an event handler would be, and inside the catch block, where
        // current_exception() still refers to it.
        Application->HandleException(std::current_exception());
    }
    // Keeps events running, so a box that comes up after HandleException has returned is read too.
    // If Open() threw nothing, no error box comes and the test fails here at the time limit.
    QTRY_VERIFY_WITH_TIMEOUT(errorBox.has_value(), kTimeoutMs);
    timer.stop();
    // The lock is held until the error box has been read: released earlier, it would let the data
    // set open after all.
    if (other)
        other->Run(QStringLiteral("rollback"));

    QVERIFY(!dataSet->Active());
    if (locked) {
        // Checked first, because reading text through an empty optional is undefined.
        QVERIFY(waitBox);
        QCOMPARE(waitBox->text, waitText.arg(folder));
        QCOMPARE(waitBox->buttons, QStringList{stopButton});
    } else {
        // Waiting cannot help when the file does not exist, so the error must come without a wait
        // box.
        QVERIFY(!waitBox);
    }
    QCOMPARE(errorBox->text, errorText.arg(folder));
    QCOMPARE(errorBox->buttons, QStringList{okButton});
}

// A message ends with the full stop of the language it is shown in.
void TestTranslation::fullStopOfTheLanguage()
{
    // Compared before the translators exist: the same message gets the English stop here and the
    // Chinese one afterwards.
    QCOMPARE(TApplication::MessageWithFullStop(QStringLiteral("找不到文件")),
             QStringLiteral("找不到文件."));
    const shell::Translators translators(QStringList{QStringLiteral("zh_CN")});
    QCOMPARE(TApplication::MessageWithFullStop(QStringLiteral("找不到文件")),
             QStringLiteral("找不到文件。"));
    // The stop follows the language of the program, not that of the message: English text from a
    // library also ends in the Chinese stop.
    QCOMPARE(TApplication::MessageWithFullStop(QStringLiteral("No such table: Table1")),
             QStringLiteral("No such table: Table1。"));
}

int main(int argc, char *argv[])
{
    // Qt needs its application object before any widget is made, so it comes first and, being a
    // local, goes last. The test object is destroyed before both, and its temporary folder with
    // it.
    TGuiApplication qtApplication(argc, argv);
    TApplication application;
    application.Initialize();
    TestTranslation test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_translation.moc"
