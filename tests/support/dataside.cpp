/*
 * Wires an ADO connection and a data set on top of it. `root` owns both, so the raw pointers are
 * valid only while it lives. The constructor sets properties and makes no open call.
 */
#include "dataside.h"

#include "sqlitefile.h"

#include "database/adoconnection.h"
#include "database/adodataset.h"

namespace testdb {

DataSide::DataSide(const QString &file) : root(std::make_unique<TComponent>())
{
    connection = new TADOConnection(root.get());
    connection->SetName(QStringLiteral("ADOConnection1"));
    connection->SetConnectionString(ConnectionString(file));
    connection->SetLoginPrompt(false);
    connection->SetMode(cmShareDenyNone);
    dataSet = new TADODataSet(root.get());
    dataSet->SetName(QStringLiteral("ADODataSet1"));
    dataSet->SetConnection(connection);
    dataSet->SetCommandText(QStringLiteral("select * from Table1"));
    dataSet->SetCursorType(ctStatic);
}

// Defaulted here because deleting `root` needs the complete TComponent, which the header only
// forward-declares.
DataSide::~DataSide() = default;

} // namespace testdb
