#pragma once

#include "component.h"
#include "storedobject.h"

#include <QMetaMethod>

#include <vector>

// Builds a root object (a form) and its components from stored settings, in the steps of the
// loading protocol:
//   1. the root's own settings, in stored order;
//   2. each component, in stored order: created with the root as owner, given its parent,
//      BeginLoading(), its settings applied (Connected/Active are only noted by the components);
//   3. the references between them, in the order they were read;
//   4. the root's fields named like the components (pointer properties of the root class);
//   5. the events, bound by name to methods of the root class;
// then, after the caller has arranged the layout, CompleteLoading() calls Loaded() on the root
// and every component in creation order.
//
// A setting that cannot be applied throws EReadError: stored settings that do not fit their
// classes are a fault of the program, not of its environment.
namespace core {

class FormReader {
public:
    // `root` is not null; `description` must outlive the reader.
    FormReader(TComponent *root, const StoredObject &description);

    void ReadComponents(); // steps 1 to 5
    void CompleteLoading();

private:
    struct Reference {
        TComponent *component;
        QString property;
        QString target;
        int line;
    };
    struct EventBinding {
        TComponent *component;
        QString event;
        QString method;
        int line;
    };

    void ReadObject(TComponent *component, const StoredObject &description);
    void CreateChildren(TComponent *parent, const StoredObject &description);
    void ApplySetting(TComponent *component, const StoredProperty &property);
    void ResolveReferences();
    void AssignFields();
    void BindEvents();
    TComponent *FindTarget(const QString &name) const;
    QMetaMethod FindMethod(const QString &name) const;

    TComponent *root_;
    const StoredObject &description_;
    std::vector<TComponent *> created_;
    std::vector<Reference> references_;
    std::vector<EventBinding> events_;
};

} // namespace core
