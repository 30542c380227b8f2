// File names as the image core uses them: the file-name rule, path joining,
// and names as messages show them.
#pragma once

#include <string>
#include <string_view>

// Whether a file name contains ".bmp" in any letter case, anywhere in it:
// such a name names a BMP file as it stands.
bool ContainsBmpExtension(std::string_view fileName);
// The file-name rule shared by the reader, the writer and the picture
// dialogs: a name for which ContainsBmpExtension holds is used unchanged,
// otherwise ".bmp" is appended.
std::string CompleteBmpName(std::string fileName);

// Joins path parts with the platform's separator.
std::string JoinPath(const std::string& folder, const std::string& name);

// A file name as messages show it: control characters (ASCII and C1, the
// latter also as the single byte of an 8-bit terminal), every format
// character (general category Cf: bidirectional marks, overrides and
// isolates, zero-width characters, the BOM, the soft hyphen, tags), the
// line and paragraph separators, and the backslash that starts the escapes
// are written as C escapes, so that a name can neither break a one-line
// report nor drive the terminal nor hide or reorder the text around it.
std::string ShownName(std::string_view name);
