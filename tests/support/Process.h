// Running a test case in a forked child, running a program with its output
// kept, and the process's memory figures from /proc/self. A child has memory, limits and signals of its own, so a
// case can limit or measure them without touching the test program.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Whether this code is built with AddressSanitizer, which reserves terabytes
// of address space, keeps freed memory in quarantine and writes shadow memory
// for every allocation: address-space limits and bounds on resident memory
// do not hold under it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// How a child ended and what it reported.
struct ChildOutcome {
    int waitStatus = 0;
    std::string report;  // empty when every check in the child held

    bool Passed() const;
    std::string Describe() const;
};

// Runs `body` in a forked child, which is killed by an alarm after
// `alarmSeconds`. The body returns an empty text when its checks held,
// otherwise what went wrong; an exception it throws is reported too. The
// child leaves with _exit, so nothing the parent owns (temporary folders, the
// test framework) is torn down twice.
ChildOutcome RunInChild(const std::function<std::string()>& body, unsigned alarmSeconds = 60);

// Another user to run a program as: real and effective user and group, and
// the supplementary groups (none when empty).
struct RunAs {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// How RunProgram starts a program.
struct RunOptions {
    std::optional<RunAs> user;
    std::optional<mode_t> umask;
    // "NAME=value" entries set on top of this process's environment.
    std::vector<std::string> env;
    // Called in the child just before the program starts: resource limits,
    // signal dispositions. Runs after fork, so it only makes system calls.
    std::function<void()> limits;
    // The program is killed by SIGALRM after this many seconds; 0: never.
    unsigned alarmSeconds = 0;
};

// How a program ended and what it printed.
struct RunResult {
    int waitStatus = -1;  // as waitpid reports it; -1 if it could not start
    std::string out;
    std::string err;

    // The exit status, or -1 when the program did not exit by itself.
    int ExitStatus() const;
};

// Runs argv[0] (searched on PATH when it holds no slash) with the arguments
// as they are, no shell in between; standard input is /dev/null, standard
// output and error are pipes whose content is returned.
RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// A copy of the program `path` that every user may run, in a folder of its
// own under /tmp, made once per process and removed when the process ends;
// `path` itself when no copy can be made. The checkout may lie where other
// users cannot reach (a home of mode 0700), and a program run as another
// user must still start.
std::string CopyForEveryone(const std::string& path);

// Debian's Python, which has Pillow when python3-pil is installed (the first
// python3 on PATH may be another).
inline const std::string kPython = "/usr/bin/python3";
// Whether that Python can import Pillow.
bool HavePillow();

#ifdef DIBCONV_PATH
// Runs the dibconv built with the tests (as another user: a copy of it,
// CopyForEveryone).
inline RunResult RunDibconv(const std::vector<std::string>& args, const RunOptions& options = {}) {
    std::vector<std::string> argv{options.user ? CopyForEveryone(DIBCONV_PATH) : std::string(DIBCONV_PATH)};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, options);
}
#endif

// The counts of dibconv's summary line, "dibconv: W of T written, F failed,
// [S skipped, ]SIZE UNIT in X.XX s" with its newline.
struct SummaryCounts {
    int written = 0;
    int total = 0;
    int failed = 0;
    int skipped = 0;
    bool operator==(const SummaryCounts&) const = default;
};
// The counts of `line` when it is a summary line, else nothing.
std::optional<SummaryCounts> ParseSummaryLine(std::string_view line);
// The counts of the last line of `err` when it is a summary line.
std::optional<SummaryCounts> LastSummary(const std::string& err);

// dibconv's standard error without the summary line that closes a run of
// several inputs or with a failure ("dibconv: W of T written, ..."), for
// tests that check the lines about each file.
std::string WithoutSummary(const std::string& err);

// `text` quoted for the shell, for the few command lines that need one.
std::string ShellQuoted(const std::string& text);

// A field of /proc/self/status ("VmRSS", "VmHWM", "VmSize", "VmPeak") in kB,
// or -1.
long ProcStatusKb(const std::string& field);

// Restarts the peak of resident memory (VmHWM) at the present resident size.
// False where the kernel refuses it; the peak is then that of the process.
bool ResetPeakResident();

// How many bytes of the pages that `bytes` lies on are mapped in memory
// (mincore), or -1. A page counts once anything was read from it or written
// to it: a read of a never-written page maps it too, to fresh memory or to
// the kernel's shared zero page alike, so the count shows what a pass over a
// buffer read on every kernel, not only on those where such a read costs
// memory.
long long MappedBytes(std::span<const std::uint8_t> bytes);

// Closes the whole pages inside `bytes` to every access for its life
// (mprotect PROT_NONE), then opens them for reading and writing again: a
// touch ends the process with SIGSEGV, so a test shows that code never
// touches a buffer. Closed pages also keep a mapping of their own, so the
// kernel gives them no huge page shared with a neighbouring buffer, and
// MappedBytes counts what this buffer's own pages hold on every setting of
// transparent huge pages. Closed() is false when the kernel refused.
class ClosedPages {
public:
    explicit ClosedPages(std::span<const std::uint8_t> bytes);
    ~ClosedPages();
    ClosedPages(const ClosedPages&) = delete;
    ClosedPages& operator=(const ClosedPages&) = delete;
    bool Closed() const { return closed_; }

private:
    void* begin_ = nullptr;
    std::size_t length_ = 0;
    bool closed_ = false;
};
