#include "Batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "files/AtomicFile.h"
#include "files/UniqueFd.h"
#include "convert/Convert.h"
#include "Words.h"

namespace {

// A byte count as the summary and the progress line show it, in decimal
// units: "0 B", "512 B", "1.2 GB", "144 MB".
std::string ByteText(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 999.5 && unit + 1 < std::size(kUnits)) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    if (unit == 0 || value >= 9.95) {
        std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    }
    return text;
}

// The bytes this process has written so far (to files, pipes, copies
// inside the kernel), or nothing where the kernel does not say.
std::optional<std::uint64_t> BytesWrittenByProcess() {
    std::FILE* io = std::fopen("/proc/self/io", "re");
    if (io == nullptr) return std::nullopt;
    char line[128];
    std::optional<std::uint64_t> written;
    while (std::fgets(line, sizeof line, io) != nullptr) {
        unsigned long long value = 0;
        if (std::sscanf(line, "wchar: %llu", &value) == 1) written = value;
    }
    std::fclose(io);
    return written;
}

// A name as the report lines show it; - as INPUT is standard input.
std::string ShownInput(const std::string& name) {
    return name == kStandardStream ? std::string("standard input") : Shown(name);
}

std::string ShownOutput(const std::string& name) {
    return name == kStandardStream ? std::string("standard output") : Shown(name);
}

// Standard error is shared by the workers and the progress line; every line
// goes out whole under one lock, which also guards the counts.
class Reporter {
public:
    // `total`: the inputs of the run, or 0 when they come from a list and
    // are counted as they come.
    explicit Reporter(std::size_t total)
        : total_(total), start_(std::chrono::steady_clock::now()), startBytes_(BytesWrittenByProcess()) {}

    // One line `dibconv: NAME: text`.
    void Line(const std::string& name, const std::string& text) { Say(ShownInput(name) + ": " + text); }

    // One line about a job's input: a name completed with ".bmp" is given
    // as typed and as tried.
    void Line(const Job& job, const std::string& text) {
        if (job.typed.empty() || job.typed == job.input) return Line(job.input, text);
        Say(Shown(job.typed) + " (tried as " + Shown(job.input) + "): " + text);
    }

    // One line `dibconv: text`.
    void Say(const std::string& text) {
        const std::string line = "dibconv: " + text + "\n";
        std::lock_guard lock(mutex_);
        if (progressShown_) Put("\r\033[K");  // the line replaces the progress line
        Put(line);
        if (progressShown_) DrawProgress();
        std::fflush(stderr);
    }

    enum class Outcome { Written, Failed, Skipped };

    // A file is done; `bytes` is the size of what was written.
    void FileDone(Outcome outcome, std::uint64_t bytes = 0) {
        {
            std::lock_guard lock(mutex_);
            ++done_;
            if (outcome == Outcome::Written) ++written_;
            if (outcome == Outcome::Failed) ++failed_;
            if (outcome == Outcome::Skipped) ++skipped_;
            bytes_ += bytes;
        }
        changed_.notify_all();
    }

    // A failure that is no file's (a list that cannot be read further).
    void RunFailed() {
        std::lock_guard lock(mutex_);
        runFailed_ = true;
    }

    // The output pipe's reader has gone: the run ends with the line that
    // said so, and no summary.
    void OutputClosed() {
        std::lock_guard lock(mutex_);
        outputClosed_ = true;
    }

    bool AnyFailed() {
        std::lock_guard lock(mutex_);
        return failed_ > 0 || skipped_ > 0 || runFailed_;
    }

    // A worker has taken its last file (or could not start taking files).
    void WorkerEnded() {
        {
            std::lock_guard lock(mutex_);
            ++workersEnded_;
        }
        changed_.notify_all();
    }

    // Waits until every one of `workers` workers has ended. Once a second
    // has passed, and while standard error is a terminal, the progress line
    // follows the files done and the bytes written, twice a second.
    void Wait(std::size_t workers) {
        using namespace std::chrono_literals;
        std::unique_lock lock(mutex_);
        const auto allDone = [&] { return workersEnded_ == workers; };
        if (changed_.wait_for(lock, 1s, allDone) || ::isatty(STDERR_FILENO) != 1) {
            changed_.wait(lock, allDone);
            return;
        }
        while (!allDone()) {
            DrawProgress();
            std::fflush(stderr);
            progressShown_ = true;
            changed_.wait_for(lock, 500ms, allDone);
        }
        Put("\r\033[K");
        progressShown_ = false;
        std::fflush(stderr);
    }

