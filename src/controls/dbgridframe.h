#pragma once

#include <QFrame>

class QScrollBar;

namespace controls {

class DBGridView;

// The grid's widget: a frame around its table view and the scroll bar that stands for the rows
// of the whole data set, laid out as a scroll area lays out its own (the bar at the right,
// beside the titles and the rows, above the table's horizontal bar, the corner between them
// drawn as a scroll area's). The table's own vertical scroll bar is off and stands for
// nothing; see DBGridView for why. The view shows and hides the bar; the frame only places
// it. The keyboard focus goes to the view.
class DBGridFrame : public QFrame {
    Q_OBJECT

public:
    explicit DBGridFrame(QWidget *parent = nullptr);
    ~DBGridFrame() override;

    DBGridView *View() const { return view_; }
    QScrollBar *RowScrollBar() const { return rows_; }

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // Places the view and the bar in the frame's contents: the bar takes its width at the right
    // while it is shown, and ends where the view's cells end (above its horizontal bar).
    void PlaceChildren();
    // The square under the bar and beside the view's horizontal bar, empty when either is hidden.
    QRect Corner() const;

    // Children of the frame, which deletes them.
    QScrollBar *rows_ = nullptr;
    DBGridView *view_ = nullptr;
};

} // namespace controls
