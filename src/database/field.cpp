/*
 * Converts the current row's values and finds fields by position or name. A field keeps no value:
 * each read asks its TFieldSource, which must outlive it. TFields owns the fields, and its lookups
 * lend pointers that the next Build or Clear leaves dangling.
 */
#include "field.h"

#include "cellvalue.h"
#include "core/exceptions.h"

#include <QCoreApplication>

TField::TField(TFieldSource *source, int index, engines::Column column)
    : source_(source), index_(index), column_(std::move(column))
{}

QString TField::AsString() const
{
    // The default separator applies, so reals keep a full stop in any locale.
    return database::DisplayText(Value());
}

int TField::AsInteger() const
{
    const QVariant v = Value();
    if (v.isNull())
        throw EConvertError(
            QCoreApplication::translate("TField", "Field '%1' is null").arg(FieldName()));
    bool ok = false;
    qlonglong n = 0;
    switch (v.metaType().id()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Bool:
        n = v.toLongLong(&ok);
        break;
    // Doubles go through their text: 3.0 gives "3" and passes, 3.5 fails instead of being rounded.
    default:
        n = v.toString().trimmed().toLongLong(&ok);
        break;
    }
    // Parsing in 64 bits lets 3000000000 be rejected here, not truncated by the cast.
    if (!ok || n < INT32_MIN || n > INT32_MAX)
        throw EConvertError(
            QCoreApplication::translate("TField", "'%1' is not a valid integer value")
                .arg(v.toString()));
    return static_cast<int>(n);
}

TField *TFields::Item(int index) const
{
    if (index < 0 || index >= Count())
        throw EDatabaseError(
            QCoreApplication::translate("TField", "List index out of bounds (%1)").arg(index));
    return fields_[static_cast<std::size_t>(index)].get();
}

TField *TFields::FindField(const QString &name) const
{
    // Among names equal but for case, the first column wins.
    for (const auto &f : fields_)
        if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}

TField *TFields::FieldByName(const QString &name) const
{
    if (TField *f = FindField(name))
        return f;
    throw EDatabaseError(QCoreApplication::translate("TField", "Field '%1' not found").arg(name));
}

void TFields::Build(TFieldSource *source, const std::vector<engines::Column> &columns)
{
    fields_.clear();
    fields_.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i)
        fields_.push_back(std::make_unique<TField>(source, static_cast<int>(i), columns[i]));
}
