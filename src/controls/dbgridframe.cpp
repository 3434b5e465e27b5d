#include "dbgridframe.h"

#include "dbgridview.h"

#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

namespace controls {

DBGridFrame::DBGridFrame(QWidget *parent) : QFrame(parent)
{
    // As a scroll area's: the frame goes around the bars as well as the cells.
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    rows_ = new QScrollBar(Qt::Vertical, this);
    rows_->hide();
    view_ = new DBGridView(rows_, this);
    view_->setFrameStyle(QFrame::NoFrame);
    setFocusPolicy(view_->focusPolicy());
    setFocusProxy(view_);
    // The bar comes and goes with the view's choice; the cells' bottom moves with the view's
    // horizontal bar.
    rows_->installEventFilter(this);
    view_->viewport()->installEventFilter(this);
    PlaceChildren();
}

DBGridFrame::~DBGridFrame()
{
    // The view goes first: until it has gone, it may still set the bar.
    view_->viewport()->removeEventFilter(this);
    delete view_;
    view_ = nullptr;
}

bool DBGridFrame::event(QEvent *event)
{
    const bool handled = QFrame::event(event);
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::StyleChange:
    case QEvent::LayoutDirectionChange:
    case QEvent::ContentsRectChange:
        PlaceChildren();
        break;
    default:
        break;
    }
    return handled;
}

bool DBGridFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (view_
        && ((watched == rows_
             && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
            || (watched == view_->viewport()
                && (event->type() == QEvent::Resize || event->type() == QEvent::Move))))
        PlaceChildren();
    return QFrame::eventFilter(watched, event);
}

void DBGridFrame::PlaceChildren()
{
    if (!view_)
        return;
    const QRect area = contentsRect();
    const int barWidth = rows_->isHidden() ? 0 : rows_->sizeHint().width();
    const Qt::LayoutDirection direction = layoutDirection();
    const QRect cells(area.left(), area.top(), std::max(0, area.width() - barWidth), area.height());
    view_->setGeometry(QStyle::visualRect(direction, area, cells));
    // The view's new size may have shown or hidden the bar, which placed both anew meanwhile.
    if (barWidth == 0 || rows_->isHidden())
        return;
    // The cells end above the view's horizontal bar, when it is there.
    const int cellsBottom = view_->viewport()->geometry().bottom() + 1;
    const QRect bar(area.right() - barWidth + 1, area.top(), barWidth, std::max(0, cellsBottom));
    rows_->setGeometry(QStyle::visualRect(direction, area, bar));
    update(Corner());
}

QRect DBGridFrame::Corner() const
{
    if (!view_ || rows_->isHidden())
        return {};
    const QRect bar = rows_->geometry();
    const QRect view = view_->geometry();
    if (bar.bottom() >= view.bottom())
        return {};
    return QRect(bar.left(), bar.bottom() + 1, bar.width(), view.bottom() - bar.bottom());
}

void DBGridFrame::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    const QRect corner = Corner();
    if (corner.isEmpty())
        return;
    QStyleOption option;
    option.initFrom(this);
    option.rect = corner;
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_PanelScrollAreaCorner, &option, &painter, this);
}

} // namespace controls
