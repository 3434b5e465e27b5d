/*
 * Builds a top-level window from stored settings and keeps its place, outer size, font and focus
 * in step with the screen and the window manager. The constructor makes the window, a scroll area
 * and the client widget; ReadStoredSettings then creates the components and lays them out. The
 * geometry setters record the stored frame and apply it at once, while events passed to
 * HandleWindowEvent correct the size when the frame becomes known. All forms share focusedForm, so
 * an activation fires OnActivate only when another form, or none, held it.
 */
#include "form.h"

#include "control.h"
#include "formwindow.h"
#include "core/exceptions.h"
#include "core/reporting.h"
#include "core/formreader.h"
#include "core/storedsettingsparser.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <cmath>

namespace {

// The program's focused form (see the class comment).
QPointer<TForm> focusedForm;

int screenPixelsPerInchOverride = 0;

// The stored settings name the fonts of the platform they were made on. "MS Sans Serif" is
// mapped to installed sans fonts whose "0" at 11 pixels is 13 pixels high, as the stored layout
// expects; WenQuanYi Micro Hei also carries the Chinese captions.
void EnsureFontSubstitutes()
{
    // The substitution table belongs to the whole program, so the static's initialiser fills it
    // once, on the first call.
    static const bool inserted = [] {
        QFont::insertSubstitutions(
            QStringLiteral("MS Sans Serif"),
            {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("DejaVu Sans")});
        return true;
    }();
    Q_UNUSED(inserted);
}

// Multiplies in double, so a large product cannot overflow int, and rounds to nearest: 100 * 16 /
// 13 gives 123. The denominator must not be zero.
int Scaled(int value, int numerator, int denominator)
{
    return static_cast<int>(std::lround(static_cast<double>(value) * numerator / denominator));
}

} // namespace

TForm::TForm(TComponent *owner) : TComponent(owner), window_(std::make_unique<TFormWindow>(this))
{
    auto *layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    scrollArea_ = new QScrollArea(window_.get());
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setFocusPolicy(Qt::NoFocus);
    // The client grows with the viewport but not below its minimum size, so the minimum set in
    // UpdateScrollExtent is what brings up the scroll bars.
    scrollArea_->setWidgetResizable(true);
    scrollArea_->setBackgroundRole(QPalette::Window);
    client_ = new QWidget;
    client_->setAutoFillBackground(true);
    scrollArea_->setWidget(client_);
    layout->addWidget(scrollArea_);

    // clBtnFace: the background is the system's button-face colour.
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    window_->setPalette(palette);

    ApplyPosition();
    ApplyOuterSize();
}

TForm::~TForm()
{
    // The QPointer would clear itself only in the QObject destructor, after the components are
    // gone, and name a half-destroyed form until then.
    if (focusedForm == this)
        focusedForm = nullptr;
    DestroyComponents(); // the controls' widgets live in the window
}

// While the window is visible the four getters report its real frame; otherwise they give the
// stored values, which the user's moving or resizing does not change.
int TForm::Left() const
{
    return window_->isVisible() ? window_->frameGeometry().x() : left_;
}
int TForm::Top() const
{
    return window_->isVisible() ? window_->frameGeometry().y() : top_;
}
int TForm::Width() const
{
    return window_->isVisible() ? window_->frameGeometry().width() : width_;
}
int TForm::Height() const
{
    return window_->isVisible() ? window_->frameGeometry().height() : height_;
}

void TForm::SetLeft(int left)
{
    left_ = left;
    ApplyPosition();
}

void TForm::SetTop(int top)
{
    top_ = top;
    ApplyPosition();
}

QMargins TForm::FrameMargins() const
{
    // Until the window is shown the frame counts as empty, so ApplyOuterSize gives the window the
    // whole outer size and AdjustForFrame corrects it later.
    if (QWindow *handle = window_->windowHandle(); handle && window_->isVisible())
        return handle->frameMargins();
    return {};
}

