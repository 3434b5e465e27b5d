#pragma once

#include <QTableView>

#include <functional>

class DBGridModel;

// The table view of a data-aware grid. It keeps its current cell on the data set's active row:
// the user's moves go to the data set first (which writes a pending row), and when the data
// set refuses, the view goes back to the row the data set stayed on. Keys: Insert inserts a
// row, Down past the last row appends one, Esc cancels the row's changes, Ctrl+Delete deletes
// the row after a confirmation.
class DBGridView : public QTableView {
    Q_OBJECT

public:
    using ConfirmFunction = std::function<bool(QWidget *parent, const QString &caption,
                                               const QString &text)>;

    explicit DBGridView(QWidget *parent = nullptr);
    ~DBGridView() override;

    void SetGridModel(DBGridModel *model);
    DBGridModel *GridModel() const { return model_; }
    void SetConfirmFunction(ConfirmFunction confirm) { confirm_ = std::move(confirm); }

    void doItemsLayout() override;
    void reset() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;

private:
    void FollowActiveRow(int row);
    void FocusMoved(QWidget *old, QWidget *now);
    void FitColumns();
    bool WouldEdit(const QModelIndex &index, EditTrigger trigger) const;

    DBGridModel *model_ = nullptr;
    ConfirmFunction confirm_;
    bool following_ = false;
    // Since the last layout rows were only added below the last row in sight.
    bool appendedOutOfSight_ = false;
    bool pendingLayout_ = false;
};
