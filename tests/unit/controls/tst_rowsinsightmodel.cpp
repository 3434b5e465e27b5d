#include "controls/rowsinsightmodel.h"

#include <QAbstractItemModelTester>
#include <QAbstractTableModel>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include <algorithm>
#include <memory>
#include <utility>

using controls::RowsInSightModel;

namespace {

constexpr int kRowIdRole = Qt::UserRole;
constexpr int kColumnIdRole = Qt::UserRole + 1;
constexpr int kPlaceRole = Qt::UserRole + 2;

// A flat table whose cells name their row and their column, so that what the window shows
// tells which rows and columns of the source it holds. Rows and columns added later get new
// names.
class IdTable : public QAbstractTableModel {
public:
    IdTable(int rows, int columns) { Fill(rows, columns); }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(rows_.size());
    }
    int columnCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(columns_.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid))
            return {};
        const int row = rows_[index.row()];
        const int column = columns_[index.column()];
        switch (role) {
        case Qt::DisplayRole:
            return QStringLiteral("r%1c%2").arg(row).arg(column);
        case kRowIdRole:
            return row;
        case kColumnIdRole:
            return column;
        default:
            return {};
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override
    {
        const auto &ids = orientation == Qt::Vertical ? rows_ : columns_;
        // Row headers may number the rows, as many tables do.
        if (role == kPlaceRole && orientation == Qt::Vertical && section >= 0
            && section < ids.size())
            return section + 1;
        if (role != Qt::DisplayRole || section < 0 || section >= ids.size())
            return {};
        return ids[section];
    }

    int RowId(int row) const { return rows_[row]; }

    void InsertRows(int first, int count)
    {
        beginInsertRows({}, first, first + count - 1);
        for (int i = 0; i < count; ++i)
            rows_.insert(first + i, nextRow_++);
        endInsertRows();
    }
    void RemoveRows(int first, int count)
    {
        beginRemoveRows({}, first, first + count - 1);
        rows_.remove(first, count);
        endRemoveRows();
    }
    // Sorts the rows the other way round, as a sort by the column of names would.
    void Reverse()
    {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        std::reverse(rows_.begin(), rows_.end());
        const QModelIndexList held = persistentIndexList();
        QModelIndexList moved;
        for (const QModelIndex &index : held)
            moved << this->index(rowCount() - 1 - index.row(), index.column());
        changePersistentIndexList(held, moved);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }
    void MoveRows(int first, int count, int to)
    {
        QVERIFY(beginMoveRows({}, first, first + count - 1, {}, to));
        Move(rows_, first, count, to);
        endMoveRows();
    }
    void InsertColumns(int first, int count)
    {
        beginInsertColumns({}, first, first + count - 1);
        for (int i = 0; i < count; ++i)
            columns_.insert(first + i, nextColumn_++);
        endInsertColumns();
    }
    void RemoveColumns(int first, int count)
    {
        beginRemoveColumns({}, first, first + count - 1);
        columns_.remove(first, count);
        endRemoveColumns();
    }
    void MoveColumns(int first, int count, int to)
    {
        QVERIFY(beginMoveColumns({}, first, first + count - 1, {}, to));
        Move(columns_, first, count, to);
        endMoveColumns();
    }
    void Reset(int rows, int columns)
    {
        beginResetModel();
        Fill(rows, columns);
        endResetModel();
    }
    void ChangeRows(int first, int last)
    {
        emit dataChanged(index(first, 0), index(last, columnCount() - 1), {Qt::DisplayRole});
        emit headerDataChanged(Qt::Vertical, first, last);
    }

private:
    // Moves count ids from first to before the id at to.
    static void Move(QList<int> &ids, int first, int count, int to)
    {
        const QList<int> moved = ids.mid(first, count);
        ids.remove(first, count);
        const int at = to > first ? to - count : to;
        for (int i = 0; i < count; ++i)
            ids.insert(at + i, moved[i]);
    }
    void Fill(int rows, int columns)
    {
        rows_.clear();
        columns_.clear();
        for (int i = 0; i < rows; ++i)
            rows_ << nextRow_++;
        for (int i = 0; i < columns; ++i)
            columns_ << nextColumn_++;
    }

    QList<int> rows_;
    QList<int> columns_;
    int nextRow_ = 0;
    int nextColumn_ = 100;
};

