// The one way the image core shows a modal message to the user. By default
// the text goes to standard error; the window installs a message box, tests
// install a recorder.
#pragma once

#include <functional>
#include <string>

using MessageSink = std::function<void(const std::string& text)>;

// Shows `text` (UTF-8) through the installed sink.
void ShowModalMessage(const std::string& text);

// Installs `sink` (an empty one restores the default) and returns the previous one.
MessageSink SetMessageSink(MessageSink sink);
