/*
 * Runs work in forked children and collects what they say through pipes, with helpers to read a
 * summary line, measure memory and guard pages. RunInChild and RunProgram follow one path: make
 * close-on-exec pipes, flush stdio, fork, close the parent's write ends, read to end of file, then
 * reap with waitpid. Reading comes before waiting because a child blocked on a full pipe would
 * never exit. CopyForEveryone keeps state for the whole process, a map of copies behind a mutex.
 */
#include "Process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

bool ChildOutcome::Passed() const {
    // Both parts are needed: a child killed by a signal may leave an empty report, and only the
    // wait status shows that.
    return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0 && report.empty();
}

std::string ChildOutcome::Describe() const {
    if (WIFSIGNALED(waitStatus)) {
        return "child killed by signal " + std::to_string(WTERMSIG(waitStatus)) +
               (WTERMSIG(waitStatus) == SIGALRM ? " (it hung)" : "") + "; " + report;
    }
    return "child exit status " + std::to_string(WEXITSTATUS(waitStatus)) + "; " + report;
}

ChildOutcome RunInChild(const std::function<std::string()>& body, unsigned alarmSeconds) {
    int fds[2];
    // A status of -1 comes with a non-empty report, so Passed() is false when no child ran.
    if (::pipe2(fds, O_CLOEXEC) != 0) return {-1, "pipe failed"};
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {-1, "fork failed"};
    }
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(alarmSeconds);
        std::string report;
        try {
            report = body();
        } catch (const std::exception& e) {
            report = std::string("exception: ") + e.what();
        } catch (...) {
            report = "unknown exception";
        }
        const char* p = report.data();
        std::size_t left = report.size();
        // A write to a pipe may take fewer bytes than asked, so the rest is sent in further
        // rounds. On an error the report is cut short, but the exit status below still tells of
        // the failure.
        while (left > 0) {
            const ssize_t put = ::write(fds[1], p, left);
            if (put <= 0) break;
            p += put;
            left -= static_cast<std::size_t>(put);
        }
        ::_exit(report.empty() ? 0 : 1);
    }
    ::close(fds[1]);
    ChildOutcome outcome;
    char chunk[512];
    // A read of 0 means that the write end is closed, which is why the parent had to close its own
    // copy first. An interrupted read is tried again.
    for (ssize_t got; (got = ::read(fds[0], chunk, sizeof chunk)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        outcome.report.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    // A signal that interrupts the wait must not leave the child unreaped or its status unset.
    while (::waitpid(pid, &outcome.waitStatus, 0) < 0 && errno == EINTR) {
    }
    return outcome;
}

int RunResult::ExitStatus() const {
    // The value -1 is tested by itself because it marks a program that never started and is not a
    // status from waitpid.
    return waitStatus != -1 && WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
}

namespace {

// This process's environment with `extra` ("NAME=value") set on top.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::size_t equals = entry.find('=');
        // The name keeps its equals sign, so that an extra "PATH=/bin" replaces "PATH=..." but
        // leaves "PATHEXT=..." alone.
        const std::string name = equals == std::string::npos ? entry : entry.substr(0, equals + 1);
        bool replaced = false;
        for (const std::string& x : extra) replaced = replaced || x.rfind(name, 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The pointers lead into `texts`, which must outlive the result and stay unchanged while it is
// used. The closing null is the end mark that the exec functions look for.
std::vector<char*> CStrings(std::vector<std::string>& texts) {
    std::vector<char*> c;
    for (std::string& t : texts) c.push_back(t.data());
    c.push_back(nullptr);
    return c;
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options) {
    RunResult result;
    if (argv.empty()) return result;
    // The argument and environment arrays are built before the fork, which leaves the child no
    // strings to allocate for them.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = EnvironmentWith(options.env);
    const std::vector<char*> cargv = CStrings(args);
    const std::vector<char*> cenv = CStrings(env);
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return result;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        // The descriptors made by dup2 do not inherit close-on-exec, so the three standard streams
        // survive the exec while the original pipe ends close.
        if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(out[1], STDOUT_FILENO) < 0 ||
            ::dup2(err[1], STDERR_FILENO) < 0) {
            ::_exit(126);
        }
        if (options.umask) ::umask(*options.umask);
        if (options.user) {
            const RunAs& u = *options.user;
            // The order matters: once the user id is given up, the process may no longer change
            // its groups or group id. A failed step ends the child with 126, so the program never
            // runs under the wrong identity.
            if (::setgroups(u.groups.size(), u.groups.data()) != 0 || ::setresgid(u.gid, u.gid, u.gid) != 0 ||
                ::setresuid(u.uid, u.uid, u.uid) != 0) {
                ::_exit(126);
            }
        }
        // Limits come after the change of user, so they are set with the rights of that user.
        if (options.limits) options.limits();
        if (options.alarmSeconds != 0) ::alarm(options.alarmSeconds);  // kept across exec
        ::execvpe(cargv[0], cargv.data(), cenv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        // The wait status is still -1 here, so ExitStatus() gives -1.
        return result;
    }
    // Both pipes are drained together, so a program that fills one while
    // the other is read never blocks.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        // The wait has no time limit of its own; a program that hangs is ended by alarmSeconds, if
        // that is set.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, a hang-up too, since the pipe can still hold data after
            // the writer has gone.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the finished pipe no longer wakes the loop,
                // and the clean-up below does not close it twice.
                fds[i].fd = -1;
                --open;
                continue;
            }
            into[i]->append(chunk, static_cast<std::size_t>(got));
        }
    }
    // Pipes are still open here only when poll failed.
    for (const pollfd& f : fds) {
        if (f.fd >= 0) ::close(f.fd);
    }
    while (::waitpid(pid, &result.waitStatus, 0) < 0 && errno == EINTR) {
    }
    return result;
}