// The window over a source, checked by the model tester all along, with what views would
// hold on its rows (the current cell, an open editor): one persistent index a row.
struct Fixture {
    Fixture(int rows, int columns, int top, int capacity) : source(rows, columns), window(&source)
    {
        tester = std::make_unique<QAbstractItemModelTester>(
            &window, QAbstractItemModelTester::FailureReportingMode::QtTest);
        window.Place(top, capacity);
    }

    // The rows of the source the window shows, by their names (the rows' headers when there
    // are no cells).
    QList<int> Shown() const
    {
        QList<int> ids;
        for (int r = 0; r < window.rowCount(); ++r) {
            ids << (window.columnCount() > 0 ? window.index(r, 0).data(kRowIdRole)
                                             : window.headerData(r, Qt::Vertical))
                       .toInt();
        }
        return ids;
    }
    // The rows of the source a window at top holding capacity rows must show.
    QList<int> Expected(int top, int capacity) const
    {
        QList<int> ids;
        for (int r = top; r < std::min(source.rowCount(), top + capacity); ++r)
            ids << source.RowId(r);
        return ids;
    }

    void Hold()
    {
        held.clear();
        heldIds.clear();
        const int column = window.columnCount() - 1;
        for (int r = 0; r < window.rowCount(); ++r) {
            held << QPersistentModelIndex(window.index(r, column));
            heldIds << window.index(r, column).data(kRowIdRole).toInt();
        }
    }
    // What was held on a row follows it while the row stays in sight, and is let go when it
    // leaves.
    void CheckHeld() const
    {
        const QList<int> shown = Shown();
        for (int i = 0; i < held.size(); ++i) {
            const int id = heldIds[i];
            if (shown.contains(id)) {
                QVERIFY2(held[i].isValid(),
                         qPrintable(QStringLiteral("row r%1 is in sight").arg(id)));
                QCOMPARE(held[i].data(kRowIdRole).toInt(), id);
                QCOMPARE(held[i].column(), window.columnCount() - 1);
            } else {
                QVERIFY2(!held[i].isValid(),
                         qPrintable(QStringLiteral("row r%1 left the window").arg(id)));
            }
        }
    }

    IdTable source;
    RowsInSightModel window;
    std::unique_ptr<QAbstractItemModelTester> tester;
    QList<QPersistentModelIndex> held;
    QList<int> heldIds;
};

// What the window said about a change.
struct Spies {
    explicit Spies(RowsInSightModel *window)
        : inserted(window, &QAbstractItemModel::rowsInserted),
          removed(window, &QAbstractItemModel::rowsRemoved),
          layout(window, &QAbstractItemModel::layoutChanged),
          reset(window, &QAbstractItemModel::modelReset),
          headers(window, &QAbstractItemModel::headerDataChanged),
          changed(window, &RowsInSightModel::Changed)
    {}
    // Whether views heard that the row headers in sight may be other ones: the rows were laid
    // out again, or their headers changed.
    bool RowHeadersTold(int rows) const
    {
        if (!layout.isEmpty() || !reset.isEmpty())
            return true;
        for (const QList<QVariant> &told : headers) {
            if (told.at(0).value<Qt::Orientation>() == Qt::Vertical && told.at(1).toInt() <= 0
                && told.at(2).toInt() >= rows - 1)
                return true;
        }
        return false;
    }
    int RowSignals() const
    {
        return int(inserted.size() + removed.size() + layout.size() + reset.size());
    }

    QSignalSpy inserted;
    QSignalSpy removed;
    QSignalSpy layout;
    QSignalSpy reset;
    QSignalSpy headers;
    QSignalSpy changed;
};

} // namespace

