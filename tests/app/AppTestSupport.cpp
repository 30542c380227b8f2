/*
 * Builds the fixtures of the window tests and drives the running window through Qt's event loop.
 * The pattern functions form a pair: one encodes a pixel's position as its colour, the other turns
 * a colour read from the screen back into that position. ModalDriver must be given its steps
 * before the call that opens a dialog, because it acts from timers that fire inside the dialog's
 * own event loop. FormTest gives each test a new window on a temporary project root.
 */
#include "AppTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "TestSupport.h"

namespace {
constexpr int kPollMs = 10;
// Shorter than kHangDeadlineMs, so for a single step the driver reports the missing dialog before
// WaitDone gives up.
constexpr int kModalDeadlineMs = 30000;  // generous: the tests also run under valgrind
}  // namespace

QString Q(const std::string& path) {
    return QFile::decodeName(path.c_str());
}

std::string WritePicture(const std::string& path, int width, int height, int bitCount) {
    BmpShape shape;
    shape.width = width;
    shape.height = height;
    shape.bitCount = bitCount;
    WriteFileBytes(path, BuildBmp(shape));
    return path;
}

unsigned PatternRgb(int x, int y) {
    // For x=300, y=520, red is 1*16+2=18, green 8 and blue 44; PatternPoint gets back 256+44 and
    // 512+8. From 4096 on, a block number no longer fits its four bits and the position is lost.
    const unsigned red = static_cast<unsigned>((x / 256) * 16 + y / 256);
    return (red << 16) | (static_cast<unsigned>(y % 256) << 8) | static_cast<unsigned>(x % 256);
}

QPoint PatternPoint(unsigned rgb) {
    const int red = static_cast<int>((rgb >> 16) & 0xFF);
    return {(red / 16) * 256 + static_cast<int>(rgb & 0xFF), (red % 16) * 256 + static_cast<int>((rgb >> 8) & 0xFF)};
}

void FillStoreWithPattern(DibImage& image) {
    const int w = image.GetWidth();
    const int h = image.GetHeight();
    auto bits = image.ColorBits();
    for (int row = 0; row < h; ++row) {
        // Rows are stored bottom-up: row 0 holds the picture's last line, y = h-1.
        const int y = h - 1 - row;
        for (int x = 0; x < w; ++x) {
            const unsigned rgb = PatternRgb(x, y);
            // Rows follow each other without padding, three bytes a pixel, blue first.
            const std::size_t at = (static_cast<std::size_t>(row) * w + x) * 3;
            bits[at] = static_cast<std::uint8_t>(rgb);
            bits[at + 1] = static_cast<std::uint8_t>(rgb >> 8);
            bits[at + 2] = static_cast<std::uint8_t>(rgb >> 16);
        }
    }
}

void PressKey(QWidget* window, const QKeySequence& key) {
    ASSERT_TRUE(ActivateAndWait(window));
    QTest::keySequence(window, key);
    SettleEvents();
}

void SettleEvents() {
    // A few rounds, so that events posted while handling events get run too.
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

bool WaitFor(const std::function<bool()>& done, int deadlineMs) {
    QCoreApplication::sendPostedEvents();
    return QTest::qWaitFor(done, deadlineMs);
}

bool ActivateAndWait(QWidget* window) {
    return WaitFor([window] {
        const bool active = QApplication::activeWindow() == window &&
                            QGuiApplication::focusWindow() == window->windowHandle();
        // Asked again on each check, so an activation of another window that lands late is
        // overridden.
        if (!active) window->activateWindow();
        return active;
    });
}

QImage ScreenOf(QWidget* window) {
    QWidget* top = window->window();
    return top->screen()->grabWindow(top->winId()).toImage();
}

unsigned ScreenRgb(QWidget* widget, QPoint point) {
    const QImage screen = ScreenOf(widget);
    // The grab covers the top-level window, so the point is mapped into its coordinates first.
    const QPoint at = widget->mapTo(widget->window(), point);
    return screen.pixel(at) & 0xFFFFFFu;
}

HookPaintCounter::HookPaintCounter(HookPanel* panel) : panel_(panel), inner_(panel->WindowProc()) {
    // The procedure holds its own copy of the inner one and shares the count, so it doesn't depend
    // on this object's address. Counters on one panel must end in reverse order, since each puts
    // back what it found.
    panel_->SetWindowProc([inner = inner_, paints = paints_](TMessage& message) {
        if (message.Msg == WM_PAINT) ++*paints;
        inner(message);
    });
}

HookPaintCounter::~HookPaintCounter() {
    panel_->SetWindowProc(inner_);
}

void ModalDriver::Expect(const char* className, Action action) {
    steps_.push_back({className, std::move(action)});
    if (!polling_) {
        polling_ = true;
        waited_.start();
        // The timer callback shares the flag, so one that fires after the driver is destroyed
        // doesn't touch it.
        QTimer::singleShot(kPollMs, [this, alive = alive_] {
            if (*alive) Poll();
        });
    }
}

ModalDriver::~ModalDriver() {
    *alive_ = false;
}

void ModalDriver::Poll() {
    if (steps_.empty()) {
        polling_ = false;
        return;
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal->isVisible() && modal->inherits(steps_.front().className)) {
        // Copied and removed before it runs, since an action may call Expect and change the list.
        // The next poll is scheduled only after the action returns, so an action must not block on
        // a further dialog.
        const Action action = steps_.front().action;
        steps_.erase(steps_.begin());
        waited_.restart();
        action(modal);
    } else if (waited_.elapsed() > kModalDeadlineMs) {
        ADD_FAILURE() << "no modal " << steps_.front().className << " came up";
        // Dropping the remaining steps makes Done() true, which ends WaitDone; rejecting the
        // dialog lets a blocked exec() return.
        steps_.clear();
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        polling_ = false;
        return;
    }
    QTimer::singleShot(kPollMs, [this, alive = alive_] {
        if (*alive) Poll();
    });
}

ModalDriver::Action AcceptFileName(const QString& name) {
    return [name](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        // Typing and pressing Open or Save, in one queued step: a question the
        // dialog asks then comes up while the driver goes on polling, and
        // nothing the dialog does in between (such as selecting its last file
        // again once its folder is read) can replace the typed name.
        QPointer<QLineEdit> field(edit);
        QMetaObject::invokeMethod(
            dialog,
            [dialog, field, name] {
                if (!field) return;
                field->setText(name);
                // Called by name because QFileDialog::accept is protected.
                QMetaObject::invokeMethod(dialog, "accept");
            },
            Qt::QueuedConnection);
    };
}

ModalDriver::Action CancelDialog() {
    return [](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); };
}

ModalDriver::Action RecordMessage(QStringList* texts) {
    return [texts](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        texts->append(box->text());
        box->accept();
    };
}

void FormTest::SetUp() {
    paintCount = 0;
    lastDrawResult = 0;
    lastPixelSum = 0;
    // The root comes before the form, so the window is built with the test's folder in place.
    root_ = std::make_unique<TestProjectRoot>();
    form_ = std::make_unique<TFrmMain>();
    FrmMain = form_.get();
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    SettleEvents();
}

void FormTest::TearDown() {
    // Undone in reverse: the global pointer is cleared before the form dies, and left-over events
    // run before the previous root returns.
    FrmMain = nullptr;
    form_.reset();
    SettleEvents();
    root_.reset();
}

void FormTest::Click(QWidget* button) {
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(10, 8));
}