namespace {

// Takes the decimal number at the front of `text`; false when there is none.
bool TakeNumber(std::string_view& text, int& value) {
    // With no digit in front, `text` stays as it was and `value` becomes 0.
    std::size_t digits = 0;
    value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        value = value * 10 + (text[digits] - '0');
        ++digits;
    }
    text.remove_prefix(digits);
    return digits > 0;
}

// Takes `word` from the front of `text`; false when it is not there.
bool TakeWord(std::string_view& text, std::string_view word) {
    if (!text.starts_with(word)) return false;
    text.remove_prefix(word.size());
    return true;
}

// The start of the last line of `err` (its final newline left out).
std::size_t LastLineStart(const std::string& err) {
    // The search starts before the final newline. For "a\nb\n", of size 4, it goes back from index
    // 2, finds the newline at 1 and gives 2, the start of "b".
    const std::size_t start = err.size() < 2 ? std::string::npos : err.rfind('\n', err.size() - 2);
    return start == std::string::npos ? 0 : start + 1;
}

}  // namespace

std::optional<SummaryCounts> ParseSummaryLine(std::string_view line) {
    SummaryCounts counts;
    // Each step eats its piece from the front of the line, so the order of the tests is the
    // grammar. "dibconv: 2 of 3 written, 1 failed, " gives written 2, total 3 and failed 1.
    if (!TakeWord(line, "dibconv: ") || !TakeNumber(line, counts.written) || !TakeWord(line, " of ") ||
        !TakeNumber(line, counts.total) || !TakeWord(line, " written, ") || !TakeNumber(line, counts.failed) ||
        !TakeWord(line, " failed, ")) {
        return std::nullopt;
    }
    // The next number may be the skipped count or already the size, so it is tried on a copy of
    // the view. With "12.5 kB" the word " skipped, " does not follow 12; `line` is then untouched
    // and the size is read from its start.
    std::string_view rest = line;
    int skipped = 0;
    if (TakeNumber(rest, skipped) && TakeWord(rest, " skipped, ")) {
        counts.skipped = skipped;
        line = rest;
    }
    // SIZE UNIT: a number with at most one point, then B, kB, MB ... EB.
    int whole = 0;
    if (!TakeNumber(line, whole)) return std::nullopt;
    int fraction = 0;
    // Without a point the second test is not made, so "12 B" passes; "12. B" fails, as a digit
    // must follow the point.
    if (TakeWord(line, ".") && !TakeNumber(line, fraction)) return std::nullopt;
    if (!TakeWord(line, " ")) return std::nullopt;
    if (!line.empty() && std::string_view("kMGTPE").find(line.front()) != std::string_view::npos) line.remove_prefix(1);
    int seconds = 0;
    if (!TakeWord(line, "B in ") || !TakeNumber(line, seconds) || !TakeWord(line, ".")) return std::nullopt;
    // Exactly two decimals and the end of the line must remain, as in "42 s\n". This also rejects
    // a line without its newline or with text after it.
    if (line.size() != 5 || line[0] < '0' || line[0] > '9' || line[1] < '0' || line[1] > '9' ||
        line.substr(2) != " s\n") {
        return std::nullopt;
    }
    return counts;
}