namespace {

enum class RowChange { Insert, Remove };

// Rows inserted into or removed from the source around a window: where the window's top ends,
// what it shows, what held indexes point at, and what views are told.
void RowsChanged(RowChange change, int rows, int top, int capacity, int first, int count,
                 int expectedTop)
{
    Fixture f(rows, 3, top, capacity);
    QCOMPARE(f.window.Top(), top);
    const QList<int> before = f.Shown();
    f.Hold();
    Spies spies(&f.window);
    if (change == RowChange::Insert)
        f.source.InsertRows(first, count);
    else
        f.source.RemoveRows(first, count);

    QCOMPARE(f.window.Top(), expectedTop);
    QCOMPARE(f.Shown(), f.Expected(expectedTop, capacity));
    f.CheckHeld();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!f.window.Changing());
    // The whole model has other rows: the view's scroll bar hears of it.
    QVERIFY(!spies.changed.isEmpty());
    // Inserted rows come in sight one by one; what stays in sight is not laid out again.
    if (change == RowChange::Insert)
        QCOMPARE(spies.layout.size(), 0);
    QCOMPARE(spies.reset.size(), 0);
    if (f.Shown() == before)
        QCOMPARE(spies.RowSignals(), 0);
    // Rows in sight that moved to other places of the whole model have other numbers.
    if (f.window.Top() != top && f.window.rowCount() > 0)
        QVERIFY(spies.RowHeadersTold(f.window.rowCount()));
    for (int r = 0; r < f.window.rowCount(); ++r)
        QCOMPARE(f.window.headerData(r, Qt::Vertical, kPlaceRole),
                 QVariant(f.window.Top() + r + 1));
}

// The columns of the inserted- and removed-rows tables (see RowsChanged).
void AddRowChangeColumns()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("expectedTop");
}

} // namespace

class TestRowsInSightModel : public QObject {
    Q_OBJECT

private slots:
    void place_data();
    void place();
    void insertRows_data();
    void insertRows();
    void removeRows_data();
    void removeRows();
    void moveAskedForDuringRemoval_data();
    void moveAskedForDuringRemoval();
    void rowsRemovedWhileSliding();
    void moveAskedForWhileSliding();
    void reset_data();
    void reset();
    void sourceLayout_data();
    void sourceLayout();
    void childRowsOfATree_data();
    void childRowsOfATree();
    void columns_data();
    void columns();
    void changedCells_data();
    void changedCells();
};

void TestRowsInSightModel::place_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("fromTop");
    QTest::addColumn<int>("fromCapacity");
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("expectedTop");

    QTest::newRow("down by one row") << 50 << 10 << 5 << 11 << 5 << 11;
    QTest::newRow("up by one row") << 50 << 10 << 5 << 9 << 5 << 9;
    QTest::newRow("down by more than it holds") << 50 << 10 << 5 << 30 << 5 << 30;
    QTest::newRow("to the last row") << 50 << 10 << 5 << 49 << 5 << 49;
    QTest::newRow("past the end") << 50 << 10 << 5 << 1000 << 5 << 49;
    QTest::newRow("from the end to the start") << 50 << 49 << 5 << 0 << 5 << 0;
    QTest::newRow("before the start") << 50 << 10 << 5 << -3 << 5 << 0;
    QTest::newRow("grows") << 50 << 10 << 5 << 10 << 8 << 10;
    QTest::newRow("shrinks") << 50 << 10 << 5 << 10 << 2 << 10;
    QTest::newRow("grows past the end") << 50 << 47 << 2 << 47 << 8 << 47;
    QTest::newRow("slides and grows") << 50 << 10 << 5 << 12 << 9 << 12;
    QTest::newRow("slides to the end and shrinks") << 50 << 10 << 5 << 48 << 3 << 48;
    QTest::newRow("no room asked for") << 50 << 10 << 5 << 10 << 0 << 10;
    QTest::newRow("larger than the source") << 3 << 0 << 2 << 0 << 10 << 0;
    QTest::newRow("larger than the source, slid") << 3 << 0 << 10 << 2 << 10 << 2;
    QTest::newRow("over no rows") << 0 << 0 << 5 << 4 << 5 << 0;
}

