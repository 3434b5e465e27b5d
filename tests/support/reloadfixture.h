#pragma once

#include "database/adodataset.h"
#include "engines/engine.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class TADOConnection;

// What the reload tests share: tables made quickly in real SQLite files, the exact report
// line, a clock the tests set, a recorder of the data set's fetch events and an engine whose
// background fetch a test can hold or break part-way.
namespace reload {

// Writes `file` anew with Table1 (ID, Name, Amount, Note) of `rows` rows, made by a recursive
// CTE in one transaction so that a million rows take about a second. Every seventh Note is NULL.
void MakeTable1(const QString &file, std::int64_t rows);

// Empty when every row the data set shows equals, in order and cell by cell, what sqlite3
// returns for "select * from Table1" on `file`; else the first difference.
QString DifferenceFromFile(const TCustomADODataSet &dataSet, const QString &file);

// Empty when the data set shows every row of Table1 in `file` exactly once, in any order, cell
// by cell; else what differs.
QString RowsOnceAsInFile(const TCustomADODataSet &dataSet, const QString &file);

// The report as it must be on disk: the fixed texts in code page 936 around `number`, CR LF.
QByteArray ReportBytes(const QByteArray &number);

QByteArray FileBytes(const QString &path); // empty when the file cannot be read

// Replaces the tick count while it lives: returns `now` and counts the calls (the button
// handlers and the completion handler each take one tick).
class TestClock {
public:
    TestClock();
    ~TestClock();
    TestClock(const TestClock &) = delete;
    TestClock &operator=(const TestClock &) = delete;

    std::uint32_t now = 0;
    int calls = 0;
};

// Records every fetch event of a data set and then hands it to the handler bound before
// (the window's), so the real handlers still run. Restores that handler when destroyed.
class FetchRecorder {
public:
    explicit FetchRecorder(TCustomADODataSet *dataSet);
    ~FetchRecorder();
    FetchRecorder(const FetchRecorder &) = delete;
    FetchRecorder &operator=(const FetchRecorder &) = delete;

    std::vector<int> progress;
    bool progressOffUiThread = false;
    int completions = 0;
    bool completionOffUiThread = false;
    QStringList errors; // the message of each completion that carried an error

private:
    TCustomADODataSet *dataSet_;
    TFetchProgressEvent previousProgress_;
    TRecordsetEvent previousComplete_;
};

// How a test steers the background fetch of a SteeredConnection. Rows are counted from the
// start of the result (the rows the open fetched itself included).
struct FetchControl {
    std::atomic<std::int64_t> holdAt{-1}; // the worker waits before this row until changed
    std::atomic<std::int64_t> failAt{-1}; // the engine error comes instead of this row
    std::atomic<std::int64_t> delivered{0};
    std::atomic<bool> cancelled{false};
};

// The real engine connection, whose background results go through a cursor that obeys a
// FetchControl. Everything else passes straight through.
class SteeredConnection : public engines::Connection {
public:
    SteeredConnection(std::unique_ptr<engines::Connection> inner,
                      std::shared_ptr<FetchControl> control);

    bool CanUpdate() const override;

private:
    std::unique_ptr<engines::Cursor> DoExecute(const QString &sql) override;
    std::unique_ptr<engines::Cursor> DoExecuteForBackground(const QString &sql) override;
    std::vector<QVariant> DoApply(const engines::RowChange &change) override;

    std::unique_ptr<engines::Connection> inner_;
    std::shared_ptr<FetchControl> control_;
};

// Gives `connection` a SteeredConnection over a new engine connection to its database and
// returns the control.
std::shared_ptr<FetchControl> SteerFetches(TADOConnection *connection);

} // namespace reload
