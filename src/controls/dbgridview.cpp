#include "dbgridview.h"

#include "dbgridframe.h"
#include "dbgridmodel.h"
#include "rowsinsightmodel.h"

#include "database/adodataset.h"
#include "core/reporting.h"
#include "core/exceptions.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace controls {

namespace {

bool AskWithMessageBox(QWidget *parent, const QString &caption, const QString &text)
{
    return QMessageBox::question(parent, caption, text, QMessageBox::Ok | QMessageBox::Cancel,
                                 QMessageBox::Cancel)
           == QMessageBox::Ok;
}

// The cell editor holds a value whole: its line edit takes as many characters as the grid
// edits in place (longer values are refused before an editor opens).
class CellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override
    {
        QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto *line = qobject_cast<QLineEdit *>(editor))
            line->setMaxLength(static_cast<int>(DBGridModel::LongestEditedText));
        return editor;
    }

    // The editor stays open while another window has the focus (the box that says why a
    // write failed, the question before the window closes, another program): the user goes
    // on typing in it afterwards. Closed, its text would be in the row, but the next key
    // would open a new editor and replace it.
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::FocusOut
            && static_cast<QFocusEvent *>(event)->reason() == Qt::ActiveWindowFocusReason)
            return false;
        return QStyledItemDelegate::eventFilter(object, event);
    }

protected:
    // NULL is drawn as desktop database grids draw it: the word NULL in italic, in the colour of
    // a placeholder text. An empty text stays blank, and a text "NULL" is drawn upright in the
    // colour of every other value, so neither can be taken for it.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (!index.data(DBGridModel::NullRole).toBool())
            return;
        option->features |= QStyleOptionViewItem::HasDisplay;
        option->text = NullWord();
        option->font = NullFont(option->font);
        option->fontMetrics = QFontMetrics(option->font);
        option->palette.setBrush(QPalette::Text, option->palette.brush(QPalette::PlaceholderText));
    }

public:
    static QString NullWord() { return QStringLiteral("NULL"); }
    static QFont NullFont(QFont font)
    {
        font.setItalic(true);
        return font;
    }
};

} // namespace

template <class F>
bool DBGridView::Attempt(F &&f)
{
    // The view's handlers run inside Qt's own (a scroll bar's step, a mouse press, a key):
    // the failure is reported once they have returned, and what would repeat it stops now.
    try {
        std::forward<F>(f)();
        return true;
    } catch (...) {
        EndPressesAndDrags();
        core::ReportLater(std::current_exception());
        return false;
    }
}

void DBGridView::EndPressesAndDrags()
{
    // A scroll bar held down repeats its step on a timer, and a dragged slider moves with the
    // mouse, until the button is released; that release would land in the error box. The
    // scroll bar is handed the release now (a scroll bar that is not held ignores it).
    for (QScrollBar *bar : {rows_, horizontalScrollBar()}) {
        const QPointF local = bar->mapFromGlobal(QCursor::pos());
        QMouseEvent release(QEvent::MouseButtonRelease, local, bar->mapToGlobal(local),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &release);
    }
    // A drag over the cells moves the current cell and scrolls at the edges.
    autoScroll_.stop();
    if (state() == DragSelectingState)
        setState(NoState);
}

void DBGridView::CommitOpenEditor()
{
    if (state() != EditingState)
        return;
    if (QWidget *editor = indexWidget(currentIndex()))
        commitData(editor);
}