void TestRowsInSightModel::place()
{
    QFETCH(int, rows);
    QFETCH(int, fromTop);
    QFETCH(int, fromCapacity);
    QFETCH(int, top);
    QFETCH(int, capacity);
    QFETCH(int, expectedTop);

    Fixture f(rows, 3, fromTop, fromCapacity);
    const int startTop = f.window.Top();
    f.Hold();
    Spies spies(&f.window);
    f.window.Place(top, capacity);

    QCOMPARE(f.window.Top(), expectedTop);
    QCOMPARE(f.window.Capacity(), std::max(1, capacity));
    QCOMPARE(f.Shown(), f.Expected(expectedTop, std::max(1, capacity)));
    f.CheckHeld();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!f.window.Changing());
    // Only a slide is a change of layout; a window that keeps its top adds or takes away
    // rows at its end, which views take in without laying out all of their rows again.
    QCOMPARE(spies.layout.size(), expectedTop != startTop ? 1 : 0);
    QCOMPARE(spies.reset.size(), 0);
    if (expectedTop == startTop && std::max(1, capacity) == fromCapacity)
        QCOMPARE(spies.changed.size(), 0);
    else
        QCOMPARE(spies.changed.size(), 1);
}

void TestRowsInSightModel::insertRows_data()
{
    AddRowChangeColumns();

    // The window at rows 5-8 of 20.
    QTest::newRow("above the window") << 20 << 5 << 4 << 2 << 3 << 8;
    QTest::newRow("at the first row") << 20 << 5 << 4 << 0 << 1 << 6;
    QTest::newRow("just above the window's top") << 20 << 5 << 4 << 4 << 2 << 7;
    QTest::newRow("at the window's top") << 20 << 5 << 4 << 5 << 2 << 5;
    QTest::newRow("inside") << 20 << 5 << 4 << 6 << 1 << 5;
    QTest::newRow("at the last row in sight") << 20 << 5 << 4 << 8 << 1 << 5;
    QTest::newRow("across the window's end") << 20 << 5 << 4 << 7 << 5 << 5;
    QTest::newRow("more than the window holds") << 20 << 5 << 4 << 5 << 10 << 5;
    QTest::newRow("just below the window") << 20 << 5 << 4 << 9 << 3 << 5;
    QTest::newRow("appended below a full window") << 20 << 5 << 4 << 20 << 3 << 5;
    // The window at the end, showing rows 18 and 19 only: new rows fill it.
    QTest::newRow("appended under a window at the end") << 20 << 18 << 4 << 20 << 3 << 18;
    QTest::newRow("one appended under a window at the end") << 20 << 18 << 4 << 20 << 1 << 18;
    QTest::newRow("inside a window at the end") << 20 << 18 << 4 << 19 << 5 << 18;
    QTest::newRow("larger than the source, appended") << 3 << 0 << 10 << 3 << 4 << 0;
    QTest::newRow("larger than the source, inside") << 3 << 0 << 10 << 1 << 2 << 0;
    QTest::newRow("larger than the source, filled up") << 3 << 0 << 10 << 0 << 20 << 0;
    QTest::newRow("into no rows") << 0 << 0 << 5 << 0 << 3 << 0;
    QTest::newRow("into no rows, more than it holds") << 0 << 0 << 2 << 0 << 5 << 0;
}

void TestRowsInSightModel::insertRows()
{
    QFETCH(int, rows);
    QFETCH(int, top);
    QFETCH(int, capacity);
    QFETCH(int, first);
    QFETCH(int, count);
    QFETCH(int, expectedTop);

    RowsChanged(RowChange::Insert, rows, top, capacity, first, count, expectedTop);
}