    // At the end of a run with more than one input, or a failure: what it
    // wrote, what it could not, the bytes and the time.
    void Summary() {
        std::lock_guard lock(mutex_);
        if (outputClosed_ || (done_ <= 1 && failed_ == 0 && skipped_ == 0 && !runFailed_)) return;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        std::string line = "dibconv: " + std::to_string(written_) + " of " + std::to_string(done_) + " written, " +
                           std::to_string(failed_) + " failed, ";
        if (skipped_ > 0) line += std::to_string(skipped_) + " skipped, ";
        char time[32];
        std::snprintf(time, sizeof time, "%.2f s", seconds);
        line += ByteText(bytes_) + " in " + time + "\n";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }

private:
    // Writes to standard error, counting what this reporter wrote there.
    void Put(const std::string& text) {
        std::fputs(text.c_str(), stderr);
        ownBytes_ += text.size();
    }

    void DrawProgress() {
        // The bytes of the files being written count as they go out: all the
        // process wrote but these lines.
        std::uint64_t bytes = bytes_;
        if (startBytes_) {
            if (const std::optional<std::uint64_t> now = BytesWrittenByProcess()) {
                bytes = std::max(*now - *startBytes_, ownBytes_) - ownBytes_;
            }
        }
        std::string line = "\r\033[Kdibconv: " + std::to_string(done_);
        if (total_ > 0) {
            line += " of " + std::to_string(total_) + " files, ";
        } else {
            line += done_ == 1 ? " file, " : " files, ";
        }
        Put(line + ByteText(bytes));
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    const std::size_t total_;
    const std::chrono::steady_clock::time_point start_;
    const std::optional<std::uint64_t> startBytes_;
    std::size_t done_ = 0;
    std::size_t written_ = 0;
    std::size_t failed_ = 0;
    std::size_t skipped_ = 0;
    std::uint64_t bytes_ = 0;
    bool runFailed_ = false;
    bool outputClosed_ = false;
    std::size_t workersEnded_ = 0;
    bool progressShown_ = false;
    std::uint64_t ownBytes_ = 0;
};

// Converts one file through `blocks`, the calling thread's own. Returns true
// when the output was written; reports every failure and warning as one line
// naming the input.
bool ConvertOne(StreamBlocks& blocks, const Job& job, const Plan& plan, Reporter& report) {
    const ConvertOptions options{.gray = plan.gray,
                                 .allowTruncated = plan.allowTruncated,
                                 .allowLarge = plan.allowLarge,
                                 .png = job.png,
                                 .pngLevel = plan.fast ? PngLevel::Fast : PngLevel::Default,
                                 .threads = plan.pngThreads};
    const ConvertOutcome outcome =
        Convert(ConvertEnd{.path = job.input, .standard = job.input == kStandardStream},
                ConvertEnd{.path = job.output, .standard = job.output == kStandardStream}, options, blocks);
    const std::string output = ShownOutput(job.output);
    for (const ConvertNote& note : outcome.notes) {
        if (note.cause == ConvertCause::WriteFailed && note.error == EPIPE && job.output == kStandardStream) {
            report.OutputClosed();
        }
        report.Line(job, ConvertNoteText(note, output));
    }
    return outcome.written;
}

// The longest entry of a list that can name a file: a path of PATH_MAX
// bytes, its closing NUL included, is refused by the system anyway.
constexpr std::size_t kLongestEntry = PATH_MAX - 1;

// The entries of a list, read through a buffer of its own: an entry costs
// at most kLongestEntry bytes however long it is (a longer one is skipped to
// its separator), and a read that fails is a failure, never the end.
class ListReader {
public:
    enum class Got { Entry, TooLong, End, Failed };

    ListReader(int fd, char separator) : fd_(fd), separator_(separator) {}

    // The next entry without its separator; for TooLong, its first
    // kLongestEntry bytes; for Failed, errno says why.
    Got Next(std::string& entry) {
        entry.clear();
        bool tooLong = false;
        bool any = false;  // a byte of this entry, or its separator, came
        for (;;) {
            if (at_ == end_) {
                if (ended_) break;
                const ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) return Got::Failed;
                if (got == 0) {
                    ended_ = true;
                    break;
                }
                at_ = 0;
                end_ = static_cast<std::size_t>(got);
            }
            any = true;
            const char* start = buffer_ + at_;
            const auto* stop = static_cast<const char*>(std::memchr(start, separator_, end_ - at_));
            const std::size_t length = stop != nullptr ? static_cast<std::size_t>(stop - start) : end_ - at_;
            if (!tooLong) {
                const std::size_t kept = std::min(length, kLongestEntry + 1 - entry.size());
                entry.append(start, kept);
                if (entry.size() > kLongestEntry) {
                    entry.pop_back();
                    tooLong = true;
                }
            }
            at_ += length;
            if (stop != nullptr) {
                ++at_;  // the separator
                break;
            }
        }
        if (!any) return Got::End;
        return tooLong ? Got::TooLong : Got::Entry;
    }

private:
    int fd_;
    char separator_;
    char buffer_[16384];
    std::size_t at_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
};