DBGridView::DBGridView(QScrollBar *rowBar, QWidget *parent)
    : QTableView(parent), rows_(rowBar), confirm_(AskWithMessageBox)
{
    Q_ASSERT(rows_ && rows_->orientation() == Qt::Vertical);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &DBGridView::TableBarMoved);
    rows_->setSingleStep(1);
    setAutoScroll(false);
    autoScroll_.setTimerType(Qt::CoarseTimer);
    connect(&autoScroll_, &QTimer::timeout, this, &DBGridView::AutoScrollStep);
    connect(rows_, &QScrollBar::valueChanged, this, [this](int top) {
        if (!syncingScrollBar_)
            ScrollWindowTo(top);
    });
    setItemDelegate(new CellDelegate(this));
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked
                    | QAbstractItemView::EditKeyPressed);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setTabKeyNavigation(true);
    setShowGrid(true);
    setWordWrap(false);

    // Fixed row heights: nothing measures the rows' contents, so a huge result costs nothing.
    QHeaderView *rows = verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(fontMetrics().height() + 4);
    rows->setMinimumSectionSize(fontMetrics().height() + 4);
    rows->setDefaultAlignment(Qt::AlignCenter);
    rows->setFixedWidth(fontMetrics().horizontalAdvance(QLatin1Char('W')) + 6);
    rows->setSectionsClickable(false);

    QHeaderView *titles = horizontalHeader();
    titles->setSectionResizeMode(QHeaderView::Interactive);
    titles->setHighlightSections(false);
    titles->setSectionsClickable(false);
    titles->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(titles, &QHeaderView::sectionResized, this, &DBGridView::ColumnResized);

    connect(qApp, &QApplication::focusChanged, this, &DBGridView::FocusMoved);

    // A shortcut, not a key of the view: it reaches the grid while the cell editor has the focus.
    auto *setNull = new QAction(QCoreApplication::translate("DBGridView", "Set to NULL"), this);
    setNull->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    setNull->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(setNull, &QAction::triggered, this, &DBGridView::SetCurrentCellNull);
    addAction(setNull);
}

DBGridView::~DBGridView()
{
    // The focus leaves this widget while QWidget's destructor runs; by then it is no grid.
    disconnect(qApp, &QApplication::focusChanged, this, &DBGridView::FocusMoved);
}

void DBGridView::SetGridModel(DBGridModel *model)
{
    model_ = model;
    rowsInSight_ = new controls::RowsInSightModel(model, this);
    setModel(rowsInSight_);
    connect(model, &DBGridModel::ActiveRowChanged, this, &DBGridView::FollowActiveRow);
    connect(model, &QAbstractItemModel::modelReset, this, &DBGridView::FitColumns);
    connect(model, &DBGridModel::PendingInputWanted, this, &DBGridView::CommitOpenEditor);
    connect(model, &DBGridModel::InputFailed, this, &DBGridView::EndPressesAndDrags);
    connect(rowsInSight_, &controls::RowsInSightModel::Changed, this,
            &DBGridView::FitWindowToViewport);
    // Values that come into sight widen their columns: by a move of the window, by rows that
    // fill it, by a change of a row in it. Rows that arrive below it change nothing in sight.
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { measuredEnd_ = -1; });
    connect(rowsInSight_, &controls::RowsInSightModel::Changed, this,
            &DBGridView::WidenColumnsToRowsInSight);
    connect(rowsInSight_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) {
                WidenColumnsFor(DataSetRow(rowsInSight_->index(first, 0)),
                                DataSetRow(rowsInSight_->index(last, 0)) + 1);
            });
    connect(rowsInSight_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                WidenColumnsFor(DataSetRow(topLeft), DataSetRow(bottomRight) + 1);
            });
    FitWindowToViewport();
}

QModelIndex DBGridView::ViewIndex(int row, int column) const
{
    const int windowRow = rowsInSight_ ? rowsInSight_->WindowRow(row) : -1;
    return windowRow < 0 ? QModelIndex() : rowsInSight_->index(windowRow, column);
}

int DBGridView::DataSetRow(const QModelIndex &index) const
{
    if (!index.isValid())
        return -1;
    Q_ASSERT(index.model() == rowsInSight_);
    return rowsInSight_->SourceRow(index.row());
}

int DBGridView::TopRow() const
{
    return rowsInSight_ ? rowsInSight_->Top() : 0;
}

int DBGridView::RowsInSight() const
{
    const int rowHeight = std::max(1, verticalHeader()->defaultSectionSize());
    return std::max(1, viewport()->height() / rowHeight);
}

int DBGridView::MaxTopRow() const
{
    return std::max(0, (model_ ? model_->rowCount() : 0) - RowsInSight());
}

void DBGridView::SyncScrollBar()
{
    const QScopedValueRollback syncing(syncingScrollBar_, true);
    rows_->setRange(0, MaxTopRow());
    rows_->setPageStep(RowsInSight());
    rows_->setValue(TopRow());
    // The bar is there while the data set has more rows than the grid shows at its full height
    // (without a horizontal bar), whatever the horizontal bar does, and while rows are out of
    // sight. The first rests on sizes that no scroll bar changes; the second holds more often
    // only as the horizontal bar comes. The table, its own vertical bar off, takes the horizontal
    // bar exactly when the columns are wider than its viewport, whatever its rows; this bar's
    // coming narrows it, so it can only bring the horizontal bar, never take it away, and laying
    // out settles.
    const qint64 length = qint64(model_ ? model_->rowCount() : 0)
                          * std::max(1, verticalHeader()->defaultSectionSize());
    const bool wanted = MaxTopRow() > 0 || length > maximumViewportSize().height();
    if (rows_->isHidden() == wanted)
        rows_->setVisible(wanted);
}

