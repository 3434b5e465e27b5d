// loadbench: how close the program's full load comes to the bare engine and to a plain Qt
// model, and how responsive the window stays meanwhile. See UsageText() and the README.

#include "benchoptions.h"
#include "benchreport.h"
#include "benchrun.h"
#include "loadcurve.h"

#include "engines/engine.h"
#include "shell/waitbox.h"
#include "core/exceptions.h"

#include <QApplication>
#include <QFile>

#include <cstdio>
#include <exception>

int main(int argc, char *argv[])
{
    // The grid is shown, but no one looks at it: the offscreen platform unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QTextStream out(stdout);
    QTextStream err(stderr);
    const auto note = [&err](const QString &text) {
        err << "loadbench: " << text << '\n';
        err.flush();
    };

    loadbench::Command command;
    try {
        command = loadbench::ParseCommandLine(app.arguments().mid(1));
    } catch (const std::exception &e) {
        err << "loadbench: " << e.what() << "\n\n" << loadbench::UsageText();
        return 2;
    }
    if (command.kind == loadbench::Command::Kind::Help) {
        out << loadbench::UsageText();
        return 0;
    }

    engines::InitializeEngines();
    // The program's wait hook, as the application installs it: a UI-thread engine call (the
    // start-up open, the first rows of a background load, the count) pays for its looks at
    // the wait as it does in the program.
    shell::WaitBox waitBox;
    engines::WaitHook *const previousHook = engines::SetWaitHook(&waitBox);
    int status = 0;
    try {
        if (command.kind == loadbench::Command::Kind::Run) {
            const loadbench::RunResult result = loadbench::RunBenchmark(command.run, note);
            if (command.run.json)
                loadbench::PrintJson(result, out);
            else
                loadbench::PrintTable(result, out);
        } else {
            QFile file(command.curve.out);
            QTextStream fileOut(&file);
            if (!command.curve.out.isEmpty()
                && !file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
                throw std::runtime_error(
                    QStringLiteral("cannot write %1").arg(command.curve.out).toStdString());
            loadbench::PrintLoadCurve(command.curve, command.curve.out.isEmpty() ? out : fileOut,
                                      note);
        }
    } catch (const Exception &e) {
        err << "loadbench: " << e.Message() << '\n';
        status = 1;
    } catch (const std::exception &e) {
        err << "loadbench: " << e.what() << '\n';
        status = 1;
    }
    engines::SetWaitHook(previousHook);
    engines::FinalizeEngines();
    return status;
}
