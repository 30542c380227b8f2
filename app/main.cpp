// Program entry: the application object, the main window and the message
// loop inside one guarded block. An exception that leaves them is shown in a
// message box (one of no known type with an empty text); the exit code is 0
// in every case.
#include <QString>
#include <cstdio>
#include <exception>
#include <memory>

#include "Application.h"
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

void RunMainWindow() {
    SetProjectRoot(StartupProjectRoot());
    TFrmMain form;
    FrmMain = &form;
    form.show();
    Application::exec();
    FrmMain = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    std::unique_ptr<Application> app;
    try {
        app = std::make_unique<Application>(argc, argv);
        RunMainWindow();
    } catch (const std::exception& error) {
        FrmMain = nullptr;
        ReportStartupFailure(app, QString::fromLocal8Bit(error.what()));
    } catch (...) {
        FrmMain = nullptr;
        ReportStartupFailure(app, QString());
    }
    return 0;
}