void DBGridView::TableBarMoved(int value)
{
    if (value == 0)
        return;
    verticalScrollBar()->setValue(0);
    ScrollWindowTo(TopRow() + value);
}

void DBGridView::FitWindowToViewport()
{
    // While the window changes, its end announces it; the view fits it then.
    if (!rowsInSight_ || rowsInSight_->Changing())
        return;
    // The rows that fit, the active one among them; rows taken away at the end let the
    // rows above fill the view again.
    const int inSight = RowsInSight();
    int top = std::min(TopRow(), MaxTopRow());
    TCustomADODataSet *dataSet = model_->DataSet();
    const int active = dataSet && dataSet->Active() ? dataSet->ActiveRow() : -1;
    if (active >= 0)
        top = std::clamp(top, std::max(0, active - inSight + 1), active);
    // One more row than fits wholly: the partly visible row at the bottom.
    rowsInSight_->Place(top, inSight + 1);
    // A current cell whose row left the window (the view grew smaller) comes back.
    if (active >= 0 && active < model_->rowCount() && !currentIndex().isValid()
        && state() != QAbstractItemView::EditingState)
        FollowActiveRow(active);
    SyncScrollBar();
}

void DBGridView::BringIntoSight(int row)
{
    if (row < 0)
        return;
    const int inSight = RowsInSight();
    if (row < TopRow())
        rowsInSight_->SetTop(row);
    else if (row >= TopRow() + inSight)
        rowsInSight_->SetTop(row - inSight + 1);
    SyncScrollBar();
}

int DBGridView::CloseEditorKeepingInput()
{
    // Leaving the current cell commits and closes its editor, as a move of the user does; the
    // window can then slide without taking an editor's input out of sight.
    const int column = std::max(0, currentIndex().column());
    if (state() == QAbstractItemView::EditingState)
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    return column;
}

void DBGridView::ScrollWindowTo(int top)
{
    top = std::clamp(top, 0, MaxTopRow());
    const int inSight = RowsInSight();
    TCustomADODataSet *dataSet = model_->DataSet();
    if (dataSet && dataSet->Active() && dataSet->ActiveRow() >= 0) {
        // The active row stays in sight: scrolled out of sight, it moves to the nearest row in
        // sight, and when the data set refuses to move, the scrolling stops at it.
        const int active = dataSet->ActiveRow();
        int column = std::max(0, currentIndex().column());
        if (active < top || active >= top + inSight) {
            column = CloseEditorKeepingInput();
            const int target = std::clamp(active, top, top + inSight - 1);
            Attempt([&] { dataSet->MoveTo(target); });
        }
        const int now = dataSet->ActiveRow();
        top = std::clamp(top, std::max(0, now - inSight + 1), now);
        rowsInSight_->SetTop(top);
        ShowActiveRow(now, column);
    } else {
        rowsInSight_->SetTop(top);
    }
    SyncScrollBar();
}

void DBGridView::updateGeometries()
{
    QTableView::updateGeometries();
    // Every change of the viewport's size passes here: a resize of the view, the headers
    // taking their room, and sizes set while the view is hidden.
    FitWindowToViewport();
}

void DBGridView::wheelEvent(QWheelEvent *event)
{
    // The wheel's vertical turns go to the data set's bar, as a scroll area sends them to its own.
    const QPoint delta = event->angleDelta();
    if (std::abs(delta.y()) >= std::abs(delta.x()) && delta.y() != 0) {
        QCoreApplication::sendEvent(rows_, event);
        return;
    }
    QTableView::wheelEvent(event);
}

void DBGridView::scrollTo(const QModelIndex &index, ScrollHint)
{
    if (!index.isValid() || index.model() != rowsInSight_)
        return;
    const int row = DataSetRow(index);
    const int column = index.column();
    BringIntoSight(row);
    // The row is wholly in sight now, so QTableView only brings the column into sight.
    QTableView::scrollTo(ViewIndex(row, column), EnsureVisible);
}

