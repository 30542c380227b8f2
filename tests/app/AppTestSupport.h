// Helpers for the window tests: a shown main window, counting the paints that
// pass through pnDraw's hook, driving the modal dialogs, and reading back what
// reached the screen.
#pragma once

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>
#include <functional>
#include <memory>

#include "FormMain.h"
#include "TestProjectRoot.h"

// A file name as the window takes it.
QString Q(const std::string& path);
// Writes a BMP file of the reader tests' picture at `path`; returns `path`.
std::string WritePicture(const std::string& path, int width, int height, int bitCount);

// A picture in which every pixel tells where it is: blue is x mod 256, green
// is y mod 256 (y from the top), red carries the 256-pixel block numbers.
unsigned PatternRgb(int x, int y);
// The picture point whose colour is `rgb` (x and y below 4096).
QPoint PatternPoint(unsigned rgb);
// Fills the store's 24-bit colour buffer with that picture.
void FillStoreWithPattern(DibImage& image);

// Presses `key` in `window`, made active first (a dialog that has just closed
// may leave another window active), and lets the events it causes run.
void PressKey(QWidget* window, const QKeySequence& key);

// Runs posted events until nothing more is pending for a short while.
void SettleEvents();

// How long a wait for an event may take before the test calls it a hang:
// far longer than any step takes on a loaded machine or under a sanitizer.
constexpr int kHangDeadlineMs = 40000;
// Runs events until `done` holds, or until `deadlineMs` has passed; returns
// whether it holds.
bool WaitFor(const std::function<bool()>& done, int deadlineMs = kHangDeadlineMs);
// Activates `window` and waits until the application has made it the active
// window with the keyboard focus, so keys sent to it reach its shortcuts. An
// activation of a dialog that has just closed can still be on its way; this
// waits for the window's own activation to land after it.
bool ActivateAndWait(QWidget* window);

// What the window's backing store holds, that is what is on screen.
QImage ScreenOf(QWidget* window);
// The screen colour (0xRRGGBB) at `point` in `widget`'s coordinates.
unsigned ScreenRgb(QWidget* widget, QPoint point);

// Counts WM_PAINT messages reaching pnDraw's handler while it lives.
class HookPaintCounter {
public:
    explicit HookPaintCounter(HookPanel* panel);
    ~HookPaintCounter();
    HookPaintCounter(const HookPaintCounter&) = delete;
    HookPaintCounter& operator=(const HookPaintCounter&) = delete;
    int Paints() const { return *paints_; }

private:
    HookPanel* panel_;
    WindowProcedure inner_;
    std::shared_ptr<int> paints_ = std::make_shared<int>(0);
};

// Acts on the next modal widget of type W once it is up; fails the test and
// rejects whatever is modal if none comes within a few seconds.
class ModalDriver {
public:
    using Action = std::function<void(QWidget*)>;
    // Acts on the coming modal widgets one after another, in this order.
    void Expect(const char* className, Action action);
    ~ModalDriver();
    bool Done() const { return steps_.empty(); }
    // Runs events until every expected modal widget has been acted on (or
    // the driver has given up on one and failed the test); true when done.
    bool WaitDone() { return WaitFor([this] { return Done(); }); }

private:
    void Poll();
    struct Step {
        const char* className;
        Action action;
    };
    std::vector<Step> steps_;
    QElapsedTimer waited_;  // since the last step was acted on
    bool polling_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Fills the file dialog's name field with `name` and accepts, the way a user
// types a name and presses Open or Save.
ModalDriver::Action AcceptFileName(const QString& name);
ModalDriver::Action CancelDialog();
// Records the message box text into `text` and closes it.
ModalDriver::Action RecordMessage(QStringList* texts);

// A main window, shown and painted, with the process-wide counters at 0.
class FormTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    TFrmMain& Form() { return *form_; }
    void Click(QWidget* button);

    std::unique_ptr<TestProjectRoot> root_;
    std::unique_ptr<TFrmMain> form_;
};
