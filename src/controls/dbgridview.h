#pragma once

#include <QTableView>
#include <QTimer>

#include <functional>
#include <unordered_map>

class QScrollBar;

namespace controls {

class DBGridModel;
class RowsInSightModel;

// The table view of a data-aware grid. It keeps its current cell on the data set's active row:
// the user's moves go to the data set first (which writes a pending row), and when the data
// set refuses, the view goes back to the row the data set stayed on. Keys: Insert inserts a
// row, Down past the last row appends one, Esc cancels the row's changes, Ctrl+Delete deletes
// the row after a confirmation, Ctrl+0 sets the current cell to NULL (in browse state as typing
// does, and over an open editor, whose text it replaces).
//
// The view shows a window of the grid's model (RowsInSightModel): the rows in sight. A scroll
// bar of its own, beside it in its frame (DBGridFrame), stands for the whole data set, and
// scrolling slides the window; the active row always stays in sight, so scrolling it out of
// sight moves it (as a move of the user would).
//
// Why a QTableView with a scroll bar beside it, rather than a view of our own: QTableView
// draws the cells, the titles and the indicator, edits, selects and moves by the keys as Qt
// documents it, and over a model of a screenful of rows it costs nothing per row of the data
// set. What it cannot have is a scroll bar for 10^8 rows: it places its rows by its own
// vertical bar, and when it reads and sets that bar is no promise of any Qt release. So its
// own bar is off (ScrollBarAlwaysOff) and stands for nothing. Its range covers at most the
// row cut at the bottom of the window; the view brings a row wholly into sight before Qt's
// scrollTo (EnsureVisible then has nothing to scroll), sends the wheel to the data set's bar
// and scrolls a held press itself, and should anything still move the table's bar, the step
// goes to the window and the bar back to 0. The data set's bar is a plain QScrollBar that the
// view alone sets, from the window and the data set's row count. A change of its range (rows
// arriving below the rows in sight) changes nothing else, and no cell is drawn again. A view
// of our own would have had to do again what QTableView does for the cells, the editors and
// the keys, for the one thing a scroll bar beside it does.
//
// The view's indexes are the window's; the data set's rows are converted in one place,
// DataSetRow and ViewIndex.
class DBGridView : public QTableView {
    Q_OBJECT

public:
    using ConfirmFunction
        = std::function<bool(QWidget *parent, const QString &caption, const QString &text)>;

    // `rowBar` is the data set's scroll bar, which the view shows, hides and sets; it must outlive
    // the view (the frame deletes the view first).
    explicit DBGridView(QScrollBar *rowBar, QWidget *parent = nullptr);
    ~DBGridView() override;

    void SetGridModel(DBGridModel *model);
    // Inside the class the accessor's name hides the class's; the type is named from outside.
    controls::RowsInSightModel *RowsInSightModel() const { return rowsInSight_; }
    // The view's index of the grid model's cell (a row of the data set), invalid when it is out
    // of sight; and the data set's row of one of the view's indexes (of its window), -1 for an
    // invalid index.
    QModelIndex ViewIndex(int row, int column) const;
    int DataSetRow(const QModelIndex &index) const;
    // The scroll bar that stands for the rows of the whole data set.
    QScrollBar *RowScrollBar() const { return rows_; }
    // The first row in sight, and how many rows fit wholly in sight.
    int TopRow() const;
    int RowsInSight() const;
    void SetConfirmFunction(ConfirmFunction confirm) { confirm_ = std::move(confirm); }

    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;
    void updateGeometries() override;
    void wheelEvent(QWheelEvent *event) override;

private:
    // Runs f; a failure is reported once the event loop runs again (ReportLater), and the
    // scroll bar presses and drags that would repeat it end. Returns whether f completed.
    template <class F>
    bool Attempt(F &&f);
    void EndPressesAndDrags();
    // A press held over the cells scrolls when the pointer is near an edge of the cells, the
    // rows by the data set's bar (QAbstractItemView's own scrolling would use QTableView's bar,
    // which stands for nothing here); each step takes a row or column more, up to a page, and
    // the current cell follows the pointer.
    void AutoScrollStep();
    // Puts the text of an open cell editor into the row buffer, leaving the editor open.
    void CommitOpenEditor();

    void FollowActiveRow(int row);
    // A move of the user that the data set refused (the row it is on could not be written):
    // the current cell goes back to `column` of the row the data set stayed on, and what the
    // user's key or press would still highlight or edit elsewhere is held back until its
    // handler is done (HighlightCurrentCell).
    void StayAfterRefusedMove(int column);
    // Ends a handler of the user's keys and presses: after a refused move, the highlight is
    // the current cell again, wherever Qt's handler went on to put it.
    void HighlightCurrentCell();
    void ShowActiveRow(int row, int column);
    void BringIntoSight(int row);
    void ScrollWindowTo(int top);
    // Returns the column of the current cell (0 when there is none).
    int CloseEditorKeepingInput();
    // Sets the data set's bar from the window and the row count, and shows it while the data
    // set has more rows than fit in the grid without a horizontal bar, or than are in sight.
    void SyncScrollBar();
    // QTableView's own vertical bar moved (it stands for nothing): the window takes the step.
    void TableBarMoved(int value);
    void FitWindowToViewport();
    int MaxTopRow() const;
    void FocusMoved(QWidget *old, QWidget *now);
    void FitColumns();
    // Widens the columns whose values in the rows [first, end) of the grid's model do not fit,
    // as FitColumns measures them; never narrows one, nor touches one the user sized.
    void WidenColumnsFor(int first, int end);
    // Runs `setWidths` (it sets the widths the fitting chose and says whether any changed) and
    // tells the table of the new widths at once.
    template <class SetWidths>
    void ApplyFittedWidths(const SetWidths &setWidths);
    // The rows in sight that were not measured yet, after the window moved or grew.
    void WidenColumnsToRowsInSight();
    // The width the values of `column` in the rows [first, end) need, a text's held to
    // `textCap`.
    int ContentWidth(int column, int first, int end, int textCap) const;
    int TextColumnCap() const;
    // The grid's widget, whose size the columns are fitted to: the frame that holds the view.
    const QWidget &Grid() const;
    void ColumnResized(int column, int oldSize, int newSize);
    void SetCurrentCellNull();
    bool WouldEdit(const QModelIndex &index, EditTrigger trigger) const;

    DBGridModel *model_ = nullptr;
    controls::RowsInSightModel *rowsInSight_ = nullptr;
    QScrollBar *rows_ = nullptr;
    // While the left button is held over the cells: the steps of the scrolling near their
    // edges, and where the pointer was last (in the viewport).
    QTimer autoScroll_;
    int autoScrollSpeed_ = 0;
    QPoint pointer_;
    ConfirmFunction confirm_;
    bool following_ = false;
    // Set when the data set refused a move of the user, until the handler of the key or press
    // that made it is done.
    bool moveRefused_ = false;
    // Set while the view itself sets the data set's bar: the changes are not the user's scrolling.
    bool syncingScrollBar_ = false;
    // Text columns are at most as wide as this many digits.
    static constexpr int kTextColumnCapDigits = 32;
    // The rows of the grid's model whose values the column widths were last fitted to,
    // [measuredTop_, measuredEnd_); measuredEnd_ is -1 until the columns of an open are fitted.
    int measuredTop_ = 0;
    int measuredEnd_ = -1;
    // The widths the user gave columns, by field name; kept across reopenings.
    std::unordered_map<QString, int> userWidths_;
};

} // namespace controls
