#include "MessageSink.h"

#include <errno.h>

#include <cstdio>
#include <utility>

namespace {
MessageSink& CurrentSink() {
    thread_local MessageSink sink;
    return sink;
}
FailureFacts& CurrentFailure() {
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
    ClearFailure();
    Show(text);
}

void ShowModalMessage(const std::string& text, FailureFacts facts) {
    CurrentFailure() = std::move(facts);
    Show(text);
}

void NoteFailure(FailureFacts facts) {
    CurrentFailure() = std::move(facts);
}

const FailureFacts& LastFailure() {
    return CurrentFailure();
}

void ClearFailure() {
    CurrentFailure() = FailureFacts{};
}

void ShowWarning(const std::string& text) {
    // One call, so that the line goes out whole among other threads' lines.
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
}

MessageSink SetMessageSink(MessageSink sink) {
    return std::exchange(CurrentSink(), std::move(sink));
}
