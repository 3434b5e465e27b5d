/*
 * Runs a command text on its connection and hands the rows back as a recordset. Stored settings
 * arrive by name through SetStoredProperty; whether the connection and the command type will do is
 * tested only in Execute, so loading does not depend on them. Parameters go to CheckNoParameters
 * and are not kept.
 */
#include "adocommand.h"

#include "engines/engine.h"
#include "engines/uiwait.h"
#include "parameters.h"

#include <QCoreApplication>

TADOCommand::TADOCommand(TComponent *owner) : TComponent(owner) {}

void TADOCommand::SetParameters(const QVariantList &parameters)
{
    database::CheckNoParameters(parameters);
}

std::unique_ptr<TADORecordset> TADOCommand::Execute()
{
    if (!connection_)
        throw EDatabaseError(
            QCoreApplication::translate("TADOCommand", "%1: Missing Connection or ConnectionString")
                .arg(Name()));
    // cmdUnknown is let through and run as text.
    if (commandType_ != cmdText && commandType_ != cmdUnknown)
        throw EDatabaseError(
            QCoreApplication::translate("TADOCommand", "%1: only text commands are supported")
                .arg(Name()));
    // The statement and its rows are one wait for the user, with one clock.
    const engines::UiWait wait;
    std::unique_ptr<engines::Cursor> cursor = connection_->EngineConnection().Execute(commandText_);
    // The cursor is destroyed on return, so the recordset has to take what it needs from it during
    // construction.
    return std::make_unique<TADORecordset>(*cursor);
}

void TADOCommand::SetStoredProperty(const QString &name, const QVariant &value)
{
    if (name.compare(QLatin1String("CommandType"), Qt::CaseInsensitive) == 0)
        SetCommandType(database::CommandTypeFromIdentifier(value.toString()));
    else if (name.compare(QLatin1String("ExecuteOptions"), Qt::CaseInsensitive) == 0)
        SetExecuteOptions(TExecuteOptions::FromIdentifiers(value.toStringList()));
    else if (name.compare(QLatin1String("Parameters"), Qt::CaseInsensitive) == 0)
        database::CheckNoParameters(value);
    else
        TComponent::SetStoredProperty(name, value);
}