std::optional<SummaryCounts> LastSummary(const std::string& err) {
    return ParseSummaryLine(std::string_view(err).substr(LastLineStart(err)));
}

std::string WithoutSummary(const std::string& err) {
    const std::size_t line = LastLineStart(err);
    // A last line that is not a summary is left in place, so an unexpected message stays visible
    // to the test.
    if (!ParseSummaryLine(std::string_view(err).substr(line))) return err;
    return err.substr(0, line);
}

std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes: the text is closed, an escaped quote added
    // and the text opened again. it's becomes 'it'\''s'.
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

long ProcStatusKb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    // The colon makes the whole field name match, not just the beginning of a longer one.
    const std::string key = field + ":";
    while (std::getline(in, line)) {
        // stol skips the blanks before the number and stops at the unit behind it.
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    }
    return -1;
}

bool ResetPeakResident() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    // The kernel's refusal shows only when the byte is really written, so the flush must come
    // before the stream is tested.
    out.flush();
    return static_cast<bool>(out);
}

long long MappedBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return 0;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // mincore wants an address on a page boundary. With pages of 4096, bytes 5000 to 9000 begin at
    // 4096 and need (4904 + 4095) / 4096 = 2 entries.
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data()) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(bytes.data() + bytes.size());
    std::vector<unsigned char> mapped((end - begin + page - 1) / page);
    if (::mincore(reinterpret_cast<void*>(begin), end - begin, mapped.data()) != 0) return -1;
    long long count = 0;
    // The lowest bit of each entry tells whether the page is resident; the other bits are masked
    // off.
    for (const unsigned char m : mapped) count += m & 1;
    return count * static_cast<long long>(page);
}

ClosedPages::ClosedPages(std::span<const std::uint8_t> bytes) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Here the range is rounded inwards, so that neighbours on shared pages stay accessible. With
    // pages of 4096, bytes 5000 to 15000 close just 8192 to 12288; a buffer without a whole page
    // closes nothing, and Closed() is false.
    const auto begin = (reinterpret_cast<std::uintptr_t>(bytes.data()) + page - 1) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(bytes.data() + bytes.size()) & ~(page - 1);
    if (bytes.empty() || end <= begin) return;
    begin_ = reinterpret_cast<void*>(begin);
    length_ = end - begin;
    closed_ = ::mprotect(begin_, length_, PROT_NONE) == 0;
}

ClosedPages::~ClosedPages() {
    // The buffer must still be mapped at this point, so it has to outlive this object.
    if (closed_) ::mprotect(begin_, length_, PROT_READ | PROT_WRITE);
}

namespace {

// The copies CopyForEveryone made, removed with their folders at exit.
struct Copies {
    std::map<std::string, std::string> byPath;
    // Runs at normal process exit. A child of RunInChild leaves with _exit and so does not remove
    // the parent's copies.
    ~Copies() {
        for (const auto& [path, copy] : byPath) {
            ::unlink(copy.c_str());
            ::rmdir(copy.substr(0, copy.rfind('/')).c_str());
        }
    }
};

}  // namespace

std::string CopyForEveryone(const std::string& path) {
    static Copies copies;
    static std::mutex lock;
    // Held during the copying too, so that two threads asking for one path do not make two copies.
    const std::lock_guard<std::mutex> held(lock);
    if (const auto found = copies.byPath.find(path); found != copies.byPath.end()) return found->second;
    char folder[] = "/tmp/dibtests-run-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return path;
    // The path must hold a slash: without one rfind gives npos and substr throws.
    const std::string copy = std::string(folder) + path.substr(path.rfind('/'));
    std::ifstream in(path, std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
    out.close();
    // mkdtemp makes the folder with mode 0700, so opening up the file alone would not let other
    // users reach it.
    if (!in || !out || ::chmod(copy.c_str(), 0755) != 0 || ::chmod(folder, 0755) != 0) {
        ::unlink(copy.c_str());
        ::rmdir(folder);
        return path;
    }
    // Only a finished copy is remembered; after a failure the next call tries again.
    copies.byPath.emplace(path, copy);
    return copy;
}

// A Python that is absent makes the child exit with 127, which counts as no Pillow as well.
bool HavePillow() { return RunProgram({kPython, "-c", "import PIL"}).ExitStatus() == 0; }