QModelIndex DBGridView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex current = currentIndex();
    TCustomADODataSet *dataSet = model_ ? model_->DataSet() : nullptr;
    const int rows = model_ ? model_->rowCount() : 0;
    const int columns = model_ ? model_->columnCount() : 0;
    if (!current.isValid() || !dataSet || !dataSet->Active() || rows == 0 || columns == 0)
        return QTableView::moveCursor(action, modifiers);

    // Moves are counted in rows of the data set, not of the window.
    int row = DataSetRow(current);
    int column = current.column();
    const bool control = modifiers & Qt::ControlModifier;
    switch (action) {
    case MoveUp:
        --row;
        break;
    case MoveDown:
        ++row;
        break;
    case MovePageUp:
        row -= RowsInSight();
        break;
    case MovePageDown:
        row += RowsInSight();
        break;
    case MoveHome:
        (control ? row : column) = 0;
        break;
    case MoveEnd:
        if (control)
            row = rows - 1;
        else
            column = columns - 1;
        break;
    case MoveLeft:
        --column;
        break;
    case MoveRight:
        ++column;
        break;
    case MoveNext:
        if (column + 1 < columns) {
            ++column;
        } else if (row + 1 < rows) {
            ++row;
            column = 0;
        }
        break;
    case MovePrevious:
        if (column > 0) {
            --column;
        } else if (row > 0) {
            --row;
            column = columns - 1;
        }
        break;
    }
    row = std::clamp(row, 0, rows - 1);
    column = std::clamp(column, 0, columns - 1);
    if (rowsInSight_->WindowRow(row) >= 0)
        return ViewIndex(row, column);

    // Out of sight: the data set moves first (writing a pending row), and the window follows
    // the row it is on then.
    const int columnBefore = CloseEditorKeepingInput();
    Attempt([&] { dataSet->MoveTo(row); });
    if (dataSet->ActiveRow() == row)
        return ViewIndex(row, column);
    ShowActiveRow(dataSet->ActiveRow(), columnBefore);
    return currentIndex();
}

int DBGridView::TextColumnCap() const
{
    // Half the grid at most, so that a long text leaves room for the columns beside it.
    const QFontMetrics metrics = fontMetrics();
    const int minimum = metrics.horizontalAdvance(QStringLiteral("0000"));
    return std::max(minimum, std::min(metrics.horizontalAdvance(
                                          QString(kTextColumnCapDigits, QLatin1Char('0'))),
                                      Grid().width() / 2));
}

const QWidget &DBGridView::Grid() const
{
    const QWidget *frame = parentWidget();
    return frame && qobject_cast<const DBGridFrame *>(frame) ? *frame : *this;
}

int DBGridView::ContentWidth(int column, int first, int end, int textCap) const
{
    Q_ASSERT(model_ && column >= 0 && column < model_->columnCount() && first >= 0);
    const QFontMetrics metrics = fontMetrics();
    const int cellMargin
        = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 2;
    end = std::min(end, model_->rowCount());
    int text = 0;
    int whole = 0;
    bool null = false;
    for (int r = first; r < end; ++r) {
        const QModelIndex index = model_->index(r, column);
        if (index.data(DBGridModel::NullRole).toBool()) {
            null = true;
            continue;
        }
        // Only the start of a long text can show; measuring all of it would shape it all.
        const QString shown = index.data(Qt::DisplayRole).toString().left(2 * kTextColumnCapDigits);
        int &widest = index.data(DBGridModel::WholeRole).toBool() ? whole : text;
        widest = std::max(widest, metrics.horizontalAdvance(shown) + cellMargin);
    }
    if (null)
        whole = std::max(
            whole,
            QFontMetrics(CellDelegate::NullFont(font())).horizontalAdvance(CellDelegate::NullWord())
                + cellMargin);
    return std::max(whole, std::min(text, textCap));
}

// Told one resize at a time, the table repaints its cells at a timer of its own, after the
// paint that the change of the rows brings (a reload's first rows, rows that come into sight):
// every cell painted twice. Told at once, the two are one paint. The resizes are the view's
// own, so ColumnResized, which keeps the user's, does not see them.
template <class SetWidths>
void DBGridView::ApplyFittedWidths(const SetWidths &setWidths)
{
    bool changed = false;
    {
        const QSignalBlocker quiet(horizontalHeader());
        changed = setWidths();
    }
    if (changed) {
        updateGeometries();
        viewport()->update();
    }
}

