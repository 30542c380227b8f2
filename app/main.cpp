// Program entry. The command line is answered first: --help and --version
// print and end, and without a display the program says how to run it
// instead of letting Qt abort. Then the application object, the main window
// and the message loop run inside one guarded block; an exception that
// leaves them is shown in a message box (one of no known type with an empty
// text) and the exit code is 0. A file named on the command line is opened
// once the message loop runs, the way the Load command opens a chosen file.
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Application.h"
#include "CommandLine.h"
#include "EarlyRead.h"
#include "FaultReport.h"
#include "files/FileName.h"
#include "FormMain.h"
#include "Preferences.h"
#include "ProjectRoot.h"
#include "QtTranslations.h"

namespace {

void ReportStartupFailure(const std::unique_ptr<Application>& app, const QString& text) {
    if (app) {
        Application::ShowBox(text, QString());
    } else {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    }
}

// Qt ends the program when no platform can be started, for instance when
// DISPLAY names a display that cannot be reached. While the application
// object is made, Qt's messages are held back; a fatal one gives the one
// line about the display and exit code 1 instead of an abort, and otherwise
// the held messages go out as usual once the object is made.
class PlatformStartGuard {
public:
    PlatformStartGuard() { previous_ = qInstallMessageHandler(&PlatformStartGuard::Hold); }
    ~PlatformStartGuard() {
        qInstallMessageHandler(previous_);
        for (const Held& held : held_) {
            if (previous_ != nullptr) previous_(held.type, QMessageLogContext(), held.text);
        }
        held_.clear();
    }
    PlatformStartGuard(const PlatformStartGuard&) = delete;
    PlatformStartGuard& operator=(const PlatformStartGuard&) = delete;

private:
    struct Held {
        QtMsgType type;
        QString text;
    };
    static void Hold(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtFatalMsg) {
            std::fputs(UnreachableDisplayText().c_str(), stderr);
            std::_Exit(1);
        }
        held_.push_back({type, text});
    }
    static inline QtMessageHandler previous_ = nullptr;
    static inline std::vector<Held> held_;
};

// The file named on the command line, opened as Load opens a chosen file.
// When it cannot be read, standard error says why too (from the load's
// result), before any message box about it comes up.
void OpenNamedFile(TFrmMain& form, const QString& file) {
    bool reported = false;
    const auto report = [&reported, &file, &form] {
        if (std::exchange(reported, true)) return;
        QString reason = QString::fromLocal8Bit(LoadFailureReason(form.LastLoad()));
        if (reason.isEmpty()) reason = QStringLiteral("cannot be read");
        std::fprintf(stderr, "dibview: %s: %s\n", ShownName(QFile::encodeName(file).toStdString()).c_str(),
                     reason.toLocal8Bit().constData());
    };
    MessageSink previous;
    previous = SetMessageSink([&previous, &report](const std::string& text) {
        report();
        if (previous) previous(text);
    });
    const bool done = form.OpenFile(file, true);
    SetMessageSink(std::move(previous));
    if (!done) report();
}

// Before a file that takes long to read (kLongLoadBytes): waits, a second
// at most, until the window is on the screen, and paints it there, so that
// the file is read under a painted window rather than an empty frame. A
// small file is read at once and shown by the window's first paint.
void PaintOnceShown(TFrmMain& form, const QString& file) {
    const std::string name = CompleteBmpName(QFile::encodeName(file).toStdString());
    if (QFileInfo(QFile::decodeName(name.c_str())).size() < kLongLoadBytes) return;
    QElapsedTimer waited;
    waited.start();
    while (form.windowHandle() != nullptr && !form.windowHandle()->isExposed() && waited.elapsed() < 1000) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(2);
    }
    form.repaint();
}

void RunMainWindow(const QString& file) {
    SetProjectRoot(StartupProjectRoot());
    // A long file is read while the window is built, and shown once the
    // window is painted (PaintOnceShown), as it would be if read only then.
    std::unique_ptr<EarlyRead> early = StartEarlyRead(file, LoadPreferences().everyKind);
    TFrmMain form;
    form.SetEarlyRead(std::move(early));
    FrmMain = &form;
    form.show();
    if (!file.isEmpty()) {
        QTimer::singleShot(0, &form, [&form, file] {
            PaintOnceShown(form, file);
            OpenNamedFile(form, file);
        });
    }
    Application::exec();
    FrmMain = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    // Saving onto a pipe whose reader has gone, or past the file-size limit
    // (ulimit -f), fails with the save message (EPIPE, EFBIG) instead of
    // ending the program: the save then puts back what it changed.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    InstallFaultReport();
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
        {
            PlatformStartGuard guard;
            app = std::make_unique<Application>(argc, argv);
        }
        InstallQtTranslations(*app);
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
