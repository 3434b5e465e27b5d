#pragma once

#include <QString>
#include <QVariant>

#include <vector>

// The stored description of a form and its components, as read from its text (see
// storedsettingsparser.h). Values keep the kind they were written as, because the reader
// treats an identifier (a reference, an event, an enumerated value) differently from a string.
struct StoredValue {
    enum class Kind {
        Integer,    // QVariant int (or qlonglong beyond 32 bits)
        String,     // QString
        Identifier, // QString: clBtnFace, cmShareDenyNone, DataSource1, Button1Click
        Boolean,    // bool: True / False
        Set,        // QStringList: [fsBold, fsItalic] or []
        Collection, // QVariantList: <> (only empty collections are written)
    };
    Kind kind = Kind::Integer;
    QVariant value;
};

struct StoredProperty {
    QString name; // may be dotted: Font.Height
    StoredValue value;
    int line = 0;
};

struct StoredObject {
    QString name;
    QString className;
    std::vector<StoredProperty> properties; // in stored order
    std::vector<StoredObject> children;     // in stored order
    int line = 0;
};