// The inputs of a run, handed to the workers one at a time: the command
// line's, or the entries of a list read as they are taken, so that a list of
// any length costs the memory of its longest name.
class Inputs {
public:
    struct Item {
        enum class Kind { Convert, NotAName, TooLong, Duplicate };
        Kind kind = Kind::Convert;
        Job job;
        std::string name;  // the entry as the list gave it
    };

    Inputs(const Plan& plan, Reporter& report) : plan_(plan), report_(report) {}
    ~Inputs() = default;
    Inputs(const Inputs&) = delete;
    Inputs& operator=(const Inputs&) = delete;

    // Opens the list; false, with errno, when it cannot be opened.
    bool Open() {
        if (!plan_.list) return true;
        int fd = STDIN_FILENO;
        if (plan_.list->path != kStandardStream) {
            listFd_.Reset(::open(plan_.list->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
            if (!listFd_) return false;
            fd = listFd_.Get();
        }
        list_.emplace(fd, plan_.list->separator);
        return true;
    }

    std::optional<Item> Next() {
        std::unique_lock lock(mutex_);
        if (!plan_.list) {
            if (next_ == plan_.files.size()) return std::nullopt;
            return Item{Item::Kind::Convert, plan_.files[next_++], {}};
        }
        for (;;) {
            if (ended_) return std::nullopt;
            std::string name;
            const ListReader::Got got = list_->Next(name);
            if (got == ListReader::Got::End || got == ListReader::Got::Failed) {
                ended_ = true;
                if (got == ListReader::Got::Failed) {
                    report_.Say(ShownList() + ": " + WithReason("cannot read the list", errno));
                    report_.RunFailed();
                }
                return std::nullopt;
            }
            // Empty entries (a blank line) name nothing and take no place.
            if (name.empty()) continue;
            if (!plan_.shard.Takes(place_++)) continue;
            if (got == ListReader::Got::TooLong) return Item{Item::Kind::TooLong, {}, std::move(name)};
            std::optional<Job> job = name.find('\0') == std::string::npos
                                         ? ListedJob(name, plan_.list->folder, plan_.png)
                                         : std::nullopt;
            if (!job) return Item{Item::Kind::NotAName, {}, std::move(name)};
            // An output an earlier entry is still converting is settled first:
            // only what that conversion really wrote makes this one a repeat.
            std::unique_lock settling(settleMutex_);
            settled_.wait(settling, [&] { return !pending_.contains(job->output); });
            if (WrittenByThisRun(job->output)) return Item{Item::Kind::Duplicate, std::move(*job), std::move(name)};
            pending_.insert(job->output);
            return Item{Item::Kind::Convert, std::move(*job), std::move(name)};
        }
    }

    // A list entry's conversion has ended: its output is no longer pending,
    // and the file it wrote, if any, is remembered as this run's own.
    void Settle(const Job& job, bool written) {
        if (!plan_.list) return;
        struct stat st {};
        const bool made = written && ::stat(job.output.c_str(), &st) == 0;
        {
            // Not the list's lock: a conversion that ends while another
            // worker waits for the list's next entry is settled (and counted)
            // at once.
            std::lock_guard lock(settleMutex_);
            pending_.erase(job.output);
            try {
                if (made) written_.emplace(st.st_dev, st.st_ino);
            } catch (const std::bad_alloc&) {
                // Not remembered: a later repeat of its name is converted again.
            }
        }
        settled_.notify_all();
    }

private:
    // Whether `output` is a file this run wrote (by device and inode, so a
    // file another program made or replaced at that name meanwhile is not).
    // A run remembers 16 bytes per file it wrote from a list, nothing per
    // entry it did not write.
    bool WrittenByThisRun(const std::string& output) const {
        struct stat st {};
        return !written_.empty() && ::stat(output.c_str(), &st) == 0 && written_.contains({st.st_dev, st.st_ino});
    }

    std::string ShownList() const {
        return plan_.list->path == kStandardStream ? std::string("standard input") : Shown(plan_.list->path);
    }

    const Plan& plan_;
    Reporter& report_;
    std::mutex mutex_;
    std::size_t next_ = 0;
    UniqueFd listFd_;  // the list's own file; standard input is borrowed
    std::optional<ListReader> list_;
    std::uint64_t place_ = 0;
    bool ended_ = false;
    // Taken after mutex_ (the list's), never before it.
    std::mutex settleMutex_;
    std::condition_variable settled_;
    std::unordered_set<std::string> pending_;  // outputs of entries being converted
    std::set<std::pair<dev_t, ino_t>> written_;  // the files this run wrote from the list
};

// The line about a list entry too long to name a file, showing its start.
std::string TooLongText(const std::string& start) {
    return Shown(start.substr(0, 64)) + "...: not a file name: longer than " + std::to_string(kLongestEntry) +
           " bytes; skipped";
}

// The size of a written output; 0 for standard output.
std::uint64_t WrittenBytes(const Job& job) {
    struct stat st {};
    if (job.output == kStandardStream || ::stat(job.output.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// Whether `output` is a terminal: standard output that is one, or a named
// terminal device (/dev/tty). A BMP file is binary, and on a terminal it
// would garble the screen and could drive it with the escape sequences its
// bytes happen to form.
bool IsTerminal(const std::string& output) {
    if (output == kStandardStream) return ::isatty(STDOUT_FILENO) == 1;
    struct stat st {};
    if (::stat(output.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const UniqueFd fd(::open(output.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    return fd && ::isatty(fd.Get()) == 1;
}

}  // namespace

int RunPlan(const Plan& plan) {
    if (!plan.force) {
        for (const Job& job : plan.files) {
            if (!IsTerminal(job.output)) continue;
            std::fputs(("dibconv: " + ShownOutput(job.output) +
                        " is a terminal; a BMP file is not written to one (--force writes it)\n")
                           .c_str(),
                       stderr);
            return 2;
        }
    }
    Reporter report(plan.list ? 0 : plan.files.size());
    Inputs inputs(plan, report);
    if (!inputs.Open()) {
        report.Say(Shown(plan.list->path) + ": " + WithReason("cannot open the list", errno));
        return 2;
    }

    const auto convert = [&] {
        std::unique_ptr<StreamBlocks> blocks;
        try {
            blocks = std::make_unique<StreamBlocks>();
        } catch (const std::bad_alloc&) {
            return;  // this worker takes no files; the others, or the report below, do
        }
        while (std::optional<Inputs::Item> item = inputs.Next()) {
            const Job& job = item->job;
            if (item->kind == Inputs::Item::Kind::NotAName) {
                report.Line(item->name, "not a file name");
                report.FileDone(Reporter::Outcome::Failed);
                continue;
            }
            if (item->kind == Inputs::Item::Kind::TooLong) {
                report.Say(TooLongText(item->name));
                report.FileDone(Reporter::Outcome::Failed);
                continue;
            }
            if (item->kind == Inputs::Item::Kind::Duplicate) {
                report.Line(job.input, "not converted: " + ShownOutput(job.output) +
                                           " was written by this run from an earlier name in the list");
                report.FileDone(Reporter::Outcome::Skipped);
                continue;
            }
            bool written = false;
            try {
                written = ConvertOne(*blocks, job, plan, report);
            } catch (const std::bad_alloc&) {
                report.Line(job, ConvertNoteText(ConvertNote{.cause = ConvertCause::NoMemory}, {}));
            } catch (const std::exception& e) {
                report.Line(job, e.what());
            }
            inputs.Settle(job, written);
            if (written) {
                report.FileDone(Reporter::Outcome::Written, WrittenBytes(job));
            } else {
                report.FileDone(Reporter::Outcome::Failed);
            }
        }
    };
    const auto work = [&] {
        convert();
        report.WorkerEnded();
    };

    {
        // A single file is converted on this thread: no worker is worth starting.
        std::vector<std::jthread> workers;
        for (int k = 0; (plan.list || plan.files.size() > 1) && k < plan.jobs; ++k) {
            try {
                workers.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // go on with the workers already started
            }
        }
        if (workers.empty()) {
            convert();
        } else {
            report.Wait(workers.size());
        }
    }

    // Files no worker took: no worker could have its blocks.
    while (std::optional<Inputs::Item> item = inputs.Next()) {
        if (item->kind == Inputs::Item::Kind::TooLong) {
            report.Say(TooLongText(item->name));
            report.FileDone(Reporter::Outcome::Failed);
            continue;
        }
        report.Line(item->kind == Inputs::Item::Kind::Convert || item->kind == Inputs::Item::Kind::Duplicate
                        ? item->job.input
                        : item->name,
                    ConvertNoteText(ConvertNote{.cause = ConvertCause::NoMemory}, {}));
        report.FileDone(Reporter::Outcome::Failed);
    }
    report.Summary();
    return report.AnyFailed() ? 1 : 0;
}
