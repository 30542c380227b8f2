#include "Application.h"

#include <QMessageBox>
#include <exception>
#include <utility>

// The sink is installed on the GUI thread, where the application object is
// made and where the store is used.
Application::Application(int& argc, char** argv)
    : QApplication(argc, argv),
      messageBoxes_([](const std::string& text) {
          ShowMessageBox(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
      }) {}

Application::~Application() = default;

// The last resort for an exception that a handler did not catch itself.
bool Application::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    ReportExceptions([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

void Application::ShowException(const QString& text) {
    ShowMessageBox(text);
}

void Application::ShowMessageBox(const QString& text) {
    // A message can come in the middle of a load or save that shows the busy
    // cursor; over the box the user needs the ordinary one.
    struct ArrowWhileBusy {
        bool busy = QApplication::overrideCursor() != nullptr;
        ArrowWhileBusy() {
            if (busy) QApplication::setOverrideCursor(Qt::ArrowCursor);
        }
        ~ArrowWhileBusy() {
            if (busy) QApplication::restoreOverrideCursor();
        }
    } arrow;
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}
