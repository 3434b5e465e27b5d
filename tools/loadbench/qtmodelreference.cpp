/*
 * Times how long Qt's SQL query model takes to read all of Table1 from a SQLite file, over a named
 * read-only connection that lives as long as the object.
 */
#include "qtmodelreference.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>

#include <stdexcept>

namespace loadbench {

QtModelReference::QtModelReference(const QString &file)
    : connectionName_(QStringLiteral("loadbench-qt-model"))
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
    db.setDatabaseName(file);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!db.open())
        throw std::runtime_error("qt-model reference: " + db.lastError().text().toStdString());
}

QtModelReference::~QtModelReference()
{
    {
        QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
        db.close();
    }
    // Qt wants no QSqlDatabase copy alive when a connection is removed, hence the inner scope
    // above.
    QSqlDatabase::removeDatabase(connectionName_);
}

ReferenceSample QtModelReference::Run()
{
    ReferenceSample sample;
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    QElapsedTimer clock;
    clock.start();
    {
        QSqlQueryModel model;
        model.setQuery(QSqlQuery(QStringLiteral("select * from Table1"), db));
        if (model.lastError().isValid())
            throw std::runtime_error("qt-model reference: "
                                     + model.lastError().text().toStdString());
        // The model reads rows in batches, and rowCount gives only those fetched so far, so it is
        // asked after the loop.
        while (model.canFetchMore())
            model.fetchMore();
        sample.rows = model.rowCount();
        // Taken while the model still exists, so freeing its rows is not counted.
        sample.loadMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    }
    return sample;
}

} // namespace loadbench
