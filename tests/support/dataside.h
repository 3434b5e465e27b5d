#pragma once

#include <QString>

#include <memory>

class TComponent;
class TADOConnection;
class TADODataSet;

namespace testdb {

// The components of the window's data side, owned by one root: ADOConnection1 over `file`
// and ADODataSet1 with "select * from Table1".
struct DataSide {
    explicit DataSide(const QString &file);
    ~DataSide();

    std::unique_ptr<TComponent> root;
    TADOConnection *connection = nullptr;
    TADODataSet *dataSet = nullptr;
};

} // namespace testdb
