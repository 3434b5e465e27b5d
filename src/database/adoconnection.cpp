/*
 * Holds one engine connection and derives the open state from whether connection_ is set. While
 * loading, a requested state waits in storedConnected_ until Loaded() acts on it; afterwards
 * SetConnected() and EngineConnection() lead to Open(). Stored settings that arrive as identifier
 * text are turned into enum values here.
 */
#include "adoconnection.h"

#include "engines/connectionstring.h"
#include "engines/engine.h"
#include "core/reporting.h"

TADOConnection::TADOConnection(TComponent *owner) : TComponent(owner) {}

TADOConnection::~TADOConnection()
{
    Close();
}

void TADOConnection::SetConnected(bool value)
{
    if (IsLoading()) {
        storedConnected_ = value;
        return;
    }
    if (value)
        Open();
    else
        Close();
}

void TADOConnection::Open()
{
    if (connection_)
        return;
    // If this throws, connection_ stays null and the string keeps its password, so a later Open()
    // can retry.
    connection_ = engines::Connect(connectionString_);
    failedWhenLoaded_ = false;
    // As ADO does unless "Persist Security Info" is true: once connected the string reads
    // without its password, and the text that held it is overwritten (the engine has what it
    // needs to connect again on its own).
    QString kept = engines::ConnectionStringWithoutSecrets(connectionString_);
    if (kept != connectionString_) {
        engines::WipeText(connectionString_);
        connectionString_ = std::move(kept);
    }
    emit AfterConnect();
}

void TADOConnection::Close()
{
    if (!connection_)
        return;
    // Reset before the signal, so handlers already see Connected() as false.
    connection_.reset();
    emit AfterDisconnect();
}

engines::Connection &TADOConnection::EngineConnection()
{
    Open();
    return *connection_;
}

void TADOConnection::AdoptEngineConnection(std::unique_ptr<engines::Connection> connection)
{
    Q_ASSERT(connection);
    // An open connection is dropped first, so listeners get AfterDisconnect before AfterConnect.
    Close();
    connection_ = std::move(connection);
    if (connection_)
        emit AfterConnect();
}

void TADOConnection::Loaded()
{
    TComponent::Loaded();
    if (storedConnected_) {
        storedConnected_ = false;
        // Set before the attempt because Open() clears it on success; true remains only when
        // connecting throws.
        failedWhenLoaded_ = true;
        core::Guard([this] { Open(); });
    }
}

void TADOConnection::SetStoredProperty(const QString &name, const QVariant &value)
{
    // Names match in any letter case; others go to the base class.
    if (name.compare(QLatin1String("Mode"), Qt::CaseInsensitive) == 0)
        SetMode(database::ConnectModeFromIdentifier(value.toString()));
    else if (name.compare(QLatin1String("CursorLocation"), Qt::CaseInsensitive) == 0)
        SetCursorLocation(database::CursorLocationFromIdentifier(value.toString()));
    else if (name.compare(QLatin1String("ConnectOptions"), Qt::CaseInsensitive) == 0)
        SetConnectOptions(database::ConnectOptionFromIdentifier(value.toString()));
    else
        TComponent::SetStoredProperty(name, value);
}