void TestRowsInSightModel::removeRows_data()
{
    AddRowChangeColumns();

    // The window at rows 8-11 of 20.
    QTest::newRow("above the window") << 20 << 8 << 4 << 2 << 3 << 5;
    QTest::newRow("from the first row") << 20 << 8 << 4 << 0 << 8 << 0;
    QTest::newRow("just above the window's top") << 20 << 8 << 4 << 7 << 1 << 7;
    QTest::newRow("the window's top row") << 20 << 8 << 4 << 8 << 1 << 8;
    QTest::newRow("inside") << 20 << 8 << 4 << 9 << 2 << 8;
    QTest::newRow("the last row in sight") << 20 << 8 << 4 << 11 << 1 << 8;
    QTest::newRow("across the window's top") << 20 << 8 << 4 << 6 << 4 << 6;
    QTest::newRow("across the window's end") << 20 << 8 << 4 << 10 << 4 << 8;
    QTest::newRow("the window and rows on both sides") << 20 << 8 << 4 << 6 << 8 << 6;
    QTest::newRow("just the window's rows") << 20 << 8 << 4 << 8 << 4 << 8;
    QTest::newRow("just below the window") << 20 << 8 << 4 << 12 << 3 << 8;
    QTest::newRow("the last rows, below the window") << 20 << 8 << 4 << 17 << 3 << 8;
    // Nothing is left under the window's top: it moves up to the new last row.
    QTest::newRow("all from the window's top") << 20 << 8 << 4 << 8 << 12 << 7;
    QTest::newRow("all from across the window's top") << 20 << 8 << 4 << 5 << 15 << 4;
    // The window at the end, showing rows 16-19.
    QTest::newRow("the last rows, under a window at the end") << 20 << 16 << 4 << 18 << 2 << 16;
    QTest::newRow("the rows of a window at the end") << 20 << 16 << 4 << 16 << 4 << 15;
    QTest::newRow("above a window at the end") << 20 << 16 << 4 << 0 << 10 << 6;
    QTest::newRow("every row") << 20 << 8 << 4 << 0 << 20 << 0;
    QTest::newRow("larger than the source, inside") << 5 << 0 << 10 << 1 << 2 << 0;
    QTest::newRow("larger than the source, every row") << 5 << 0 << 10 << 0 << 5 << 0;
    QTest::newRow("larger than the source, slid, above") << 5 << 3 << 10 << 0 << 2 << 1;
}

void TestRowsInSightModel::removeRows()
{
    QFETCH(int, rows);
    QFETCH(int, top);
    QFETCH(int, capacity);
    QFETCH(int, first);
    QFETCH(int, count);
    QFETCH(int, expectedTop);

    RowsChanged(RowChange::Remove, rows, top, capacity, first, count, expectedTop);
}

void TestRowsInSightModel::moveAskedForDuringRemoval_data()
{
    QTest::addColumn<bool>(
        "beforeRemoval"); // asked when the window announces the removal, or after it
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("expectedTop");

    // The window at rows 8-11 of 20. A view asks for another place when it hears of the rows
    // going (a current cell moved off a removed row is brought into sight); the window takes
    // that place once the removal is complete.
    QTest::newRow("announced: inside") << true << 9 << 2 << 2 << 2;
    QTest::newRow("announced: across the window's top") << true << 6 << 4 << 2 << 2;
    QTest::newRow("announced: across the window's end") << true << 10 << 4 << 12 << 12;
    QTest::newRow("announced: across the top, past the end asked") << true << 6 << 4 << 30 << 15;
    QTest::newRow("done: inside") << false << 9 << 2 << 2 << 2;
    QTest::newRow("done: across the window's top") << false << 6 << 4 << 2 << 2;
    QTest::newRow("done: across the window's end") << false << 10 << 4 << 12 << 12;
}

void TestRowsInSightModel::moveAskedForDuringRemoval()
{
    QFETCH(bool, beforeRemoval);
    QFETCH(int, first);
    QFETCH(int, count);
    QFETCH(int, asked);
    QFETCH(int, expectedTop);

    Fixture f(20, 3, 8, 4);
    int askedWhileChanging = 0;
    auto ask = [&] {
        if (askedWhileChanging++ == 0) {
            QVERIFY(f.window.Changing());
            f.window.SetTop(asked);
        }
    };
    if (beforeRemoval)
        connect(&f.window, &QAbstractItemModel::rowsAboutToBeRemoved, &f.window, ask);
    else
        connect(&f.window, &QAbstractItemModel::rowsRemoved, &f.window, ask);
    QSignalSpy changed(&f.window, &RowsInSightModel::Changed);
    f.source.RemoveRows(first, count);

    QCOMPARE(askedWhileChanging, 1);
    QCOMPARE(f.window.Top(), expectedTop);
    QCOMPARE(f.Shown(), f.Expected(expectedTop, 4));
    QVERIFY(!f.window.Changing());
    QVERIFY(!changed.isEmpty());
}

