// dibconv's command line: argv turned into a plan of conversions, or into
// the text to print and the exit status when there is nothing to convert
// (help, version, a usage error). Nothing is converted here; the parser only
// looks at which folders exist.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The largest --jobs.
constexpr int kMaxJobs = 1024;

// The name that stands for standard input as INPUT and for standard output
// as OUTPUT; it gets no ".bmp".
inline constexpr std::string_view kStandardStream = "-";

// One conversion; both names completed with ".bmp" where they lack it, and
// used as they stand from here on. `typed` is the input as the user typed
// it, which messages name too when the completion changed it. An input of
// exactly kStandardStream reads standard input; an output of exactly
// kStandardStream writes standard output.
struct Job {
    std::string input;
    std::string output;
    std::string typed{};
};

// --shard K/N: of the inputs in the order given, counted from 0, the run
// takes those whose place modulo N is K. The rule needs nothing but the list,
// so N runs anywhere over the same list take every input exactly once.
struct Shard {
    std::uint64_t index = 0;  // K
    std::uint64_t count = 1;  // N
    bool Takes(std::uint64_t place) const { return place % count == index; }
};

// --files-from: the inputs, one per entry of a list read as the conversions
// take them, each written into `folder`.
struct FileList {
    std::string path;       // kStandardStream: standard input
    char separator = '\n';  // '\0' with -0
    std::string folder;
};

struct Plan {
    bool gray = false;
    bool allowTruncated = false;
    bool allowLarge = false;  // convert outputs far larger than their inputs could hold
    bool force = false;  // write to a terminal too
    int jobs = 1;  // worker threads, at most one per file
    std::vector<Job> files;  // the inputs named on the command line, this shard's share
    std::optional<FileList> list;  // or the inputs of a list
    Shard shard;
};

struct ParsedCommandLine {
    std::optional<Plan> plan;  // absent: print `out` and `err`, exit with `status`
    int status = 0;
    std::string out;  // for standard output
    std::string err;  // for standard error
};

// `args` are the arguments after the program name.
ParsedCommandLine ParseCommandLine(const std::vector<std::string_view>& args);

// An entry of a --files-from list as the job that writes it into `folder`,
// its names completed as arguments are; nothing for a name that names no
// file (empty, or ending in '/').
std::optional<Job> ListedJob(const std::string& name, const std::string& folder);

// A name as it is shown in a message: control characters (a newline in a
// file name would break the one-line-per-file report, an escape sequence
// would drive the terminal) and the backslash that introduces the escapes
// are written as C escapes; every other byte stands as it is.
std::string Shown(std::string_view name);
