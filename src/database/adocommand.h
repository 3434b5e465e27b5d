#pragma once

#include "adoconnection.h"
#include "adotypes.h"
#include "recordset.h"
#include "core/component.h"

#include <QPointer>
#include <QVariantList>

#include <memory>

// A statement run on the shared connection, synchronously, whenever Execute() is called.
class TADOCommand : public TComponent {
    Q_OBJECT
    Q_PROPERTY(QString CommandText READ CommandText WRITE SetCommandText)
    Q_PROPERTY(TADOConnection *Connection READ Connection WRITE SetConnection)
    Q_PROPERTY(TCommandType CommandType READ CommandType WRITE SetCommandType)
    Q_PROPERTY(TExecuteOptions ExecuteOptions READ ExecuteOptions WRITE SetExecuteOptions)
    Q_PROPERTY(QVariantList Parameters READ Parameters WRITE SetParameters)

public:
    explicit TADOCommand(TComponent *owner);

    QString CommandText() const { return commandText_; }
    void SetCommandText(const QString &text) { commandText_ = text; }
    TADOConnection *Connection() const { return connection_.data(); }
    void SetConnection(TADOConnection *connection) { connection_ = connection; }
    TCommandType CommandType() const { return commandType_; }
    void SetCommandType(TCommandType type) { commandType_ = type; }
    TExecuteOptions ExecuteOptions() const { return executeOptions_; }
    void SetExecuteOptions(TExecuteOptions options) { executeOptions_ = options; }
    QVariantList Parameters() const { return {}; }
    void SetParameters(const QVariantList &parameters);

    // Connects on demand, runs the text and returns its result, positioned on the first row.
    // The connection stays open whether it succeeds or fails.
    std::unique_ptr<TADORecordset> Execute();

    void SetStoredProperty(const QString &name, const QVariant &value) override;

private:
    QString commandText_;
    QPointer<TADOConnection> connection_;
    TCommandType commandType_ = cmdText;
    TExecuteOptions executeOptions_;
};
