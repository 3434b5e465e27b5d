#pragma once

#include <QCoreApplication>
#include <QMetaMethod>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <vector>

#include "exceptions.h"

// The base of everything that stored settings can create: it has a name and an owner, it is
// destroyed with its owner (in the reverse order of creation), and it takes part in the loading
// protocol: while its settings are being read it is "loading", and Loaded() is the step at which
// deferred settings (Connected, Active, ...) take effect.
//
// The QObject parent of a component is its owner. Controls keep their Qt widget separately
// (see TControl), because the widget's parent is the form's client area, not the owner.
class TComponent : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Name READ Name WRITE SetName)

public:
    explicit TComponent(TComponent *owner = nullptr);
    ~TComponent() override;

    TComponent *Owner() const { return owner_; }
    QString Name() const { return objectName(); }
    void SetName(const QString &name) { setObjectName(name); }

    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent *Components(int index) const { return components_.at(index); }
    TComponent *FindComponent(const QString &name) const;

    // Loading protocol. The reader calls BeginLoading() right after creating the component,
    // applies its stored settings, resolves references and finally calls Loaded() on every
    // component in creation order. Overrides call the base first, then apply what they deferred.
    bool IsLoading() const { return loading_; }
    void BeginLoading() { loading_ = true; }
    virtual void Loaded();

    // Applies one stored setting. The default writes the Qt property of that name and throws
    // EReadError when there is none or the value does not fit. Components override it for
    // settings that are not plain properties (dotted names such as Font.Height, sets, events).
    virtual void SetStoredProperty(const QString &name, const QVariant &value);

    // Binds a stored event setting (OnClick = Button1Click) to a method of the root object.
    // The default throws EReadError: components that have events override it.
    virtual void BindEvent(const QString &eventName, QObject *target, const QMetaMethod &method);

    // Called by the reader right after creating a component whose description stands inside
    // `parent`'s (the form, for its controls), before its settings are applied. Controls place
    // their widget on the parent's client area; the default does nothing.
    virtual void SetParentComponent(TComponent *parent) { Q_UNUSED(parent); }

protected:
    // Destroys the owned components, last created first. Classes whose destruction tears down
    // something the owned components depend on (a form's widgets) call it first thing in their
    // destructor; ~TComponent calls it for the rest.
    void DestroyComponents();

private:
    void InsertComponent(TComponent *component);
    void RemoveComponent(TComponent *component);

    TComponent *owner_;
    std::vector<TComponent *> components_;
    bool loading_ = false;
};

// An event slot: one handler per event, called only through the owning component. A handler
// is either a method bound from stored settings or, for tests and tools, any callable.
template <typename... Args>
class TEvent {
public:
    using Handler = std::function<void(Args...)>;

    TEvent &operator=(Handler handler)
    {
        handler_ = std::move(handler);
        return *this;
    }
    explicit operator bool() const { return static_cast<bool>(handler_); }
    void operator()(Args... args) const
    {
        if (handler_)
            handler_(std::forward<Args>(args)...);
    }

    // Binds a method found by name on target; the method's parameter types must be exactly
    // Args (names of the registered meta types). Throws EReadError when they differ.
    void Bind(QObject *target, const QMetaMethod &method);

private:
    Handler handler_;
};

template <typename... Args>
void TEvent<Args...>::Bind(QObject *target, const QMetaMethod &method)
{
    Q_ASSERT(target && method.isValid());
    const QMetaType expected[] = {QMetaType(), QMetaType::fromType<Args>()...};
    bool fits = method.parameterCount() == static_cast<int>(sizeof...(Args))
                && method.returnMetaType() == QMetaType::fromType<void>();
    for (int i = 0; fits && i < method.parameterCount(); ++i)
        fits = method.parameterMetaType(i) == expected[i + 1];
    if (!fits)
        throw EReadError(QCoreApplication::translate(
                             "TComponent", "Method %1 does not have the signature of the event")
                             .arg(QString::fromLatin1(method.methodSignature())));
    QPointer<QObject> guard(target);
    const int index = method.methodIndex();
    handler_ = [guard, index](Args... args) {
        if (!guard)
            return;
        void *argv[] = {nullptr, static_cast<void *>(&args)...};
        QMetaObject::metacall(guard.data(), QMetaObject::InvokeMetaMethod, index, argv);
    };
}
