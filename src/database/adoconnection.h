#pragma once

#include "adotypes.h"
#include "core/component.h"

#include <memory>

namespace engines {
class Connection;
}

// The one connection to a database. It connects when loading ends (stored Connected = True)
// and on demand, whenever a data set or command needs it while it is closed; once open it
// stays open (KeepConnection) until it is closed explicitly or destroyed.
class TADOConnection : public TComponent {
    Q_OBJECT
    Q_PROPERTY(QString ConnectionString READ ConnectionString WRITE SetConnectionString)
    Q_PROPERTY(QString Provider READ Provider WRITE SetProvider)
    Q_PROPERTY(TConnectMode Mode READ Mode WRITE SetMode)
    Q_PROPERTY(bool LoginPrompt READ LoginPrompt WRITE SetLoginPrompt)
    Q_PROPERTY(bool Connected READ Connected WRITE SetConnected)
    Q_PROPERTY(TCursorLocation CursorLocation READ CursorLocation WRITE SetCursorLocation)
    Q_PROPERTY(bool KeepConnection READ KeepConnection WRITE SetKeepConnection)
    Q_PROPERTY(TConnectOption ConnectOptions READ ConnectOptions WRITE SetConnectOptions)

public:
    explicit TADOConnection(TComponent *owner);
    ~TADOConnection() override;

    // Once connected, without its password unless "Persist Security Info" is true: connecting
    // again after Close() then needs the password given again (or found by the engine itself, as
    // libpq finds one in ~/.pgpass).
    QString ConnectionString() const { return connectionString_; }
    void SetConnectionString(const QString &value) { connectionString_ = value; }
    QString Provider() const { return provider_; }
    void SetProvider(const QString &value) { provider_ = value; }
    TConnectMode Mode() const { return mode_; }
    void SetMode(TConnectMode value) { mode_ = value; }
    bool LoginPrompt() const { return loginPrompt_; }
    void SetLoginPrompt(bool value) { loginPrompt_ = value; }
    TCursorLocation CursorLocation() const { return cursorLocation_; }
    void SetCursorLocation(TCursorLocation value) { cursorLocation_ = value; }
    bool KeepConnection() const { return keepConnection_; }
    void SetKeepConnection(bool value) { keepConnection_ = value; }
    TConnectOption ConnectOptions() const { return connectOptions_; }
    void SetConnectOptions(TConnectOption value) { connectOptions_ = value; }

    // While loading, Connected = True is only noted; Loaded() connects.
    bool Connected() const { return connection_ != nullptr; }
    void SetConnected(bool value);
    void Open();  // connects when closed; throws the engine's error, staying closed
    void Close(); // does nothing when closed

    // Whether the connect that loading ended with (stored Connected = True) failed, and no
    // connect has succeeded since: that failure has been reported, and the components that
    // complete their loading after this one do not try again only to report it once more.
    bool FailedWhenLoaded() const { return failedWhenLoaded_; }

    // The engine connection, connecting first when closed (connect on demand).
    engines::Connection &EngineConnection();

    // Only for tests: makes `connection` this component's open connection in place of the one
    // the connection string would give (an engine whose failures a test steers); not null.
    void AdoptEngineConnection(std::unique_ptr<engines::Connection> connection);

    void Loaded() override;
    void SetStoredProperty(const QString &name, const QVariant &value) override;

signals:
    // After each successful connect and after each close.
    void AfterConnect();
    void AfterDisconnect();

private:
    QString connectionString_;
    QString provider_;
    TConnectMode mode_ = cmUnknown;
    bool loginPrompt_ = true;
    TCursorLocation cursorLocation_ = clUseClient;
    bool keepConnection_ = true;
    TConnectOption connectOptions_ = coConnectUnspecified;
    bool storedConnected_ = false;
    bool failedWhenLoaded_ = false;
    std::unique_ptr<engines::Connection> connection_;
};
