#pragma once

#include "control.h"

class QProgressBar;

// A horizontal progress bar drawn in segments that takes no keyboard focus. Min, Max and
// Position are 32-bit; Position is kept within Min..Max. A range that would end below its start
// is refused.
class TProgressBar : public TControl {
    Q_OBJECT
    Q_PROPERTY(int Min READ Min WRITE SetMin)
    Q_PROPERTY(int Max READ Max WRITE SetMax)
    Q_PROPERTY(int Position READ Position WRITE SetPosition)

public:
    explicit TProgressBar(TComponent *owner);

    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    // Throw EInvalidOperation, changing nothing, when Max would be below Min.
    void SetMin(int value);
    void SetMax(int value);
    void SetPosition(int value);

    QProgressBar *Bar() const { return bar_; }

private:
    void Update();

    QProgressBar *bar_;
    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
};
