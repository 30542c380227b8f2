#include "Application.h"

#include <QMessageBox>
#include <exception>
#include <utility>

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    previousSink_ = SetMessageSink(
        [](const std::string& text) { ShowMessageBox(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))); });
}

Application::~Application() {
    SetMessageSink(std::move(previousSink_));
}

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
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}
