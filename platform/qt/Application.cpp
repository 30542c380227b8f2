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

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowException(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        // An exception of no known type carries no text.
        ShowException(QString());
    }
    return false;
}

void Application::ShowException(const QString& text) {
    ShowMessageBox(text);
}

void Application::ShowMessageBox(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}