void DBGridView::FitColumns()
{
    // Each column fits its title and the values of the rows in sight; measuring more would
    // read the whole result. Text is held to a cap so that one long value does not push the
    // other columns out of sight; numbers, dates and times are never cut. A column the user
    // has sized keeps that width for its field name.
    const QFontMetrics metrics = fontMetrics();
    const int titleMargin
        = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, horizontalHeader()) + 2;
    const int minimum = metrics.horizontalAdvance(QStringLiteral("0000"));
    const int textCap = TextColumnCap();
    // The grid's own height, not the viewport's: before the window is first shown the viewport
    // has not been laid out yet.
    const int rowHeight = std::max(1, verticalHeader()->defaultSectionSize());
    const int rows = std::min(model_->rowCount(), Grid().height() / rowHeight + 1);

    ApplyFittedWidths([&] {
        bool changed = false;
        for (int c = 0; c < model_->columnCount(); ++c) {
            const QString title = model_->headerData(c, Qt::Horizontal).toString();
            int width = 0;
            if (const auto chosen = userWidths_.find(title); chosen != userWidths_.end()) {
                width = chosen->second;
            } else {
                const int titleWidth = horizontalHeader()->fontMetrics().horizontalAdvance(title)
                                       + titleMargin;
                width = std::max({minimum, titleWidth, ContentWidth(c, 0, rows, textCap)});
            }
            changed = changed || columnWidth(c) != width;
            setColumnWidth(c, width);
        }
        return changed;
    });
    measuredTop_ = 0;
    measuredEnd_ = rows;
    // The window may hold rows past those measured.
    WidenColumnsToRowsInSight();
}

void DBGridView::WidenColumnsToRowsInSight()
{
    if (!rowsInSight_ || rowsInSight_->Changing() || measuredEnd_ < 0)
        return;
    const int top = rowsInSight_->Top();
    const int end = top + rowsInSight_->rowCount();
    if (top == measuredTop_ && end == measuredEnd_)
        return;
    // Only the rows that came into sight: those above and below the ones measured last.
    if (end <= measuredTop_ || top >= measuredEnd_) {
        WidenColumnsFor(top, end);
    } else {
        WidenColumnsFor(top, std::min(end, measuredTop_));
        WidenColumnsFor(std::max(top, measuredEnd_), end);
    }
    measuredTop_ = top;
    measuredEnd_ = end;
}

void DBGridView::WidenColumnsFor(int first, int end)
{
    if (!model_ || measuredEnd_ < 0 || first >= end)
        return;
    const int textCap = TextColumnCap();
    ApplyFittedWidths([&] {
        bool changed = false;
        for (int c = 0; c < model_->columnCount(); ++c) {
            if (userWidths_.count(model_->headerData(c, Qt::Horizontal).toString()) != 0)
                continue;
            const int needed = ContentWidth(c, first, end, textCap);
            if (needed > columnWidth(c)) {
                setColumnWidth(c, needed);
                changed = true;
            }
        }
        return changed;
    });
}

void DBGridView::ColumnResized(int column, int, int newSize)
{
    // Only the user's own sizing comes here: the fitting above resizes unseen.
    if (!model_)
        return;
    const QString title = model_->headerData(column, Qt::Horizontal).toString();
    if (!title.isEmpty())
        userWidths_[title] = newSize;
}

void DBGridView::SetCurrentCellNull()
{
    TCustomADODataSet *dataSet = model_ ? model_->DataSet() : nullptr;
    const QModelIndex current = currentIndex();
    if (!dataSet || !dataSet->Active() || !current.isValid()
        || !(rowsInSight_->flags(current) & Qt::ItemIsEditable))
        return;
    const int row = DataSetRow(current);
    const int column = current.column();
    // The NULL takes the place of what the editor holds: it closes without writing its text.
    if (state() == QAbstractItemView::EditingState)
        if (QWidget *editor = indexWidget(current))
            closeEditor(editor, QAbstractItemDelegate::NoHint);
    Attempt([&] { model_->SetNull(row, column); });
    FollowActiveRow(dataSet->ActiveRow());
}

void DBGridView::FollowActiveRow(int row)
{
    ShowActiveRow(row, currentIndex().isValid() ? currentIndex().column() : 0);
}

void DBGridView::ShowActiveRow(int row, int column)
{
    if (following_)
        return;
    following_ = true;
    if (row < 0 || row >= model_->rowCount()) {
        selectionModel()->clearCurrentIndex();
    } else {
        BringIntoSight(row);
        const QModelIndex target = ViewIndex(row, std::min(column, model_->columnCount() - 1));
        if (target != currentIndex())
            selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
        scrollTo(target);
    }
    following_ = false;
}

