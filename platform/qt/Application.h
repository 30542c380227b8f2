// The application object of the window: a QApplication that shows the
// store's messages in a modal message box and reports an exception escaping
// an event handler in a message box, after which the program goes on.
#pragma once

#include <QApplication>
#include <QLocale>
#include <QString>
#include <exception>

#include "MessageSink.h"

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    ~Application() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // Runs an event handler's work and reports an exception that leaves it.
    // Handlers catch their own exceptions this way, before they can pass
    // through the toolkit's event code, which is not built to unwind.
    template <class Work>
    static void ReportExceptions(Work&& work) {
        try {
            work();
        } catch (const std::exception& error) {
            ShowBox(QString::fromLocal8Bit(error.what()), QString());
        } catch (...) {
            ShowBox(QString(), QString());  // an exception of no known type carries no text
        }
    }
    // A modal message box with `text`, the window's way of showing a message:
    // a warning, with the details of the calling thread's last failure (see
    // FailureDetails) below the text.
    static void ShowMessageBox(const QString& text);
    // What a message box adds below its text: the message in English where
    // the locale is not Korean, then the file's name and why, as far as the
    // facts know them. Empty when they know nothing.
    static QString FailureDetails(const FailureFacts& facts, const QLocale& locale);
    // Why, in one phrase: the system's error text, else the reason the core
    // gave, else the English message.
    static QString FailureReason(const FailureFacts& facts);
    // A modal warning box with `text` and `details` below it; the report of
    // an exception shows its text with no details.
    static void ShowBox(const QString& text, const QString& details);

private:
    ScopedMessageSink messageBoxes_;
};
