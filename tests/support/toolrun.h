#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace testsupport {

// What a tool of the build said when it was run as a user runs it.
struct ToolRun {
    int exitCode;   // -1 when it did not finish within the time given, or crashed
    QString errors; // its standard error
};

// Runs the program `program` with `arguments` and waits for it at most `timeoutMs`.
inline ToolRun RunTool(const QString &program, const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit)
        return {-1, QStringLiteral("did not finish")};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

} // namespace testsupport
