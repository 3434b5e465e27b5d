#pragma once

#include "referenceload.h"

namespace loadbench {

// What a Qt programmer would write: a QSqlQueryModel over "select * from Table1" with Qt's
// SQLite driver, fetchMore until every row is in.
class QtModelReference final : public ReferenceLoad {
public:
    explicit QtModelReference(const QString &file);
    ~QtModelReference() override;

    QString Name() const override { return QStringLiteral("qt-model"); }
    ReferenceSample Run() override;

private:
    QString connectionName_;
};

} // namespace loadbench
