#include "Batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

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
    const ConvertOptions options{.gray = plan.gray, .allowTruncated = plan.allowTruncated, .allowLarge = plan.allowLarge};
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

// The inputs of a run, handed to the workers one at a time: the command
// line's, or the entries of a list read as they are taken, so that a list of
// any length costs the memory of its longest name.
class Inputs {
public:
    struct Item {
        enum class Kind { Convert, NotAName, Duplicate };
        Kind kind = Kind::Convert;
        Job job;
        std::string name;  // the entry as the list gave it
    };

    Inputs(const Plan& plan, Reporter& report) : plan_(plan), report_(report) {
        if (plan.list) recentCapacity_ = kRecentOutputs + static_cast<std::size_t>(plan.jobs);
    }
    ~Inputs() {
        std::free(entry_);
        if (list_ != nullptr && list_ != stdin) std::fclose(list_);
    }
    Inputs(const Inputs&) = delete;
    Inputs& operator=(const Inputs&) = delete;

    // Opens the list; false, with errno, when it cannot be opened.
    bool Open() {
        if (!plan_.list) return true;
        if (plan_.list->path == kStandardStream) {
            list_ = stdin;
            return true;
        }
        const int fd = ::open(plan_.list->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return false;
        list_ = ::fdopen(fd, "r");
        if (list_ == nullptr) ::close(fd);
        return list_ != nullptr;
    }

    std::optional<Item> Next() {
        std::lock_guard lock(mutex_);
        if (!plan_.list) {
            if (next_ == plan_.files.size()) return std::nullopt;
            return Item{Item::Kind::Convert, plan_.files[next_++], {}};
        }
        for (;;) {
            if (ended_) return std::nullopt;
            errno = 0;
            const ssize_t length = ::getdelim(&entry_, &entryCapacity_, plan_.list->separator, list_);
            if (length < 0) {
                ended_ = true;
                if (std::ferror(list_) != 0) {
                    report_.Say(Shown(plan_.list->path) + ": " + WithReason("cannot read the list", errno));
                    report_.RunFailed();
                }
                return std::nullopt;
            }
            std::string name(entry_, static_cast<std::size_t>(length));
            if (!name.empty() && name.back() == plan_.list->separator) name.pop_back();
            // Empty entries (a blank line) name nothing and take no place.
            if (name.empty()) continue;
            if (!plan_.shard.Takes(place_++)) continue;
            std::optional<Job> job = name.find('\0') == std::string::npos
                                         ? ListedJob(name, plan_.list->folder)
                                         : std::nullopt;
            if (!job) return Item{Item::Kind::NotAName, {}, std::move(name)};
            if (WrittenBefore(job->output)) return Item{Item::Kind::Duplicate, std::move(*job), std::move(name)};
            return Item{Item::Kind::Convert, std::move(*job), std::move(name)};
        }
    }

private:
    // Outputs of list entries are checked against the last few taken, in
    // memory, and against the file system: an output whose status changed
    // since the run started was written by it (or by another shard of it).
    static constexpr std::size_t kRecentOutputs = 256;

    bool WrittenBefore(const std::string& output) {
        if (recentSet_.contains(output)) return true;
        struct stat st {};
        if (::stat(output.c_str(), &st) == 0 &&
            (st.st_ctim.tv_sec > start_.tv_sec ||
             (st.st_ctim.tv_sec == start_.tv_sec && st.st_ctim.tv_nsec >= start_.tv_nsec))) {
            return true;
        }
        if (recent_.size() == recentCapacity_) {
            recentSet_.erase(recent_.front());
            recent_.pop_front();
        }
        recent_.push_back(output);
        recentSet_.insert(output);
        return false;
    }

    static timespec Now() {
        // The clock the kernel stamps files with, which moves a tick at a
        // time: a file stamped in the tick the run started in counts as
        // written by it, so that none it wrote is missed.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return now;
    }

    const Plan& plan_;
    Reporter& report_;
    std::mutex mutex_;
    std::size_t next_ = 0;
    std::FILE* list_ = nullptr;
    char* entry_ = nullptr;
    std::size_t entryCapacity_ = 0;
    std::uint64_t place_ = 0;
    bool ended_ = false;
    std::deque<std::string> recent_;  // in the order taken
    std::unordered_set<std::string> recentSet_;
    std::size_t recentCapacity_ = 0;
    const timespec start_ = Now();
};

// The size of a written output; 0 for standard output.
std::uint64_t WrittenBytes(const Job& job) {
    struct stat st {};
    if (job.output == kStandardStream || ::stat(job.output.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

int RunPlan(const Plan& plan) {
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
        report.Line(item->kind == Inputs::Item::Kind::NotAName ? item->name : item->job.input,
                    ConvertNoteText(ConvertNote{.cause = ConvertCause::NoMemory}, {}));
        report.FileDone(Reporter::Outcome::Failed);
    }
    report.Summary();
    return report.AnyFailed() ? 1 : 0;
}
