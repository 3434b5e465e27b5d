#pragma once

#include "core/component.h"
#include "core/notifyevent.h"

#include <QFont>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QStringList>

#include <memory>

class QCloseEvent;
class QEvent;
class QScrollArea;
class QWidget;
class TFormWindow;
class TCustomADODataSet;

// A top-level window built from stored settings. Left/Top are the frame's position on the
// screen, used as stored where the frame fits on the available area of the screen (see
// FramePlace); Width/Height its outer size, frame included once the window manager
// has told its frame (without one the frame is empty). The controls sit on a client area that
// scrolls (AutoScroll) when the window is smaller than the area they cover; they are anchored
// top left and keep their places when the window is resized.
//
// Scaling happens once, while the settings are read: the font is sized for the screen's
// density, and when the height of "0" in it differs from the stored TextHeight every control's
// edges are multiplied by the measured height over TextHeight. The window's own size is not.
//
// OnActivate fires when the form becomes the program's focused form: the form in which the
// keyboard focus last entered a window of the program. Switching programs, minimising and
// restoring, and the program's message boxes do not change the focused form, so they fire
// nothing.
class TForm : public TComponent {
    Q_OBJECT
    Q_PROPERTY(int Left READ Left WRITE SetLeft)
    Q_PROPERTY(int Top READ Top WRITE SetTop)
    Q_PROPERTY(int Width READ Width WRITE SetWidth)
    Q_PROPERTY(int Height READ Height WRITE SetHeight)
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(int PixelsPerInch READ PixelsPerInch WRITE SetPixelsPerInch)
    Q_PROPERTY(int TextHeight READ TextHeight WRITE SetTextHeight)
    Q_PROPERTY(bool AutoScroll READ AutoScroll WRITE SetAutoScroll)

public:
    explicit TForm(TComponent *owner);
    ~TForm() override;

    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void SetLeft(int left);
    void SetTop(int top);
    void SetWidth(int width);
    void SetHeight(int height);

    QString Caption() const;
    void SetCaption(const QString &caption);

    int PixelsPerInch() const { return pixelsPerInch_; }
    void SetPixelsPerInch(int value) { pixelsPerInch_ = value; }
    int TextHeight() const { return textHeight_; }
    void SetTextHeight(int value) { textHeight_ = value; }
    bool AutoScroll() const { return autoScroll_; }
    void SetAutoScroll(bool value);

    // The font as sized for the screen (after loading) and the height of "0" measured in it.
    QFont Font() const;
    int MeasuredTextHeight() const { return measuredTextHeight_; }

    TNotifyEvent OnActivate;

    QWidget *Widget() const;     // the top-level window
    QWidget *ClientArea() const; // where the controls are placed
    QScrollArea *ScrollArea() const { return scrollArea_; }

    void Show();
    void ShowMaximized();
    // Shows only the taskbar entry; the window is shown in normal state and activated when the
    // user restores it.
    void ShowMinimizedInactive();
    void Close();
    bool Visible() const;

    // Where a frame goes on a screen's available area: where it is when it lies inside,
    // otherwise moved by the least distance that brings it inside; on an axis where it is
    // longer than the area, it starts where the area starts. The size is not changed.
    static QPoint FramePlace(const QRect &frame, const QRect &available);

    void SetStoredProperty(const QString &name, const QVariant &value) override;
    void BindEvent(const QString &eventName, QObject *target, const QMetaMethod &method) override;

    // The screen density the font is sized for; a test may replace it (0 = the screen's).
    static int ScreenPixelsPerInch();
    static void SetScreenPixelsPerInchOverride(int pixelsPerInch);

    // Called by the window. A close request first writes the rows being edited; when one
    // cannot be written, a question box says why and asks whether to discard the change or to
    // keep editing, which refuses the close and leaves the row and the input as they were.
    void HandleWindowEvent(QEvent *event);
    void HandleCloseRequest(QCloseEvent *event);

    // The answers of the question box of a close with a row that cannot be written; Keep
    // editing is the default and the escape button.
    static QString DiscardButtonText();
    static QString KeepEditingButtonText();

signals:
    // The window closed (its pending rows written or, as the user chose, discarded first);
    // the application ends the program when its main form closes.
    void Closed();

protected:
    // Reads the stored settings of the form's class from the program's resources
    // (":/forms/<class name>.dfm"); the constructor of a concrete form calls it.
    void ReadStoredSettings();
    // Reads stored settings given as text.
    void ReadStoredSettings(const QString &text);

private:
    QMargins FrameMargins() const;
    void ApplyPosition();
    void ApplyOuterSize();
    void ApplyFont();
    void ScaleControls();
    void ArrangeTabOrder();
    void UpdateScrollExtent();
    void FocusFirstControl();
    void AdjustForFrame();
    void Activated();
    // Writes the data set's pending row for the window's closing. Returns false when it
    // cannot be written and the user chose to keep editing (the row stays as it was).
    bool WritePendingRowBeforeClosing(TCustomADODataSet &dataSet);

    std::unique_ptr<TFormWindow> window_;
    QScrollArea *scrollArea_ = nullptr; // owned by window_
    QWidget *client_ = nullptr;         // owned by scrollArea_

    int left_ = 0;
    int top_ = 0;
    int width_ = 320;
    int height_ = 240;
    bool frameAdjusted_ = false;
    bool activatedBefore_ = false;
    bool autoScroll_ = true;
    int pixelsPerInch_ = 0; // 0: made for the screen it runs on
    int textHeight_ = 0;    // 0: no text height stored, nothing to scale
    int measuredTextHeight_ = 0;

    QString fontName_ = QStringLiteral("MS Sans Serif");
    int fontHeight_ = -11;
    QStringList fontStyle_;
};
