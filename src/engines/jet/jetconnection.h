#pragma once

#include "engines/engine.h"

#include <QByteArray>
#include <QString>

namespace engines::jet {

// A Jet 3, Jet 4 or ACE file, opened read-only. Every statement runs in a reader process of its
// own (loadtimer-jet-reader), so a count and a background fetch can run at once, and a damaged
// file that hangs or crashes the reader only ends that statement with an error.
class JetConnection final : public Connection {
public:
    // `fileName` is the file to open, `displayName` its name as the connection string gives it.
    // Throws EOleException when the file cannot be opened for reading.
    JetConnection(QByteArray fileName, QString displayName);

    // As above, with the reader program given (tests start stand-ins that hang or crash).
    JetConnection(QByteArray fileName, QString displayName, QByteArray reader);

    bool CanUpdate() const override { return false; }
    QString SourceName() const override { return displayName_; }

    // The reader beside the running program, or in the build tree for tests, as the system
    // names the file.
    static QByteArray DefaultReader();

private:
    std::unique_ptr<Cursor> DoExecute(const QString &sql) override;
    std::unique_ptr<Cursor> DoExecuteForBackground(const QString &sql) override;
    std::vector<QVariant> DoApply(const RowChange &change) override; // always throws

    // The file the name names now, open for reading only, for a reader to take over. Throws
    // EOleException when it is gone, is no regular file or cannot be opened.
    int OpenForReader() const;

    QByteArray fileName_;
    QString displayName_;
    QByteArray reader_;
};

} // namespace engines::jet
