#pragma once

#include "engines/snapshot.h"

#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

// Where a field's value lives: the current row of a data set or of a command's result.
class TFieldSource {
public:
    virtual QVariant FieldValue(int index) const = 0;
    virtual void SetFieldValue(int index, const QVariant &value) = 0;

protected:
    ~TFieldSource() = default;
};

// One column of an open result, giving access to its value in the current row. Values are
// QVariants: null for NULL, qint64, double, QString, QByteArray (blob), bool, QDate,
// QDateTime, and exact decimals as QString.
class TField {
public:
    TField(TFieldSource *source, int index, engines::Column column);

    QString FieldName() const { return column_.name; }
    const engines::Column &Column() const { return column_; }
    engines::CellType DataType() const { return column_.declaredType; }

    QVariant Value() const { return source_->FieldValue(index_); }
    void SetValue(const QVariant &value) { source_->SetFieldValue(index_, value); }
    bool IsNull() const { return Value().isNull(); }
    QString AsString() const;
    void SetAsString(const QString &text) { SetValue(text); }
    // The value as a 32-bit integer; throws EConvertError for NULL, non-numbers and overflow.
    int AsInteger() const;

private:
    TFieldSource *source_;
    int index_;
    engines::Column column_;
};

// The fields of a result, in the result's column order.
class TFields {
public:
    int Count() const { return static_cast<int>(fields_.size()); }
    TField *Item(int index) const; // throws EDatabaseError when out of range
    TField *operator[](int index) const { return Item(index); }
    TField *FindField(const QString &name) const;   // null when there is none
    TField *FieldByName(const QString &name) const; // throws EDatabaseError when there is none

    void Build(TFieldSource *source, const std::vector<engines::Column> &columns);
    void Clear() { fields_.clear(); }

private:
    std::vector<std::unique_ptr<TField>> fields_;
};
