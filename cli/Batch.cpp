#include "Batch.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Convert.h"

namespace {

// Standard error is shared by the workers and the progress line; every line
// goes out whole under one lock, which also guards the count of files done.
class Reporter {
public:
    explicit Reporter(std::size_t total) : total_(total) {}

    // One line `dibconv: NAME: text`.
    void Line(const std::string& name, const std::string& text) { ShownLine(Shown(name), text); }

    // One line about a job's input: a name completed with ".bmp" is given
    // as typed and as tried.
    void Line(const Job& job, const std::string& text) {
        if (job.typed.empty() || job.typed == job.input) return Line(job.input, text);
        ShownLine(Shown(job.typed) + " (tried as " + Shown(job.input) + ")", text);
    }

    void ShownLine(const std::string& shownName, const std::string& text) {
        const std::string line = "dibconv: " + shownName + ": " + text + "\n";
        std::lock_guard lock(mutex_);
        if (progressShown_) std::fputs("\r\033[K", stderr);  // the line replaces the progress line
        std::fputs(line.c_str(), stderr);
        if (progressShown_) DrawProgress();
        std::fflush(stderr);
    }

    void FileDone() {
        {
            std::lock_guard lock(mutex_);
            ++done_;
        }
        changed_.notify_all();
    }

    // A worker has taken its last file (or could not start taking files).
    void WorkerEnded() {
        {
            std::lock_guard lock(mutex_);
            ++workersEnded_;
        }
        changed_.notify_all();
    }

    // Waits until every file is done, or every one of `workers` workers has
    // ended. Once a second has passed, and while standard error is a
    // terminal, the progress line follows the count of files done.
    void Wait(std::size_t workers) {
        using namespace std::chrono_literals;
        std::unique_lock lock(mutex_);
        const auto allDone = [&] { return done_ == total_ || workersEnded_ == workers; };
        if (changed_.wait_for(lock, 1s, allDone) || ::isatty(STDERR_FILENO) != 1) {
            changed_.wait(lock, allDone);
            return;
        }
        while (!allDone()) {
            DrawProgress();
            std::fflush(stderr);
            progressShown_ = true;
            const std::size_t shown = done_;
            changed_.wait(lock, [&] { return done_ != shown || allDone(); });
        }
        std::fputs("\r\033[K", stderr);
        progressShown_ = false;
        std::fflush(stderr);
    }

private:
    void DrawProgress() { std::fprintf(stderr, "\r\033[Kdibconv: %zu of %zu files", done_, total_); }

    std::mutex mutex_;
    std::condition_variable changed_;
    const std::size_t total_;
    std::size_t done_ = 0;
    std::size_t workersEnded_ = 0;
    bool progressShown_ = false;
};

// Converts one file through `blocks`, the calling thread's own. Returns true
// when the output was written; reports every failure and warning as one line
// naming the input.
bool ConvertOne(StreamBlocks& blocks, const Job& job, const Plan& plan, Reporter& report) {
    const ConvertOptions options{.gray = plan.gray, .allowTruncated = plan.allowTruncated, .allowLarge = plan.allowLarge};
    const ConvertOutcome outcome = ConvertFile(job.input, job.output, options, blocks);
    const std::string output = Shown(job.output);
    for (const ConvertNote& note : outcome.notes) report.Line(job, ConvertNoteText(note, output));
    return outcome.written;
}

}  // namespace

int RunPlan(const Plan& plan) {
    const std::vector<Job>& jobs = plan.files;
    Reporter report(jobs.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> anyFailed{false};

    const auto convert = [&] {
        std::unique_ptr<StreamBlocks> blocks;
        try {
            blocks = std::make_unique<StreamBlocks>();
        } catch (const std::bad_alloc&) {
            return;  // this worker takes no files; the others, or the report below, do
        }
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            bool written = false;
            try {
                written = ConvertOne(*blocks, jobs[i], plan, report);
            } catch (const std::bad_alloc&) {
                report.Line(jobs[i], ConvertNoteText(ConvertNote{.cause = ConvertCause::NoMemory}, {}));
            } catch (const std::exception& e) {
                report.Line(jobs[i], e.what());
            }
            if (!written) anyFailed = true;
            report.FileDone();
        }
    };
    const auto work = [&] {
        convert();
        report.WorkerEnded();
    };

    {
        // A single file is converted on this thread: no worker is worth starting.
        std::vector<std::jthread> workers;
        for (int k = 0; jobs.size() > 1 && k < plan.jobs; ++k) {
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
    for (std::size_t i = next++; i < jobs.size(); i = next++) {
        report.Line(jobs[i], ConvertNoteText(ConvertNote{.cause = ConvertCause::NoMemory}, {}));
        anyFailed = true;
    }
    return anyFailed ? 1 : 0;
}
