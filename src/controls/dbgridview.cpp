#include "dbgridview.h"

#include "dbgridmodel.h"

#include "database/adodataset.h"
#include "database/reporting.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>

namespace {

bool AskWithMessageBox(QWidget *parent, const QString &caption, const QString &text)
{
    return QMessageBox::question(parent, caption, text, QMessageBox::Ok | QMessageBox::Cancel,
                                 QMessageBox::Cancel)
           == QMessageBox::Ok;
}

} // namespace

DBGridView::DBGridView(QWidget *parent) : QTableView(parent), confirm_(AskWithMessageBox)
{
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

    connect(qApp, &QApplication::focusChanged, this, &DBGridView::FocusMoved);
}

DBGridView::~DBGridView()
{
    // The focus leaves this widget while QWidget's destructor runs; by then it is no grid.
    disconnect(qApp, &QApplication::focusChanged, this, &DBGridView::FocusMoved);
}

void DBGridView::SetGridModel(DBGridModel *model)
{
    model_ = model;
    setModel(model);
    connect(model, &DBGridModel::ActiveRowChanged, this, &DBGridView::FollowActiveRow);
    connect(model, &QAbstractItemModel::modelReset, this, &DBGridView::FitColumns);
}

void DBGridView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    // The header has not taken the rows in yet: rowAt() still answers for the rows before.
    const int lastInSight = rowAt(viewport()->height() - 1);
    appendedOutOfSight_ = (appendedOutOfSight_ || !pendingLayout_) && lastInSight >= 0 && start > lastInSight;
    pendingLayout_ = true;
    QTableView::rowsInserted(parent, start, end);
}

void DBGridView::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    appendedOutOfSight_ = false;
    QTableView::rowsAboutToBeRemoved(parent, start, end);
}

void DBGridView::reset()
{
    appendedOutOfSight_ = false;
    QTableView::reset();
}

void DBGridView::doItemsLayout()
{
    // A background fetch appends rows a few dozen times a second, nearly always below the
    // rows in sight: only the scroll bar changes then, and repainting every cell in sight
    // (shaping all their text again) each time would cost the UI thread more than the fetch.
    const bool outOfSight = appendedOutOfSight_;
    appendedOutOfSight_ = false;
    pendingLayout_ = false;
    if (outOfSight) {
        updateGeometries();
        return;
    }
    QTableView::doItemsLayout();
}

void DBGridView::FitColumns()
{
    // Columns are sized from their titles only; measuring every row would read the whole
    // result.
    const int minimum = fontMetrics().horizontalAdvance(QStringLiteral("0000000000"));
    for (int c = 0; c < model_->columnCount(); ++c) {
        const QString title = model_->headerData(c, Qt::Horizontal).toString();
        setColumnWidth(c, std::max(minimum, fontMetrics().horizontalAdvance(title) + 12));
    }
}

void DBGridView::FollowActiveRow(int row)
{
    if (following_)
        return;
    following_ = true;
    if (row < 0 || row >= model_->rowCount()) {
        selectionModel()->clearCurrentIndex();
    } else {
        const int column = currentIndex().isValid() ? currentIndex().column() : 0;
        const QModelIndex target = model_->index(row, std::min(column, model_->columnCount() - 1));
        if (target != currentIndex())
            selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
        scrollTo(target);
    }
    following_ = false;
}

void DBGridView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    // While rows come and go the selection model moves the current cell by itself; those
    // moves are not the user's and must not move the data set, which is mid-change. The data
    // set says where its active row is once the change is complete.
    if (following_ || model_->Changing() || !current.isValid())
        return;
    TCustomADODataSet *dataSet = model_->DataSet();
    if (!dataSet || !dataSet->Active() || dataSet->ActiveRow() == current.row())
        return;
    database::Guarded([&] { dataSet->MoveTo(current.row()); });
    FollowActiveRow(dataSet->ActiveRow());
}

bool DBGridView::WouldEdit(const QModelIndex &index, EditTrigger trigger) const
{
    if (!index.isValid() || state() == QAbstractItemView::EditingState)
        return false;
    const Qt::ItemFlags flags = model_->flags(index);
    if (!(flags & Qt::ItemIsEditable) || !(flags & Qt::ItemIsEnabled))
        return false;
    return trigger == AllEditTriggers || (editTriggers() & trigger) == trigger;
}

bool DBGridView::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    // Typing starts editing the row: the data set goes into edit state before the editor
    // opens, so the indicator shows it and a read-only data set says so at once.
    if (WouldEdit(index, trigger)) {
        bool editable = false;
        database::Guarded([&] { editable = model_->PrepareEdit(index.row()); });
        if (!editable) {
            if (TCustomADODataSet *dataSet = model_->DataSet())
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
            database::Guarded([&] { dataSet->Cancel(); });
            return;
        }
        break;
    case Qt::Key_Insert:
        if (modifiers == Qt::NoModifier && !model_->ReadOnly()) {
            database::Guarded([&] { dataSet->Insert(); });
            return;
        }
        break;
    case Qt::Key_Delete:
        if (modifiers == Qt::ControlModifier && !model_->ReadOnly()) {
            // A read-only data set refuses at once, without first asking to confirm.
            if (!dataSet->IsEmpty()
                && (!dataSet->CanModify()
                    || confirm_(this, QStringLiteral("Confirm"), QStringLiteral("Delete record?"))))
                database::Guarded([&] { dataSet->Delete(); });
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
                database::Guarded([&] { dataSet->Append(); });
            return;
        }
        break;
    default:
        break;
    }
    QTableView::keyPressEvent(event);
}

void DBGridView::FocusMoved(QWidget *old, QWidget *now)
{
    // Leaving the grid for another control of the window drops an untouched new row.
    const auto inGrid = [this](QWidget *w) { return w && (w == this || isAncestorOf(w)); };
    if (!inGrid(old) || !now || inGrid(now) || now->window() != window())
        return;
    TCustomADODataSet *dataSet = model_ ? model_->DataSet() : nullptr;
    if (dataSet && dataSet->State() == dsInsert && !dataSet->Modified())
        database::Guarded([&] { dataSet->Cancel(); });
}
