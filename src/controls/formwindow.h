#pragma once

#include <QWidget>

class TForm;

// The top-level Qt window of a form; it hands its window events to the form.
class TFormWindow : public QWidget {
    Q_OBJECT

public:
    explicit TFormWindow(TForm *form);

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    TForm *form_;
};
