// dibconv's words: each note of a conversion as one English line, and the
// system's reason after a failure.
#pragma once

#include <string>

#include "convert/Convert.h"

// The system's reason for a failure, after `text`: "TEXT: REASON", or TEXT
// alone for error 0.
std::string WithReason(std::string text, int error);

// The line for a note, which follows "dibconv: NAME: ". `output` is the
// output's name as messages show it.
std::string ConvertNoteText(const ConvertNote& note, const std::string& output);