void TestRowsInSightModel::rowsRemovedWhileSliding()
{
    // A view that hears of the slide changes the source (it writes a row, and the data set
    // drops rows above): the window ends on the rows it slid to, and settles.
    Fixture f(30, 3, 0, 4);
    bool removed = false;
    connect(&f.window, &QAbstractItemModel::layoutChanged, &f.window, [&] {
        if (!removed) {
            removed = true;
            f.source.RemoveRows(0, 3);
        }
    });
    Spies spies(&f.window);
    f.window.SetTop(10);

    QVERIFY(removed);
    QCOMPARE(f.window.Top(), 7);
    QCOMPARE(f.Shown(), (QList<int>{10, 11, 12, 13}));
    QVERIFY(!f.window.Changing());
    QVERIFY(!spies.changed.isEmpty());
}

void TestRowsInSightModel::moveAskedForWhileSliding()
{
    // A view asks for another place when it hears of a slide: the window slides on to it.
    Fixture f(30, 3, 0, 4);
    int slides = 0;
    connect(&f.window, &QAbstractItemModel::layoutChanged, &f.window, [&] {
        if (slides++ == 0) {
            QVERIFY(f.window.Changing());
            f.window.Place(20, 6);
        }
    });
    QSignalSpy changed(&f.window, &RowsInSightModel::Changed);
    f.window.SetTop(10);

    QCOMPARE(slides, 2);
    QCOMPARE(f.window.Top(), 20);
    QCOMPARE(f.window.Capacity(), 6);
    QCOMPARE(f.Shown(), f.Expected(20, 6));
    QCOMPARE(changed.size(), 1);
}

void TestRowsInSightModel::reset_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("columns");

    QTest::newRow("more rows, fewer columns") << 100 << 1;
    QTest::newRow("fewer rows than the window holds") << 2 << 5;
    QTest::newRow("no rows") << 0 << 3;
    QTest::newRow("no rows, no columns") << 0 << 0;
}

void TestRowsInSightModel::reset()
{
    QFETCH(int, rows);
    QFETCH(int, columns);

    Fixture f(30, 3, 12, 6);
    f.Hold();
    Spies spies(&f.window);
    f.source.Reset(rows, columns);

    // Another result: the window goes back to its start, keeping its size.
    QCOMPARE(spies.reset.size(), 1);
    QCOMPARE(f.window.Top(), 0);
    QCOMPARE(f.window.Capacity(), 6);
    QCOMPARE(f.window.columnCount(), columns);
    QCOMPARE(f.Shown(), f.Expected(0, 6));
    for (const QPersistentModelIndex &index : std::as_const(f.held))
        QVERIFY(!index.isValid());
    QVERIFY(!f.window.Changing());
    QVERIFY(!spies.changed.isEmpty());

    // A view placing the window when it hears of the reset is obeyed.
    connect(&f.window, &QAbstractItemModel::modelReset, &f.window, [&] { f.window.SetTop(3); });
    f.source.Reset(rows, columns);
    QCOMPARE(f.window.Top(), std::clamp(3, 0, std::max(0, rows - 1)));
    QCOMPARE(f.Shown(), f.Expected(f.window.Top(), 6));
}

void TestRowsInSightModel::sourceLayout_data()
{
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("first"); // -1: the rows sorted the other way round
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("to");

    // The window holds 4 of 20 rows.
    QTest::newRow("sorted, the window in the middle") << 8 << -1 << 0 << 0;
    QTest::newRow("sorted, the window at the start") << 0 << -1 << 0 << 0;
    QTest::newRow("sorted, the window at the end") << 16 << -1 << 0 << 0;
    QTest::newRow("rows moved into the window") << 8 << 0 << 2 << 10;
    QTest::newRow("rows moved out of the window") << 8 << 8 << 2 << 15;
    QTest::newRow("a row moved within the window") << 8 << 9 << 1 << 12;
    QTest::newRow("rows moved from above to below") << 8 << 2 << 3 << 18;
    QTest::newRow("rows moved below the window") << 8 << 14 << 2 << 20;
}

