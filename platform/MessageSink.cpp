#include "MessageSink.h"

#include <errno.h>

#include <cstdio>
#include <utility>

namespace {
MessageSink& CurrentSink() {
    thread_local MessageSink sink;
    return sink;
}
FailureFacts& CurrentFacts() {
    thread_local FailureFacts facts;
    return facts;
}

void Show(const std::string& text) {
    if (const MessageSink& sink = CurrentSink()) {
        sink(text);
        return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace

void ShowModalMessage(const std::string& text) {
    ShowModalMessage(text, FailureFacts{});
}

void ShowModalMessage(const std::string& text, FailureFacts facts) {
    // Put back on every way out, a sink that throws included.
    struct Shown {
        explicit Shown(FailureFacts facts) : previous(std::exchange(CurrentFacts(), std::move(facts))) {}
        ~Shown() { CurrentFacts() = std::move(previous); }
        FailureFacts previous;
    } shown(std::move(facts));
    Show(text);
}

const FailureFacts& ShownFacts() {
    return CurrentFacts();
}

void ShowWarning(const std::string& text) {
    // One call, so that the line goes out whole among other threads' lines.
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
}

MessageSink SetMessageSink(MessageSink sink) {
    return std::exchange(CurrentSink(), std::move(sink));
}
