#include "support/scriptedwait.h"

#include "engines/engine.h"
#include "engines/uiwait.h"
#include "core/exceptions.h"

#include <QCoreApplication>
#include <QTest>

#include <chrono>
#include <memory>
#include <thread>

// The engine boundary (engine.h): every call of the UI thread into an engine is a wait the user
// is told about, whichever engine it reaches and whether or not that engine says more itself;
// and what a wait puts off runs only once no wait is under way.
class TestEngineBoundary : public QObject {
    Q_OBJECT

private slots:
    void everyCallIsAWait_data();
    void everyCallIsAWait();
    void putOffUntilNoWaitIsUnderWay();
};

namespace {

using namespace std::chrono_literals;

// Blocks as an engine blocks on a lock or a silent server: it looks at the UI thread's wait
// between slices, as the engines do, and waits silently without one. It makes no wait of its
// own, as an engine written without thinking of the user would not.
void Block()
{
    engines::UiWait *wait = engines::UiWait::Current();
    const auto until = std::chrono::steady_clock::now() + 2 * engines::UiWait::TellAfter;
    while (std::chrono::steady_clock::now() < until) {
        if (!wait) {
            std::this_thread::sleep_for(10ms);
        } else if (!wait->Pause(10ms)) {
            throw EOleException(wait->GaveUpMessage(), 1);
        }
    }
}

class SlowCursor final : public engines::Cursor {
public:
    const std::vector<engines::Column> &Columns() const override { return columns_; }
    void Cancel() override {}

private:
    bool DoFetchInto(engines::Snapshot &, std::int64_t) override
    {
        Block();
        return false;
    }

    std::vector<engines::Column> columns_;
};

class SlowConnection final : public engines::Connection {
public:
    bool CanUpdate() const override { return true; }

private:
    std::unique_ptr<engines::Cursor> DoExecute(const QString &) override
    {
        Block();
        return std::make_unique<SlowCursor>();
    }
    std::unique_ptr<engines::Cursor> DoExecuteForBackground(const QString &) override
    {
        Block();
        return std::make_unique<SlowCursor>();
    }
    std::vector<QVariant> DoApply(const engines::RowChange &) override
    {
        Block();
        return {};
    }
};

} // namespace

void TestEngineBoundary::everyCallIsAWait_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("giveUp");
    for (const char *call : {"Execute", "ExecuteForBackground", "Apply", "FetchInto"}) {
        QTest::addRow("%s, waited for", call) << QString::fromLatin1(call) << false;
        QTest::addRow("%s, given up", call) << QString::fromLatin1(call) << true;
    }
}

// After a moment the user is told, the UI thread handles its events while the engine waits, and
// the user may give up: the call then fails with the words of the wait.
void TestEngineBoundary::everyCallIsAWait()
{
    QFETCH(QString, call);
    QFETCH(bool, giveUp);
    SlowConnection connection;
    SlowCursor cursor; // its own result, not made by a call under test
    engines::Snapshot snapshot(cursor.Columns());

    ScriptedWait box;
    box.answer = [giveUp](int pause) { return !(giveUp && pause == 3); };
    QString failure;
    try {
        if (call == u"Execute")
            connection.Execute(QStringLiteral("select 1"));
        else if (call == u"ExecuteForBackground")
            connection.ExecuteForBackground(QStringLiteral("select 1"));
        else if (call == u"Apply")
            connection.Apply(engines::RowChange{});
        else
            cursor.FetchInto(snapshot, 1);
    } catch (const Exception &e) {
        failure = e.Message();
    }
    QCOMPARE(box.begun, QStringList{QStringLiteral("Waiting for the database...")});
    QVERIFY(box.pauses >= (giveUp ? 3 : 2));
    QCOMPARE(box.ended, 1);
    QCOMPARE(failure, giveUp ? QStringLiteral("Stopped waiting for the database") : QString());
}

// A fetch's completion put off by one call may be delivered while the component that made the
// call is in the next one, whose wait handles events: it waits for that one too. Put off for an
// object that is gone by then, it is dropped.
void TestEngineBoundary::putOffUntilNoWaitIsUnderWay()
{
    QStringList ran;
    auto gone = std::make_unique<QObject>();
    QObject context;
    {
        const engines::UiWait first;
        QVERIFY(engines::UiWait::UnderWay());
        engines::UiWait::Afterwards(&context, [&] { ran << QStringLiteral("kept"); });
        engines::UiWait::Afterwards(gone.get(), [&] { ran << QStringLiteral("gone"); });
        QCoreApplication::processEvents();
        QCOMPARE(ran, QStringList());
    }
    QVERIFY(!engines::UiWait::UnderWay());
    gone.reset();
    {
        const engines::UiWait second;
        QCoreApplication::processEvents(); // as the second call's box lets the UI thread do
        QCOMPARE(ran, QStringList());
    }
    QCoreApplication::processEvents();
    QCOMPARE(ran, QStringList{QStringLiteral("kept")});
}

QTEST_GUILESS_MAIN(TestEngineBoundary)
#include "tst_engineboundary.moc"
