/*
 * Builds forms from stored settings texts and checks the order in which loading proceeds. The
 * recording components and the form pass their steps to Record(), which appends them to the list
 * that Log points at, so steps of different objects end up in one sequence that can be compared as
 * a whole. Log is set only between init() and cleanup(), and the component classes must be
 * registered before a form is read. A second, data-driven test sends broken texts through
 * Application->CreateForm and checks what is left behind after the failure.
 */
#include "support/reportcapture.h"

#include "controls/control.h"
#include "controls/form.h"
#include "shell/application.h"
#include "core/classregistry.h"
#include "core/exceptions.h"
#include "shell/guiapplication.h"
#include "core/notifyevent.h"

#include <QLineEdit>
#include <QtTest>

namespace {

// Null outside a test function, when Record() drops its entries. The list itself belongs to the
// TestLoading object.
QStringList *Log = nullptr;

void Record(const QString &entry)
{
    if (Log)
        *Log << entry;
}

} // namespace

// A non-visual component that records every step of the loading protocol. Like the database
// components it only notes Active = True while loading and opens in Loaded(), reporting a
// failure to open at once.
class TRecorder : public TComponent {
    Q_OBJECT
    Q_PROPERTY(QString Text READ Text WRITE SetText)
    Q_PROPERTY(bool Active READ Active WRITE SetActive)
    Q_PROPERTY(bool FailToOpen MEMBER failToOpen_)
    Q_PROPERTY(TRecorder *Link READ Link WRITE SetLink)

public:
    explicit TRecorder(TComponent *owner) : TComponent(owner)
    {
        Record(QStringLiteral("new TRecorder"));
    }

    QString Text() const { return text_; }
    void SetText(const QString &text)
    {
        text_ = text;
        Record(Name() + QStringLiteral(".Text=") + text);
    }
    bool Active() const { return active_; }
    void SetActive(bool value)
    {
        // This check has to come before the one on failToOpen_: Rec2 stores FailToOpen = True
        // ahead of Active = True, and reading its settings must not throw. active_ stays false
        // until Loaded() asks again.
        if (IsLoading()) {
            storedActive_ = value;
            Record(Name() + QStringLiteral(".Active noted"));
            return;
        }
        // Thrown before active_ changes, so a failed opening leaves Active() false.
        if (failToOpen_)
            throw EOleException(QStringLiteral("Could not find file '1.mdb'."), int(0x80004005));
        active_ = value;
        Record(Name() + QStringLiteral(".Active"));
    }
    TRecorder *Link() const { return link_; }
    void SetLink(TRecorder *link)
    {
        link_ = link;
        // The link must not be null, and it needs its name by now. Edit1 can refer to Rec2, which
        // is stored after it, because references are set once the components exist.
        Record(Name() + QStringLiteral(".Link=") + link->Name());
    }

    TNotifyEvent OnPing;

    void BindEvent(const QString &eventName, QObject *target, const QMetaMethod &method) override
    {
        // Only OnPing is bound here; other event names are left to the base class. The method
        // arrives already resolved, so a missing handler has to be detected before this call.
        if (eventName != u"OnPing")
            return TComponent::BindEvent(eventName, target, method);
        OnPing.Bind(target, method);
        Record(Name() + QStringLiteral(".OnPing bound"));
    }

    void Loaded() override
    {
        // IsLoading() must be false by the time SetActive(true) runs below, or the value would
        // merely be noted a second time.
        TComponent::Loaded();
        Record(Name() + QStringLiteral(".Loaded"));
        // The guard turns the exception into a report, so it does not leave Loaded() and the
        // loading of the form can go on.
        if (storedActive_)
            core::Guard([this] { SetActive(true); });
    }

private:
    QString text_;
    bool active_ = false;
    bool storedActive_ = false;
    bool failToOpen_ = false;
    TRecorder *link_ = nullptr;
};

