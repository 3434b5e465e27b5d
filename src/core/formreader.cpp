/*
 * Turns a parsed description tree into live components that belong to a root. One pass over the
 * tree creates the components and applies plain settings, while settings that name another
 * component or a method are queued in references_ and events_, because their targets may come
 * later in the text. After the pass the queues are worked off, references before events, with the
 * root's pointer properties filled in between. created_ carries the creation order on to
 * AssignFields and CompleteLoading, so ReadComponents has to run first.
 */
#include "formreader.h"

#include "classregistry.h"
#include "exceptions.h"

#include <QCoreApplication>
#include <QMetaProperty>

namespace core {

namespace {

// Asks the meta-object whether the property is declared as a pointer to a QObject class. A name
// the class does not declare, a dotted one such as Font.Height included, gives index -1 and so
// false.
bool IsReferenceProperty(const TComponent *component, const QString &name)
{
    const QMetaObject *meta = component->metaObject();
    const int index = meta->indexOfProperty(name.toLatin1().constData());
    return index >= 0 && (meta->property(index).metaType().flags() & QMetaType::PointerToQObject);
}

[[noreturn]] void FailAt(int line, const QString &what)
{
    throw EReadError(QCoreApplication::translate("core::FormReader", "Stored settings, line %1: %2")
                         .arg(line)
                         .arg(what));
}

} // namespace

FormReader::FormReader(TComponent *root, const StoredObject &description)
    : root_(root), description_(description)
{
    Q_ASSERT(root);
}

void FormReader::ReadComponents()
{
    // The names must be equal, so a description of a base or derived class is refused as well. The
    // check stands before BeginLoading(), so a mismatch leaves the root as it was.
    const QString rootClass = QString::fromLatin1(root_->metaObject()->className());
    if (description_.className != rootClass)
        FailAt(description_.line, QCoreApplication::translate(
                                      "core::FormReader", "the description is of class %1, not %2")
                                      .arg(description_.className, rootClass));
    root_->BeginLoading();
    ReadObject(root_, description_);
    CreateChildren(root_, description_);
    ResolveReferences();
    AssignFields();
    BindEvents();
}

// CreateChildren appends a component before it descends into it, so a parent is told before the
// components nested in it.
void FormReader::CompleteLoading()
{
    root_->Loaded();
    for (TComponent *component : created_)
        component->Loaded();
}

void FormReader::ReadObject(TComponent *component, const StoredObject &description)
{
    component->SetName(description.name);
    for (const StoredProperty &property : description.properties) {
        try {
            ApplySetting(component, property);
        } catch (const EReadError &error) {
            // The component's error is thrown again with the line of the setting in front;
            // exceptions of other types pass through unchanged.
            FailAt(property.line, error.Message());
        }
    }
}

// Walks the tree depth first. The root owns the components of every level, while the parent is the
// object they are nested in. For Panel1 holding Button1, followed by Edit1, created_ becomes
// Panel1, Button1, Edit1.
void FormReader::CreateChildren(TComponent *parent, const StoredObject &description)
{
    for (const StoredObject &child : description.children) {
        // With the root as the common owner, a name has to be unique in the whole form, not just
        // under one parent; FindTarget relies on that.
        if (root_->FindComponent(child.name))
            FailAt(child.line, QCoreApplication::translate("core::FormReader",
                                                           "a component named %1 already exists")
                                   .arg(child.name));
        TComponent *component = nullptr;
        try {
            component = CreateComponent(child.className, root_);
        } catch (const EReadError &error) {
            FailAt(child.line, error.Message());
        }
        created_.push_back(component);
        component->SetParentComponent(parent);
        component->BeginLoading();
        ReadObject(component, child);
        CreateChildren(component, child);
    }
}

// Only identifiers can be queued. DataSource = DataSource1 becomes a reference if the class
// declares DataSource as a QObject pointer, OnClick = Button1Click becomes an event, and Color =
// clBtnFace is applied at once as text. The pointer test comes first, so a pointer property whose
// name begins with On counts as a reference.
void FormReader::ApplySetting(TComponent *component, const StoredProperty &property)
{
    const StoredValue &value = property.value;
    if (value.kind == StoredValue::Kind::Identifier) {
        if (IsReferenceProperty(component, property.name)) {
            references_.push_back(
                {component, property.name, value.value.toString(), property.line});
            return;
        }
        if (property.name.startsWith(u"On")) {
            events_.push_back({component, property.name, value.value.toString(), property.line});
            return;
        }
    }
    component->SetStoredProperty(property.name, value.value);
}

// The root's own name is compared separately, so that a component can refer to the form itself.
// Null when the name is not found.
TComponent *FormReader::FindTarget(const QString &name) const
{
    if (root_->Name().compare(name, Qt::CaseInsensitive) == 0)
        return root_;
    return root_->FindComponent(name);
}

void FormReader::ResolveReferences()
{
    for (const Reference &reference : references_) {
        TComponent *target = FindTarget(reference.target);
        if (!target)
            FailAt(reference.line,
                   QCoreApplication::translate("core::FormReader",
                                               "%1.%2 refers to %3, which does not exist")
                       .arg(reference.component->Name(), reference.property, reference.target));
        try {
            reference.component->SetStoredProperty(reference.property,
                                                   QVariant::fromValue<QObject *>(target));
        } catch (const EReadError &error) {
            FailAt(reference.line, error.Message());
        }
    }
}

void FormReader::AssignFields()
{
    const QMetaObject *meta = root_->metaObject();
    for (TComponent *component : created_) {
        const int index = meta->indexOfProperty(component->Name().toLatin1().constData());
        // A component needs no field: without a property of exactly its name on the root it is
        // passed over.
        if (index < 0)
            continue;
        QMetaProperty field = meta->property(index);
        if (!(field.metaType().flags() & QMetaType::PointerToQObject))
            continue;
        QVariant value = QVariant::fromValue<QObject *>(component);
        // convert() casts to the field's class and fails when the component is not of that class,
        // so no field receives a pointer of the wrong type. created_ holds no lines, so the
        // message names the component instead.
        if (!value.convert(field.metaType()) || !field.write(root_, value))
            throw EReadError(
                QCoreApplication::translate("core::FormReader", "Field %1.%2 does not fit a %3")
                    .arg(root_->Name(), component->Name(),
                         QString::fromLatin1(component->metaObject()->className())));
    }
}

// Goes by name alone and does not compare parameters. Inherited methods have the lower indexes, so
// counting down meets a derived class's method before one of the same name in its base. When
// nothing fits, the result is an invalid QMetaMethod, which BindEvents tests for.
QMetaMethod FormReader::FindMethod(const QString &name) const
{
    const QMetaObject *meta = root_->metaObject();
    const QByteArray wanted = name.toLatin1();
    for (int i = meta->methodCount() - 1; i >= 0; --i) { // the most derived class first
        const QMetaMethod method = meta->method(i);
        if (method.name() == wanted && method.methodType() != QMetaMethod::Signal)
            return method;
    }
    return {};
}

void FormReader::BindEvents()
{
    for (const EventBinding &binding : events_) {
        const QMetaMethod method = FindMethod(binding.method);
        if (!method.isValid())
            FailAt(binding.line,
                   QCoreApplication::translate("core::FormReader", "method %1 of %2 does not exist")
                       .arg(binding.method, root_->Name()));
        try {
            // The root is the receiver of every event, whichever component raises it.
            binding.component->BindEvent(binding.event, root_, method);
        } catch (const EReadError &error) {
            FailAt(binding.line, error.Message());
        }
    }
}

} // namespace core