void TestRowsInSightModel::sourceLayout()
{
    QFETCH(int, top);
    QFETCH(int, first);
    QFETCH(int, count);
    QFETCH(int, to);

    Fixture f(20, 3, top, 4);
    f.Hold();
    Spies spies(&f.window);
    if (first < 0)
        f.source.Reverse();
    else
        f.source.MoveRows(first, count, to);

    // The window stays where it is and shows the rows there now.
    QCOMPARE(f.window.Top(), top);
    QCOMPARE(f.Shown(), f.Expected(top, 4));
    f.CheckHeld();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(spies.layout.size(), 1);
    QCOMPARE(spies.inserted.size() + spies.removed.size() + spies.reset.size(), 0);
    QVERIFY(!f.window.Changing());
}

void TestRowsInSightModel::childRowsOfATree_data()
{
    QTest::addColumn<int>("parentRow");
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("childRow");

    // The window at rows 8-11 of 20; every row has 12 rows under it, and the rows changed
    // under it are numbered as the rows above the window or as those in sight.
    QTest::newRow("inserted under a row above, low") << 2 << "insert" << 2;
    QTest::newRow("inserted under a row above, as in sight") << 2 << "insert" << 9;
    QTest::newRow("inserted under a row in sight, low") << 9 << "insert" << 2;
    QTest::newRow("inserted under a row in sight, as in sight") << 9 << "insert" << 9;
    QTest::newRow("appended under the last row in sight") << 11 << "insert" << 12;
    QTest::newRow("removed under a row above, low") << 2 << "remove" << 2;
    QTest::newRow("removed under a row in sight, as in sight") << 9 << "remove" << 9;
    QTest::newRow("changed under a row in sight, as in sight") << 9 << "change" << 9;
}

void TestRowsInSightModel::childRowsOfATree()
{
    QFETCH(int, parentRow);
    QFETCH(QString, change);
    QFETCH(int, childRow);

    // A tree's top rows are a table too; the rows under them are not the window's.
    QStandardItemModel source(20, 2);
    for (int r = 0; r < 20; ++r) {
        for (int c = 0; c < 2; ++c)
            source.setItem(r, c, new QStandardItem(QStringLiteral("r%1c%2").arg(r).arg(c)));
        for (int child = 0; child < 12; ++child)
            source.item(r)->appendRow(new QStandardItem(QStringLiteral("child %1").arg(child)));
    }
    RowsInSightModel window(&source);
    QAbstractItemModelTester tester(&window,
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    window.Place(8, 4);
    QSignalSpy rowsInserted(&window, &QAbstractItemModel::rowsInserted);
    QSignalSpy rowsRemoved(&window, &QAbstractItemModel::rowsRemoved);
    QSignalSpy layout(&window, &QAbstractItemModel::layoutChanged);
    QSignalSpy data(&window, &QAbstractItemModel::dataChanged);

    const QModelIndex parent = source.index(parentRow, 0);
    if (change == QLatin1String("insert"))
        QVERIFY(source.insertRows(childRow, 5, parent));
    else if (change == QLatin1String("remove"))
        QVERIFY(source.removeRows(childRow, 2, parent));
    else
        QVERIFY(source.setData(source.index(childRow, 0, parent), QStringLiteral("changed")));

    QCOMPARE(window.Top(), 8);
    QCOMPARE(window.rowCount(), 4);
    for (int r = 0; r < 4; ++r)
        QCOMPARE(window.index(r, 1).data().toString(), QStringLiteral("r%1c1").arg(r + 8));
    QCOMPARE(rowsInserted.size() + rowsRemoved.size() + layout.size() + data.size(), 0);
    QVERIFY(!window.Changing());
}

void TestRowsInSightModel::columns_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("to"); // where moved columns go

    QTest::newRow("inserted first") << "insert" << 0 << 2 << -1;
    QTest::newRow("inserted inside") << "insert" << 1 << 1 << -1;
    QTest::newRow("appended") << "insert" << 3 << 2 << -1;
    QTest::newRow("first removed") << "remove" << 0 << 1 << -1;
    QTest::newRow("last removed") << "remove" << 2 << 1 << -1;
    QTest::newRow("all removed") << "remove" << 0 << 3 << -1;
    QTest::newRow("first moved to the end") << "move" << 0 << 1 << 3;
    QTest::newRow("last two moved to the start") << "move" << 1 << 2 << 0;
}

