// Program entry. The command line is answered first: --help and --version
// print and end, and without a display the program says how to run it
// instead of letting Qt abort. Then the application object, the main window
// and the message loop run inside one guarded block; an exception that
// leaves them is shown in a message box (one of no known type with an empty
// text) and the exit code is 0. A file named on the command line is opened
// once the message loop runs, the way the Load command opens a chosen file.
#include <QString>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>

#include "Application.h"
#include "CommandLine.h"
#include "FormMain.h"
#include "ProjectRoot.h"

namespace {

void ReportStartupFailure(const std::unique_ptr<Application>& app, const QString& text) {
    if (app) {
        Application::ShowException(text);
    } else {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    }
}

void RunMainWindow(const QString& file) {
    SetProjectRoot(StartupProjectRoot());
    TFrmMain form;
    FrmMain = &form;
    form.show();
    if (!file.isEmpty()) {
        QTimer::singleShot(0, &form, [&form, file] { form.OpenFile(file); });
    }
    Application::exec();
    FrmMain = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    // Saving onto a pipe whose reader has gone fails with the save message
    // instead of ending the program.
    std::signal(SIGPIPE, SIG_IGN);
    switch (EarlyAction(argc - 1, argv + 1)) {
        case CommandLine::Action::Help:
            std::fputs(UsageText().c_str(), stdout);
            return 0;
        case CommandLine::Action::Version:
            std::fputs(VersionText().c_str(), stdout);
            return 0;
        default:
            break;
    }
    if (!DisplayAvailable(argc - 1, argv + 1)) {
        std::fputs(NoDisplayText().c_str(), stderr);
        return 1;
    }

    std::unique_ptr<Application> app;
    try {
        app = std::make_unique<Application>(argc, argv);
        // Qt has taken its own options out of the arguments by now.
        const CommandLine commandLine = ParseArguments(Application::arguments().mid(1));
        if (commandLine.action == CommandLine::Action::UsageError) {
            std::fprintf(stderr, "dibview: %s\n%s", commandLine.problem.toLocal8Bit().constData(),
                         UsageText().c_str());
            return 2;
        }
        RunMainWindow(commandLine.file);
    } catch (const std::exception& error) {
        FrmMain = nullptr;
        ReportStartupFailure(app, QString::fromLocal8Bit(error.what()));
    } catch (...) {
        FrmMain = nullptr;
        ReportStartupFailure(app, QString());
    }
    return 0;
}