void DBGridView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // Taken first: bringing the cell into sight slides the window, and `current` then names
    // another row.
    const int row = DataSetRow(current);
    const int previousColumn = previous.isValid() ? previous.column() : current.column();
    QTableView::currentChanged(current, previous);
    // While rows come and go the selection model moves the current cell by itself; those
    // moves are not the user's and must not move the data set, which is mid-change. The data
    // set says where its active row is once the change is complete.
    if (following_ || model_->Changing() || !current.isValid())
        return;
    TCustomADODataSet *dataSet = model_->DataSet();
    if (!dataSet || !dataSet->Active() || dataSet->ActiveRow() == row)
        return;
    if (!Attempt([&] { dataSet->MoveTo(row); })) {
        StayAfterRefusedMove(previousColumn);
        return;
    }
    FollowActiveRow(dataSet->ActiveRow());
}

void DBGridView::StayAfterRefusedMove(int column)
{
    // The data set stays on the row it could not write, in edit or insert state with the
    // user's input; the indicator, the highlight and the cell that takes the next key are
    // all on that row, in the cell the user was in.
    Q_ASSERT(model_ && column >= 0);
    moveRefused_ = true;
    if (TCustomADODataSet *dataSet = model_->DataSet())
        ShowActiveRow(dataSet->ActiveRow(), column);
}

void DBGridView::HighlightCurrentCell()
{
    // Qt's handlers of a key, a press or the end of an edit highlight the cell they aimed at
    // after making it current; when the move was refused, that cell is on another row.
    if (!std::exchange(moveRefused_, false))
        return;
    Q_ASSERT(selectionModel());
    const QModelIndex current = currentIndex();
    if (current.isValid())
        selectionModel()->select(current, QItemSelectionModel::ClearAndSelect);
    else
        selectionModel()->clearSelection();
}

void DBGridView::mousePressEvent(QMouseEvent *event)
{
    QTableView::mousePressEvent(event);
    HighlightCurrentCell();
    if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid()) {
        // Not before a double click could have come: that one opens the editor.
        pointer_ = event->position().toPoint();
        autoScrollSpeed_ = 0;
        autoScroll_.start(QApplication::doubleClickInterval() + 100);
    }
}

void DBGridView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        autoScroll_.stop();
    QTableView::mouseReleaseEvent(event);
}

void DBGridView::AutoScrollStep()
{
    constexpr int kStepMs = 50;
    if (state() == EditingState) {
        autoScroll_.stop();
        return;
    }
    if (autoScroll_.interval() != kStepMs)
        autoScroll_.setInterval(kStepMs);
    QScrollBar *columns = horizontalScrollBar();
    autoScrollSpeed_ = std::min(autoScrollSpeed_ + 1,
                                std::max({1, rows_->pageStep(), columns->pageStep()}));
    const QPoint at = pointer_;
    const QRect area = viewport()->rect();
    const int margin = autoScrollMargin();
    const int top = rows_->value();
    const int left = columns->value();
    if (at.y() - area.top() < margin)
        rows_->setValue(top - autoScrollSpeed_);
    else if (area.bottom() - at.y() < margin)
        rows_->setValue(top + autoScrollSpeed_);
    if (at.x() - area.left() < margin)
        columns->setValue(left - autoScrollSpeed_);
    else if (area.right() - at.x() < margin)
        columns->setValue(left + autoScrollSpeed_);
    if (rows_->value() == top && columns->value() == left) {
        autoScrollSpeed_ = 0;
        return;
    }
    // The current cell follows the pointer over the cells that came into sight.
    if (state() == DragSelectingState) {
        QMouseEvent move(QEvent::MouseMove, at, viewport()->mapToGlobal(at), Qt::NoButton,
                         Qt::LeftButton, QApplication::keyboardModifiers());
        QCoreApplication::sendEvent(viewport(), &move);
    }
}

void DBGridView::mouseMoveEvent(QMouseEvent *event)
{
    pointer_ = event->position().toPoint();
    QTableView::mouseMoveEvent(event);
    HighlightCurrentCell();
}

void DBGridView::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Tab and Shift+Tab in an editor end here: the editor closes, and the next cell becomes
    // current and is edited, unless the data set refuses to leave the row.
    QTableView::closeEditor(editor, hint);
    HighlightCurrentCell();
}