void TestRowsInSightModel::columns()
{
    QFETCH(QString, change);
    QFETCH(int, first);
    QFETCH(int, count);
    QFETCH(int, to);

    Fixture f(20, 3, 5, 4);
    QSignalSpy inserted(&f.window, &QAbstractItemModel::columnsInserted);
    QSignalSpy removed(&f.window, &QAbstractItemModel::columnsRemoved);
    QSignalSpy moved(&f.window, &QAbstractItemModel::columnsMoved);
    const QPersistentModelIndex held = f.window.index(1, first);
    const QVariant heldData = held.data();
    if (change == QLatin1String("insert"))
        f.source.InsertColumns(first, count);
    else if (change == QLatin1String("remove"))
        f.source.RemoveColumns(first, count);
    else
        f.source.MoveColumns(first, count, to);

    // The window has the source's columns, told as the source tells them.
    QSignalSpy &told = change == QLatin1String("insert")   ? inserted
                       : change == QLatin1String("remove") ? removed
                                                           : moved;
    QCOMPARE(inserted.size() + removed.size() + moved.size(), 1);
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.at(0).at(1).toInt(), first);
    QCOMPARE(told.at(0).at(2).toInt(), first + count - 1);
    if (change == QLatin1String("move"))
        QCOMPARE(told.at(0).at(4).toInt(), to);
    QCOMPARE(f.window.columnCount(), f.source.columnCount());
    for (int c = 0; c < f.source.columnCount(); ++c) {
        QCOMPARE(f.window.headerData(c, Qt::Horizontal), f.source.headerData(c, Qt::Horizontal));
        for (int r = 0; r < f.window.rowCount(); ++r)
            QCOMPARE(f.window.index(r, c).data(), f.source.index(r + 5, c).data());
    }
    QCOMPARE(f.Shown(), f.Expected(5, 4));
    // A cell held on follows its column, or is let go with it.
    if (change == QLatin1String("remove"))
        QVERIFY(!held.isValid());
    else
        QCOMPARE(held.data(), heldData);
}

void TestRowsInSightModel::changedCells_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("windowFirst"); // -1: nothing in sight changed
    QTest::addColumn<int>("windowLast");

    // The window at rows 8-11 of 20.
    QTest::newRow("above") << 2 << 7 << -1 << -1;
    QTest::newRow("below") << 12 << 19 << -1 << -1;
    QTest::newRow("one row inside") << 9 << 9 << 1 << 1;
    QTest::newRow("across the top") << 5 << 9 << 0 << 1;
    QTest::newRow("across the end") << 10 << 15 << 2 << 3;
    QTest::newRow("around the window") << 0 << 19 << 0 << 3;
}

void TestRowsInSightModel::changedCells()
{
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(int, windowFirst);
    QFETCH(int, windowLast);

    Fixture f(20, 3, 8, 4);
    QSignalSpy data(&f.window, &QAbstractItemModel::dataChanged);
    QSignalSpy headers(&f.window, &QAbstractItemModel::headerDataChanged);
    f.source.ChangeRows(first, last);

    if (windowFirst < 0) {
        QCOMPARE(data.size(), 0);
        QCOMPARE(headers.size(), 0);
        return;
    }
    QCOMPARE(data.size(), 1);
    QCOMPARE(data.at(0).at(0).toModelIndex(), f.window.index(windowFirst, 0));
    QCOMPARE(data.at(0).at(1).toModelIndex(), f.window.index(windowLast, 2));
    QCOMPARE(data.at(0).at(2).value<QList<int>>(), QList<int>{Qt::DisplayRole});
    QCOMPARE(headers.size(), 1);
    QCOMPARE(headers.at(0).at(0).value<Qt::Orientation>(), Qt::Vertical);
    QCOMPARE(headers.at(0).at(1).toInt(), windowFirst);
    QCOMPARE(headers.at(0).at(2).toInt(), windowLast);
    // The window's row headers are those of the rows it shows.
    for (int r = 0; r < f.window.rowCount(); ++r)
        QCOMPARE(f.window.headerData(r, Qt::Vertical), f.source.headerData(r + 8, Qt::Vertical));
}

QTEST_MAIN(TestRowsInSightModel)
#include "tst_rowsinsightmodel.moc"