// A visual component that records where it stands when it completes its loading.
class TRecorderControl : public TControl {
    Q_OBJECT
    Q_PROPERTY(TRecorder *Link READ Link WRITE SetLink)

public:
    explicit TRecorderControl(TComponent *owner) : TControl(owner)
    {
        SetWidget(new QLineEdit);
        Record(QStringLiteral("new TRecorderControl"));
    }
    TRecorder *Link() const { return link_; }
    void SetLink(TRecorder *link)
    {
        link_ = link;
        Record(Name() + QStringLiteral(".Link=") + link->Name());
    }
    void SetParentComponent(TComponent *parent) override
    {
        TControl::SetParentComponent(parent);
        Record(QStringLiteral("parent=") + parent->Name());
    }
    void Loaded() override
    {
        TControl::Loaded();
        // Read after the base class has finished, so these are the scaled edges: with a factor of
        // 1.3 the stored 10, 20, 100 and 10 become 13, 26, 130 and 13.
        const QRect r = Widget()->geometry();
        Record(QStringLiteral("%1.Loaded at %2,%3 %4x%5")
                   .arg(Name())
                   .arg(r.x())
                   .arg(r.y())
                   .arg(r.width())
                   .arg(r.height()));
    }

private:
    TRecorder *link_ = nullptr;
};

// The form whose loading is recorded. Its MEMBER properties carry the names of the stored
// components, which lets loading fill the pointers by name; a pointer that is still null in
// Loaded() is logged as "-".
class TOrderForm : public TForm {
    Q_OBJECT
    Q_PROPERTY(TRecorderControl *Edit1 MEMBER Edit1)
    Q_PROPERTY(TRecorder *Rec1 MEMBER Rec1)
    Q_PROPERTY(TRecorder *Rec2 MEMBER Rec2)

public:
    TRecorderControl *Edit1 = nullptr;
    TRecorder *Rec1 = nullptr;
    TRecorder *Rec2 = nullptr;
    int pings = 0;

    // Has to be invokable, since the settings give the handler only as the text "Ping" and it is
    // looked up through the meta-object.
    Q_INVOKABLE void Ping(QObject *) { ++pings; }

    // Reading starts in this constructor's body, where the fields are initialised and virtual
    // calls already reach the overrides below. From the base constructor they would reach only the
    // base versions.
    TOrderForm(TComponent *owner, const QString &text) : TForm(owner) { ReadStoredSettings(text); }

    void SetStoredProperty(const QString &name, const QVariant &value) override
    {
        // Recorded before the base class applies the value, so the entry appears even when that
        // call throws.
        Record(QStringLiteral("Form.") + name);
        TForm::SetStoredProperty(name, value);
    }
    void Loaded() override
    {
        TForm::Loaded();
        Record(QStringLiteral("Form.Loaded fields=%1,%2,%3 visible=%4")
                   .arg(Edit1 ? Edit1->Name() : "-", Rec1 ? Rec1->Name() : "-",
                        Rec2 ? Rec2->Name() : "-")
                   .arg(int(Visible())));
    }
};

namespace {

// The stored text height 10 against a measured 13 scales every edge by 1.3 before Loaded().
const char *const OrderDescription = R"(object OrderForm1: TOrderForm
  Caption = 'Order'
  TextHeight = 10
  object Edit1: TRecorderControl
    Left = 10
    Top = 20
    Width = 100
    Height = 10
    Link = Rec2
  end
  object Rec1: TRecorder
    Text = 'one'
    Active = True
    OnPing = Ping
  end
  object Rec2: TRecorder
    Link = Rec1
    Text = 'two'
    FailToOpen = True
    Active = True
  end
end
)";

} // namespace

namespace {

// Has to be set before CreateForm is called, because the form's constructor receives only the
// owner and can't be handed a text.
QString BadText;

// Created through CreateForm, reading BadText (its class name is still TOrderForm's).
class TBadForm : public TOrderForm {
public:
    explicit TBadForm(TComponent *owner) : TOrderForm(owner, BadText) {}
};

} // namespace

class TestLoading : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init()
    {
        // Runs before each test function and each data row, so entries never carry over from one
        // to the next.
        log_.clear();
        Log = &log_;
    }
    void cleanup() { Log = nullptr; }
    void followsTheLoadingProtocolInOrder();
    void badSettingsFailTheCreationAndClearTheReference_data();
    void badSettingsFailTheCreationAndClearTheReference();

private:
    QStringList log_;
};

// Classes are found by the name in the text, so this must precede the first form. The "unknown
// class" row relies on TNoSuchClass not being registered.
void TestLoading::initTestCase()
{
    core::RegisterClass<TRecorder>();
    core::RegisterClass<TRecorderControl>();
}

