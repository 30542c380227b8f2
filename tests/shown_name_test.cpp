// Names as messages show them: every character that could break a
// one-line report, drive the terminal, or hide or reorder the text around
// it is escaped byte by byte; everything else stands as it is.
#include <gtest/gtest.h>

#include <string>

#include "files/FileName.h"

namespace {

// Runs a table of names through ShownName and compares each result byte for byte with the text
// expected. The table pairs characters that must be escaped with close neighbours that must stand,
// so escaping too much fails as surely as escaping too little.
TEST(ShownName, EscapesControlsFormatCharactersAndSeparators) {
    struct Case {
        const char* what;
        std::string name;
        // Backslashes are doubled for the compiler: "\\x1b" here is the four characters \x1b in
        // the result, where the name held one byte.
        std::string shown;
    };
    // The bytes 0x80 and 0x8a inside U+200A stand, while a lone 0x9b is escaped, so the choice
    // depends on the whole UTF-8 sequence and not on single byte values. The soft hyphen's literal
    // is split before "b" because a hex escape takes in every hex digit that follows.
    const Case cases[] = {
        {"plain", "a b.bmp", "a b.bmp"},
        {"Hangul and accents stand", "\xea\xb7\xb8\xeb\xa6\xbc \xc3\xa9.bmp", "\xea\xb7\xb8\xeb\xa6\xbc \xc3\xa9.bmp"},
        {"backslash, newline, tab, return", "a\\b\nc\td\re", "a\\\\b\\nc\\td\\re"},
        {"escape and delete", "\x1b[31m\x7f", "\\x1b[31m\\x7f"},
        {"C1 control as UTF-8 and as a lone byte", "\xc2\x9b|\x9b", "\\xc2\\x9b|\\x9b"},
        {"soft hyphen U+00AD", "a\xc2\xad" "b", "a\\xc2\\xadb"},
        {"Arabic letter mark U+061C", "\xd8\x9c", "\\xd8\\x9c"},
        {"Mongolian vowel separator U+180E", "\xe1\xa0\x8e", "\\xe1\\xa0\\x8e"},
        {"zero-width space U+200B", "\xe2\x80\x8b", "\\xe2\\x80\\x8b"},
        {"left-to-right mark U+200E", "\xe2\x80\x8e", "\\xe2\\x80\\x8e"},
        {"right-to-left mark U+200F", "\xe2\x80\x8f", "\\xe2\\x80\\x8f"},
        {"line separator U+2028", "\xe2\x80\xa8", "\\xe2\\x80\\xa8"},
        {"paragraph separator U+2029", "\xe2\x80\xa9", "\\xe2\\x80\\xa9"},
        {"right-to-left override U+202E", "\xe2\x80\xae", "\\xe2\\x80\\xae"},
        {"word joiner U+2060", "\xe2\x81\xa0", "\\xe2\\x81\\xa0"},
        {"invisible plus U+2064", "\xe2\x81\xa4", "\\xe2\\x81\\xa4"},
        {"first strong isolate U+2068", "\xe2\x81\xa8", "\\xe2\\x81\\xa8"},
        {"nominal digit shapes U+206F", "\xe2\x81\xaf", "\\xe2\\x81\\xaf"},
        {"byte order mark U+FEFF", "\xef\xbb\xbf", "\\xef\\xbb\\xbf"},
        {"interlinear annotation U+FFF9", "\xef\xbf\xb9", "\\xef\\xbf\\xb9"},
        {"language tag U+E0001", "\xf3\xa0\x80\x81", "\\xf3\\xa0\\x80\\x81"},
        {"tag letter U+E0041", "\xf3\xa0\x81\x81", "\\xf3\\xa0\\x81\\x81"},
        {"cancel tag U+E007F", "\xf3\xa0\x81\xbf", "\\xf3\\xa0\\x81\\xbf"},
        {"neighbours stand: U+200A hair space, U+2030 per mille", "\xe2\x80\x8a\xe2\x80\xb0",
         "\xe2\x80\x8a\xe2\x80\xb0"},
        {"variation selector U+FE0F stands (a mark, not a format character)", "\xef\xb8\x8f", "\xef\xb8\x8f"},
    };
    for (const Case& c : cases) {
        // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row,
        // labelled by its description.
        EXPECT_EQ(ShownName(c.name), c.shown) << c.what;
    }
}

}  // namespace
