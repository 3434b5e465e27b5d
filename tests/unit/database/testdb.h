#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <exception>
#include <memory>
#include <vector>

struct sqlite3;
class TComponent;
class TADOConnection;
class TADODataSet;

// Small helpers over real SQLite files for the database and grid tests.
namespace testdb {

// An independent SQLite connection to a file, as another program would hold it.
class RawConnection {
public:
    explicit RawConnection(const QString &file, bool create = true);
    ~RawConnection();
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    void Exec(const QString &sql); // throws std::runtime_error with SQLite's message
    QVariant Value(const QString &sql);       // the first column of the first row
    QVariantList Row(const QString &sql);     // the first row

private:
    sqlite3 *db_ = nullptr;
};

void Exec(const QString &file, const QString &sql);
QVariant Value(const QString &file, const QString &sql);
QVariantList Row(const QString &file, const QString &sql);

QString ConnectionString(const QString &file);

// The components of the window's data side, owned by one root: ADOConnection1 over `file`
// and ADODataSet1 with "select * from Table1".
struct DataSide {
    explicit DataSide(const QString &file);
    ~DataSide();

    std::unique_ptr<TComponent> root;
    TADOConnection *connection = nullptr;
    TADODataSet *dataSet = nullptr;
};

// Collects what the components hand to the default reporting while it lives.
class ReportCatcher {
public:
    ReportCatcher();
    ~ReportCatcher();
    QStringList messages;
};

} // namespace testdb
