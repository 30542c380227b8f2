// dibconv's command line: argv turned into a plan of conversions, or into
// the text to print and the exit status when there is nothing to convert
// (help, version, a usage error). Nothing is converted here; the parser only
// looks at which folders exist.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The largest --jobs.
constexpr int kMaxJobs = 1024;

// One conversion; both names completed with ".bmp" where they lack it, and
// used as they stand from here on. `typed` is the input as the user typed
// it, which messages name too when the completion changed it.
struct Job {
    std::string input;
    std::string output;
    std::string typed{};
};

struct Plan {
    bool gray = false;
    bool allowTruncated = false;
    bool allowLarge = false;  // convert outputs far larger than their inputs could hold
    int jobs = 1;  // worker threads, at most one per file
    std::vector<Job> files;
};

struct ParsedCommandLine {
    std::optional<Plan> plan;  // absent: print `out` and `err`, exit with `status`
    int status = 0;
    std::string out;  // for standard output
    std::string err;  // for standard error
};

// `args` are the arguments after the program name.
ParsedCommandLine ParseCommandLine(const std::vector<std::string_view>& args);

// A name as it is shown in a message: control characters (a newline in a
// file name would break the one-line-per-file report, an escape sequence
// would drive the terminal) and the backslash that introduces the escapes
// are written as C escapes; every other byte stands as it is.
std::string Shown(std::string_view name);