bool DBGridView::WouldEdit(const QModelIndex &index, EditTrigger trigger) const
{
    // Qt asks with NoEditTriggers at every press and mouse move over a cell: that is no edit.
    if (!index.isValid() || trigger == NoEditTriggers || state() == QAbstractItemView::EditingState)
        return false;
    const Qt::ItemFlags flags = rowsInSight_->flags(index);
    if (!(flags & Qt::ItemIsEditable) || !(flags & Qt::ItemIsEnabled))
        return false;
    return trigger == AllEditTriggers || (editTriggers() & trigger) == trigger;
}

bool DBGridView::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    // Typing starts editing the row: the data set goes into edit state before the editor
    // opens, so the indicator shows it and a read-only data set says so at once.
    TCustomADODataSet *dataSet = model_ ? model_->DataSet() : nullptr;
    if (dataSet && WouldEdit(index, trigger)) {
        const int row = DataSetRow(index);
        // The end of an edit in the row the data set refused to leave goes on to edit the
        // next cell (Tab), on the next row: the data set stays, and so does the editing.
        if (moveRefused_ && row != dataSet->ActiveRow())
            return false;
        bool editable = false;
        Attempt([&] {
            // The grid shows only the start of a long value, and its editor could hold only
            // part of it: such a value is not edited in place, and the user is told why.
            if (model_->TooLongToEdit(row, index.column()))
                throw EDatabaseError(
                    QCoreApplication::translate(
                        "DBGridView", "The value of %1 is longer than %2 characters and cannot be "
                                      "edited in the grid")
                        .arg(model_->headerData(index.column(), Qt::Horizontal).toString())
                        .arg(DBGridModel::LongestEditedText));
            editable = model_->PrepareEdit(row);
        });
        if (!editable) {
            if (dataSet->ActiveRow() != row)
                StayAfterRefusedMove(currentIndex().isValid() ? currentIndex().column()
                                                              : index.column());
            else
                FollowActiveRow(dataSet->ActiveRow());
            return false;
        }
    }
    return QTableView::edit(index, trigger, event);
}

void DBGridView::keyPressEvent(QKeyEvent *event)
{
    TCustomADODataSet *dataSet = model_ ? model_->DataSet() : nullptr;
    if (!dataSet || !dataSet->Active()) {
        QTableView::keyPressEvent(event);
        return;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Escape:
        if (modifiers == Qt::NoModifier && dataSet->State() != dsBrowse) {
            Attempt([&] { dataSet->Cancel(); });
            return;
        }
        break;
    case Qt::Key_Insert:
        if (modifiers == Qt::NoModifier && !model_->ReadOnly()) {
            Attempt([&] { dataSet->Insert(); });
            return;
        }
        break;
    case Qt::Key_Delete:
        if (modifiers == Qt::ControlModifier && !model_->ReadOnly()) {
            // A read-only data set refuses at once, without first asking to confirm.
            if (!dataSet->IsEmpty()
                && (!dataSet->CanModify()
                    || confirm_(this, QCoreApplication::translate("DBGridView", "Confirm"),
                                QCoreApplication::translate("DBGridView", "Delete record?"))))
                Attempt([&] { dataSet->Delete(); });
            return;
        }
        break;
    case Qt::Key_Down:
        if (modifiers == Qt::NoModifier && dataSet->ActiveRow() == dataSet->RecordCount() - 1) {
            // Past the last row a new row is appended, unless the last row is already an
            // untouched new one.
            if (dataSet->State() == dsInsert && !dataSet->Modified())
                return;
            if (!model_->ReadOnly() && dataSet->CanModify())
                Attempt([&] { dataSet->Append(); });
            return;
        }
        break;
    default:
        break;
    }
    QTableView::keyPressEvent(event);
    HighlightCurrentCell();
}

void DBGridView::FocusMoved(QWidget *old, QWidget *now)
{
    // Leaving the grid for another control of the window drops an untouched new row.
    const auto inGrid = [this](QWidget *w) { return w && (w == this || isAncestorOf(w)); };
    if (!inGrid(old) || !now || inGrid(now) || now->window() != window())
        return;
    TCustomADODataSet *dataSet = model_ ? model_->DataSet() : nullptr;
    if (dataSet && dataSet->State() == dsInsert && !dataSet->Modified())
        Attempt([&] { dataSet->Cancel(); });
}

} // namespace controls
