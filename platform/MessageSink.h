// The one way the image core shows a modal message to the user. Each thread
// has its own sink: the window installs a message box on its GUI thread, a
// converter's worker thread installs one that names the file it works on,
// tests install a recorder. A thread with no sink writes to standard error.
#pragma once

#include <functional>
#include <string>
#include <utility>

using MessageSink = std::function<void(const std::string& text)>;

// Shows `text` (UTF-8) through the calling thread's sink.
void ShowModalMessage(const std::string& text);

// Shows a warning that needs no answer, the operation going on: one line
// "PROGRAM: text" on standard error, whatever sink is installed.
void ShowWarning(const std::string& text);

// What is known of a failure besides its message, for a sink or a caller
// that says more than the fixed text.
struct FailureFacts {
    std::string file;     // the file's name as messages show it (ShownName); empty when none
    int error = 0;        // the system's error number of the failed call; 0 when none
    std::string reason;   // why, in English, when it is no system error (a refused header)
    std::string english;  // the message in English; empty for a failure without a message
};

// Shows `text` as above, with `facts`, which the sink may read through
// ShownFacts while it runs.
void ShowModalMessage(const std::string& text, FailureFacts facts);
// While a sink runs: the facts of the message it shows (empty for a message
// shown without facts). Empty outside a sink: a failure is not remembered;
// whoever needs to know why an operation failed takes it from its result.
const FailureFacts& ShownFacts();

// Installs `sink` for the calling thread (an empty one restores the default)
// and returns the thread's previous one.
MessageSink SetMessageSink(MessageSink sink);

// Installs a sink for the calling thread while it lives and puts the previous
// one back when it goes.
class ScopedMessageSink {
public:
    explicit ScopedMessageSink(MessageSink sink) : previous_(SetMessageSink(std::move(sink))) {}
    ~ScopedMessageSink() { SetMessageSink(std::move(previous_)); }
    ScopedMessageSink(const ScopedMessageSink&) = delete;
    ScopedMessageSink& operator=(const ScopedMessageSink&) = delete;

private:
    MessageSink previous_;
};
