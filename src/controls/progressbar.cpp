/*
 * Keeps a range and a position and mirrors them into a QProgressBar. The setters store a value and
 * call Update, which clamps the position; SetMin and SetMax refuse a reversed range, so the bounds
 * are in the order std::clamp needs.
 */
#include "progressbar.h"

#include "core/exceptions.h"

#include <QCoreApplication>
#include <QProgressBar>

#include <algorithm>

TProgressBar::TProgressBar(TComponent *owner) : TControl(owner), bar_(new QProgressBar)
{
    bar_->setOrientation(Qt::Horizontal);
    bar_->setTextVisible(false);
    bar_->setFocusPolicy(Qt::NoFocus);
    // Blocks with gaps between them rather than a smooth bar.
    bar_->setStyleSheet(QStringLiteral(
        "QProgressBar { border: 1px solid palette(mid); background: palette(base); padding: 1px; }"
        "QProgressBar::chunk { background: palette(highlight); width: 6px; margin-right: 2px; }"));
    SetWidget(bar_);
    Update();
}

void TProgressBar::SetMin(int value)
{
    // Tested against the present maximum, so the order of calls counts: to go from 0..100 to
    // 200..300, Max must be set first.
    if (value > max_)
        throw EInvalidOperation(
            QCoreApplication::translate("TProgressBar",
                                        "Progress bar minimum %1 is above its maximum %2")
                .arg(value)
                .arg(max_));
    min_ = value;
    Update();
}

void TProgressBar::SetMax(int value)
{
    if (value < min_)
        throw EInvalidOperation(
            QCoreApplication::translate("TProgressBar",
                                        "Progress bar maximum %1 is below its minimum %2")
                .arg(value)
                .arg(min_));
    max_ = value;
    Update();
}

void TProgressBar::SetPosition(int value)
{
    position_ = value;
    Update();
}

void TProgressBar::Update()
{
    // The clamped value replaces the old one: at 80, a Max of 50 gives 50, and raising Max again
    // leaves it there.
    position_ = std::clamp(position_, min_, max_);
    if (min_ == max_) {
        // An empty range is drawn as an empty bar (Qt would animate it as "busy").
        bar_->setRange(0, 1);
        bar_->setValue(0);
        return;
    }
    bar_->setRange(min_, max_);
    bar_->setValue(position_);
}