// The position of a top-level widget is that of its frame; Qt places it so once the window
// manager has framed the window. The stored position was made for a screen of a given size:
// on a smaller one (or one scaled up, which is smaller in Qt's coordinates) the frame would
// hang off its edge, so it is moved onto the available area of the screen it is on.
void TForm::ApplyPosition()
{
    const QPoint stored(left_, top_);
    // A point outside all screens gives null, and the primary screen is used instead.
    QScreen *screen = QGuiApplication::screenAt(stored);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen) {
        window_->move(stored);
        return;
    }
    window_->move(FramePlace(QRect(stored, QSize(width_, height_)), screen->availableGeometry()));
}

QPoint TForm::FramePlace(const QRect &frame, const QRect &available)
{
    Q_ASSERT(frame.isValid());
    Q_ASSERT(available.isValid());
    // On an area from 0 to 1920, a frame 320 long stored at 1800 goes to 1920 - 320 = 1600. The
    // length test also keeps the clamp's upper bound from falling below its lower one, which
    // std::clamp does not allow.
    const auto place = [](int start, int length, int areaStart, int areaLength) {
        if (length >= areaLength)
            return areaStart;
        return std::clamp(start, areaStart, areaStart + areaLength - length);
    };
    return {place(frame.x(), frame.width(), available.x(), available.width()),
            place(frame.y(), frame.height(), available.y(), available.height())};
}

void TForm::SetWidth(int width)
{
    width_ = width;
    ApplyOuterSize();
}

void TForm::SetHeight(int height)
{
    height_ = height;
    ApplyOuterSize();
}

void TForm::ApplyOuterSize()
{
    const QMargins frame = FrameMargins();
    // resize takes the size without the frame: a width of 320 with 4 pixels of frame on each side
    // gives 312.
    window_->resize(std::max(1, width_ - frame.left() - frame.right()),
                    std::max(1, height_ - frame.top() - frame.bottom()));
}

// The frame is known only once the window manager has framed the mapped window; the client
// area is then made smaller once, so that the outer size is the stored one.
void TForm::AdjustForFrame()
{
    // A maximised or minimised window is left alone with the flag unset, so an event after its
    // return to normal size does the work.
    if (frameAdjusted_ || !window_->isVisible() || window_->windowState() != Qt::WindowNoState)
        return;
    QWindow *handle = window_->windowHandle();
    if (!handle)
        return;
    const QMargins frame = handle->frameMargins();
    if (frame.isNull())
        return;
    // Set before the resize, whose Resize event comes back here through HandleWindowEvent. Since
    // it stays set, later events do not undo the user's own resizing.
    frameAdjusted_ = true;
    ApplyOuterSize();
}

QString TForm::Caption() const
{
    return window_->windowTitle();
}

void TForm::SetCaption(const QString &caption)
{
    if (caption != window_->windowTitle())
        window_->setWindowTitle(caption);
}

void TForm::SetAutoScroll(bool value)
{
    autoScroll_ = value;
    const Qt::ScrollBarPolicy policy = value ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    scrollArea_->setHorizontalScrollBarPolicy(policy);
    scrollArea_->setVerticalScrollBarPolicy(policy);
}

QFont TForm::Font() const
{
    return window_->font();
}

QWidget *TForm::Widget() const
{
    return window_.get();
}
QWidget *TForm::ClientArea() const
{
    return client_;
}