void TestLoading::followsTheLoadingProtocolInOrder()
{
    // Installed before the form exists, because Rec2 fails to open during the form's construction.
    // Writing the report to the same log fixes its place among the other steps.
    ReportCapture capture([](const ReportCapture::Report &report) {
        Record(QStringLiteral("report: ") + report.text);
    });
    TOrderForm form(Application, QString::fromUtf8(OrderDescription));
    const int measured = form.MeasuredTextHeight();
    // Checked first because the edges expected below hold only for 13 / 10 = 1.3; another font
    // height would give other numbers.
    QCOMPARE(measured, 13); // the installed sans fonts give "0" 13 pixels at 11 pixels

    // Link stands first in Rec2's settings but is logged after Text, as references wait for the
    // components. FailToOpen leaves no entry, being written straight to its member. The reported
    // text lacks the full stop that ends the exception's message.
    QCOMPARE(log_, (QStringList{
                       // 1. the root's settings in stored order
                       "Form.Caption",
                       "Form.TextHeight",
                       // 2. each component: created, parented, settings applied (Active noted)
                       "new TRecorderControl",
                       "parent=OrderForm1",
                       "new TRecorder",
                       "Rec1.Text=one",
                       "Rec1.Active noted",
                       "new TRecorder",
                       "Rec2.Text=two",
                       "Rec2.Active noted",
                       // 3. references in the order they were read
                       "Edit1.Link=Rec2",
                       "Rec2.Link=Rec1",
                       // 5. events
                       "Rec1.OnPing bound",
                       // 6. after fields, events and scaling: Loaded in creation order; the
                       // failure to open is reported at once and loading goes on
                       "Form.Loaded fields=Edit1,Rec1,Rec2 visible=0",
                       "Edit1.Loaded at 13,26 130x13",
                       "Rec1.Loaded",
                       "Rec1.Active",
                       "Rec2.Loaded",
                       "report: Could not find file '1.mdb'",
                   }));
    // front() needs at least one report, which the comparison above has established: QCOMPARE
    // leaves the function when it fails.
    QCOMPARE(capture.reports.front().caption, QStringLiteral("tst_loading"));
    QVERIFY(form.Rec1->Active());
    QVERIFY(!form.Rec2->Active());
    QCOMPARE(form.Edit1->Widget()->parentWidget(), form.ClientArea());
    QCOMPARE(form.Edit1->Owner(), &form);
    // The log shows only that BindEvent ran; firing the event shows that the call arrives at Ping.
    form.Rec1->OnPing(&form);
    QCOMPARE(form.pings, 1);
}

void TestLoading::badSettingsFailTheCreationAndClearTheReference_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown class")
        << "object OrderForm1: TOrderForm\n object X: TNoSuchClass\n end\nend"
        << "line 2: Class TNoSuchClass not found";
    QTest::newRow("unknown property") << "object OrderForm1: TOrderForm\n  Colour = 3\nend"
                                      << "line 2: Property Colour does not exist";
    QTest::newRow("unknown reference")
        << "object OrderForm1: TOrderForm\n object Rec1: TRecorder\n  Link = Rec9\n end\nend"
        << "line 3: Rec1.Link refers to Rec9, which does not exist";
    QTest::newRow("unknown handler")
        << "object OrderForm1: TOrderForm\n object Rec1: TRecorder\n  OnPing = Pong\n end\nend"
        << "line 3: method Pong of OrderForm1 does not exist";
    QTest::newRow("description of another class") << "object Form1: TForm1\nend"
                                                  << "line 1: the description is of class TForm1";
}

void TestLoading::badSettingsFailTheCreationAndClearTheReference()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    BadText = text;
    const int formsBefore = Application->ComponentCount();
    // Never dereferenced. Starting from null, the check below would pass even if CreateForm left
    // the reference untouched.
    TBadForm *form = reinterpret_cast<TBadForm *>(this); // anything but null
    try {
        Application->CreateForm(form);
        QFAIL("the form was created");
    } catch (const EReadError &e) {
        QVERIFY2(e.Message().contains(message), qPrintable(e.Message()));
    }
    QCOMPARE(form, nullptr);
    // A form that failed to load must not remain among the application's components.
    QCOMPARE(Application->ComponentCount(), formsBefore);
}

int main(int argc, char *argv[])
{
    // The Qt application object must exist before any widget is made. The locals are destroyed in
    // reverse order, so it also goes last.
    TGuiApplication qtApplication(argc, argv);
    TApplication application;
    TestLoading test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_loading.moc"
