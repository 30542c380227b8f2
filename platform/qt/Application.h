// The application object of the window: a QApplication that shows the
// store's messages in a modal message box and reports an exception escaping
// an event handler in a message box, after which the program goes on.
#pragma once

#include <QApplication>
#include <QString>
#include <exception>

#include "MessageSink.h"

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    ~Application() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // The standard report of an exception: a modal message box with its text.
    static void ShowException(const QString& text);
    // Runs an event handler's work and reports an exception that leaves it.
    // Handlers catch their own exceptions this way, before they can pass
    // through the toolkit's event code, which is not built to unwind.
    template <class Work>
    static void ReportExceptions(Work&& work) {
        try {
            work();
        } catch (const std::exception& error) {
            ShowException(QString::fromLocal8Bit(error.what()));
        } catch (...) {
            ShowException(QString());  // an exception of no known type carries no text
        }
    }
    // A modal message box with `text`, the window's way of showing a message.
    static void ShowMessageBox(const QString& text);

private:
    ScopedMessageSink messageBoxes_;
};