// The outer size is known only once all settings are read, so the frame is placed again here.
void TForm::Show()
{
    ApplyPosition();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void TForm::ShowMaximized()
{
    ApplyPosition(); // where the window goes when it is restored
    window_->showMaximized();
    window_->raise();
    window_->activateWindow();
}

void TForm::ShowMinimizedInactive()
{
    ApplyPosition(); // where the window goes when it is restored
    // Stays set until the user restores the window; HandleWindowEvent then finds it, clears it and
    // activates the window.
    window_->setAttribute(Qt::WA_ShowWithoutActivating, true);
    window_->showMinimized();
}

void TForm::Close()
{
    window_->close();
}
bool TForm::Visible() const
{
    return window_->isVisible();
}

int TForm::ScreenPixelsPerInch()
{
    if (screenPixelsPerInchOverride > 0)
        return screenPixelsPerInchOverride;
    if (QScreen *screen = QGuiApplication::primaryScreen())
        return static_cast<int>(std::lround(screen->logicalDotsPerInch()));
    return 96;
}

void TForm::SetScreenPixelsPerInchOverride(int pixelsPerInch)
{
    screenPixelsPerInchOverride = pixelsPerInch;
}

void TForm::SetStoredProperty(const QString &name, const QVariant &value)
{
    if (name == u"Color") {
        const QString color = value.toString();
        QPalette palette = window_->palette();
        if (color == u"clBtnFace")
            palette.setColor(QPalette::Window, palette.color(QPalette::Button));
        else if (color == u"clWindow")
            palette.setColor(QPalette::Window, palette.color(QPalette::Base));
        else
            throw EReadError(
                QCoreApplication::translate("TForm", "Invalid property value for %1.Color")
                    .arg(Name()));
        window_->setPalette(palette);
        return;
    }
    // The font's parts are only recorded here, in whatever order they come; ApplyFont puts them
    // together once all are read.
    if (name == u"Font.Name") {
        fontName_ = value.toString();
        return;
    }
    if (name == u"Font.Height") {
        fontHeight_ = value.toInt();
        return;
    }
    if (name == u"Font.Style") {
        fontStyle_ = value.toStringList();
        return;
    }
    // The platform's text colour and character set are what the form uses anyway.
    if (name == u"Font.Color" || name == u"Font.Charset") {
        const QString v = value.toString();
        if (v != u"clWindowText" && v != u"DEFAULT_CHARSET")
            throw EReadError(
                QCoreApplication::translate("TForm", "Invalid property value for %1.%2")
                    .arg(Name(), name));
        return;
    }
    TComponent::SetStoredProperty(name, value);
}

void TForm::BindEvent(const QString &eventName, QObject *target, const QMetaMethod &method)
{
    if (eventName == u"OnActivate")
        OnActivate.Bind(target, method);
    else
        TComponent::BindEvent(eventName, target, method);
}

void TForm::ReadStoredSettings()
{
    // Inside a constructor metaObject() gives the class being constructed, so the call must come
    // from the concrete form's own constructor, or a base class's name would be looked up.
    const QString path
        = QStringLiteral(":/forms/%1.dfm").arg(QString::fromLatin1(metaObject()->className()));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EReadError(QCoreApplication::translate("TForm", "Resource %1 not found").arg(path));
    ReadStoredSettings(QString::fromUtf8(file.readAll()));
}

void TForm::ReadStoredSettings(const QString &text)
{
    const StoredObject description = core::ParseStoredSettings(text);
    core::FormReader reader(this, description);
    reader.ReadComponents();
    // The order matters: ApplyFont measures the text height that ScaleControls works with, and the
    // scroll extent is taken from the scaled bounds.
    ApplyFont();
    ScaleControls();
    ArrangeTabOrder();
    UpdateScrollExtent();
    reader.CompleteLoading();
}

void TForm::ApplyFont()
{
    EnsureFontSubstitutes();
    const int madeFor = pixelsPerInch_ > 0 ? pixelsPerInch_ : ScreenPixelsPerInch();
    QFont font(fontName_);
    // The sign of the height is dropped: -11 made for 96 gives 13.75 on a screen of 120, rounded
    // to 14. With no stored density the factor is 1. Qt needs a pixel size above 0, hence the
    // lower limit.
    font.setPixelSize(std::max(1, Scaled(std::abs(fontHeight_), ScreenPixelsPerInch(), madeFor)));
    font.setBold(fontStyle_.contains(u"fsBold"));
    font.setItalic(fontStyle_.contains(u"fsItalic"));
    font.setUnderline(fontStyle_.contains(u"fsUnderline"));
    font.setStrikeOut(fontStyle_.contains(u"fsStrikeOut"));
    window_->setFont(font); // the controls take the form's font
    measuredTextHeight_ = QFontMetrics(font).height();
}

void TForm::ScaleControls()
{
    if (textHeight_ <= 0 || measuredTextHeight_ == textHeight_)
        return;
    for (int i = 0; i < ComponentCount(); ++i) {
        auto *control = qobject_cast<TControl *>(Components(i));
        if (!control)
            continue;
        const QRect r = control->BoundsRect();
        // Edges are scaled, not sizes, so controls that touch still touch. From 13 to 16, a
        // control at 11 with width 25 gets the edges 14 and 44, just where a neighbour at 36 now
        // starts; scaling the width by itself would give 31 and an overlap of one pixel.
        const int left = Scaled(r.left(), measuredTextHeight_, textHeight_);
        const int top = Scaled(r.top(), measuredTextHeight_, textHeight_);
        const int right = Scaled(r.left() + r.width(), measuredTextHeight_, textHeight_);
        const int bottom = Scaled(r.top() + r.height(), measuredTextHeight_, textHeight_);
        control->SetBounds(left, top, right - left, bottom - top);
    }
}

namespace {

std::vector<TControl *> ControlsInTabOrder(const TComponent *form)
{
    std::vector<TControl *> controls;
    for (int i = 0; i < form->ComponentCount(); ++i)
        if (auto *control = qobject_cast<TControl *>(form->Components(i));
            control && control->Widget())
            controls.push_back(control);
    // Controls without a stored TabOrder come last, in creation order.
    std::stable_sort(controls.begin(), controls.end(), [](TControl *a, TControl *b) {
        // A negative order turns into a very large number, -1 into 4294967295, and so sorts after
        // the others.
        const unsigned ka = static_cast<unsigned>(a->TabOrder());
        const unsigned kb = static_cast<unsigned>(b->TabOrder());
        return ka < kb;
    });
    return controls;
}

bool TakesFocus(const QWidget *widget)
{
    // isHidden() rather than isVisible(), because it does not depend on whether the window itself
    // is shown.
    return (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() && !widget->isHidden();
}

} // namespace

void TForm::ArrangeTabOrder()
{
    QWidget *previous = nullptr;
    for (TControl *control : ControlsInTabOrder(this)) {
        QWidget *widget = control->Widget();
        // Disabled and hidden controls stay in the chain, as their state may change later; only
        // those that refuse Tab are passed over.
        if (!(widget->focusPolicy() & Qt::TabFocus))
            continue;
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

void TForm::FocusFirstControl()
{
    for (TControl *control : ControlsInTabOrder(this)) {
        if (TakesFocus(control->Widget())) {
            control->Widget()->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void TForm::UpdateScrollExtent()
{
    QRect extent;
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto *control = qobject_cast<TControl *>(Components(i)))
            extent = extent.united(control->BoundsRect());
    // QRect::right() is left + width - 1, hence the + 1: a control at 10 with width 25 needs 35.
    // With no controls the null extent has right() -1 and the minimum is 0.
    client_->setMinimumSize(std::max(0, extent.right() + 1), std::max(0, extent.bottom() + 1));
}

void TForm::Activated()
{
    if (!activatedBefore_) {
        activatedBefore_ = true;
        FocusFirstControl();
    }
    if (focusedForm == this)
        return;
    // Recorded before the handler runs, so when a message box opened by the handler closes and
    // this form is activated again, OnActivate does not fire twice.
    focusedForm = this;
    core::Guard([this] { OnActivate(this); });
}

void TForm::HandleWindowEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::WindowActivate:
        // Size first, so that the OnActivate handler finds the window already corrected if its
        // frame is known.
        AdjustForFrame();
        Activated();
        break;
    case QEvent::WindowStateChange: {
        const auto *change = static_cast<QWindowStateChangeEvent *>(event);
        const bool restored = (change->oldState() & Qt::WindowMinimized)
                              && !(window_->windowState() & Qt::WindowMinimized);
        // ShowMinimizedInactive sets the attribute, so an ordinary restore skips this. Clearing it
        // makes the step happen once and lets later shows activate the window.
        if (restored && window_->testAttribute(Qt::WA_ShowWithoutActivating)) {
            window_->setAttribute(Qt::WA_ShowWithoutActivating, false);
            window_->raise();
            window_->activateWindow();
        }
        AdjustForFrame();
        break;
    }
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
        AdjustForFrame();
        break;
    default:
        break;
    }
}
