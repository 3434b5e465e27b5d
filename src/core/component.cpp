/*
 * Keeps a component in its owner's list from construction to destruction, and applies stored
 * settings to it through Qt's property system. The owner is also the QObject parent, so the list
 * has to be emptied before QObject deletes its children. A setting that cannot be applied ends in
 * EReadError.
 */
#include "component.h"

#include <QCoreApplication>
#include <QMetaProperty>

#include <algorithm>

TComponent::TComponent(TComponent *owner) : QObject(owner), owner_(owner)
{
    if (owner_)
        owner_->InsertComponent(this);
}

TComponent::~TComponent()
{
    // Left to ~QObject, the owned components would be deleted after components_ is gone and would
    // still call RemoveComponent() on it.
    DestroyComponents();
    if (owner_)
        owner_->RemoveComponent(this);
}

void TComponent::DestroyComponents()
{
    while (!components_.empty()) {
        TComponent *last = components_.back();
        delete last; // removes itself from components_
    }
}

void TComponent::InsertComponent(TComponent *component)
{
    components_.push_back(component);
}

void TComponent::RemoveComponent(TComponent *component)
{
    components_.erase(std::remove(components_.begin(), components_.end(), component),
                      components_.end());
}

TComponent *TComponent::FindComponent(const QString &name) const
{
    // Among equal names the first created wins; an empty name finds the first unnamed component.
    for (TComponent *c : components_)
        if (c->Name().compare(name, Qt::CaseInsensitive) == 0)
            return c;
    return nullptr;
}

void TComponent::Loaded()
{
    loading_ = false;
}

void TComponent::SetStoredProperty(const QString &name, const QVariant &value)
{
    const QMetaObject *meta = metaObject();
    const int index = meta->indexOfProperty(name.toLatin1().constData());
    if (index < 0)
        throw EReadError(
            QCoreApplication::translate("TComponent", "Property %1 does not exist").arg(name));
    QMetaProperty property = meta->property(index);
    QVariant converted = value;
    // For an int property the text "12" is written as 12, while "abc" fails to convert and throws
    // before write() is reached.
    if (!converted.convert(property.metaType()) || !property.write(this, converted))
        throw EReadError(
            QCoreApplication::translate("TComponent", "Invalid property value for %1.%2")
                .arg(Name(), name));
}

void TComponent::BindEvent(const QString &eventName, QObject *, const QMetaMethod &)
{
    throw EReadError(
        QCoreApplication::translate("TComponent", "Property %1 does not exist").arg(eventName));
}
