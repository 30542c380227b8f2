#include "Application.h"

#include <QFile>
#include <QMessageBox>
#include <cstring>
#include <exception>
#include <utility>

// The sink is installed on the GUI thread, where the application object is
// made and where the store is used.
Application::Application(int& argc, char** argv)
    : QApplication(argc, argv),
      messageBoxes_([](const std::string& text) {
          ShowMessageBox(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
      }) {}

QString Application::FailureReason(const FailureFacts& facts) {
    if (facts.error != 0) return QString::fromLocal8Bit(std::strerror(facts.error));
    if (!facts.reason.empty()) return QString::fromStdString(facts.reason);
    return QString::fromStdString(facts.english);
}

QString Application::FailureDetails(const FailureFacts& facts, const QLocale& locale) {
    QStringList lines;
    if (locale.language() != QLocale::Korean && !facts.english.empty()) {
        lines << QString::fromStdString(facts.english);
    }
    const QString reason = facts.error != 0 || !facts.reason.empty() ? FailureReason(facts) : QString();
    const QString file = QFile::decodeName(facts.file.c_str());
    if (!file.isEmpty() && !reason.isEmpty()) {
        lines << QStringLiteral("%1: %2").arg(file, reason);
    } else if (!file.isEmpty() || !reason.isEmpty()) {
        lines << file + reason;
    }
    return lines.join(QLatin1Char('\n'));
}

Application::~Application() = default;

// The last resort for an exception that a handler did not catch itself.
bool Application::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    ReportExceptions([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

void Application::ShowMessageBox(const QString& text) {
    ShowBox(text, FailureDetails(ShownFacts(), QLocale()));
}

void Application::ShowBox(const QString& text, const QString& details) {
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
    QMessageBox box(QMessageBox::Warning, QApplication::applicationName(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setInformativeText(details);
    box.exec();
}
