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
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "AtomicFile.h"
#include "BmpHeaders.h"
#include "BmpKinds.h"
#include "DecodedWriter.h"
#include "RowReader.h"
#include "SourceFaultText.h"
#include "Stream.h"
#include "UserTexts.h"

namespace {

// Standard error is shared by the workers and the progress line; every line
// goes out whole under one lock, which also guards the count of files done.
class Reporter {
public:
    explicit Reporter(std::size_t total) : total_(total) {}

    // One line `dibconv: NAME: text`.
    void Line(const std::string& name, const std::string& text) {
        const std::string line = "dibconv: " + Shown(name) + ": " + text + "\n";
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

// The system's reason for a failure, after `text`.
std::string WithReason(std::string text, int error) {
    if (error != 0) text += ": " + std::generic_category().message(error);
    return text;
}

std::string RowsHeldText(std::uint64_t held, std::uint64_t rows) {
    return "the file ends after " + std::to_string(held) + " of " + std::to_string(rows) + " rows";
}

// Says what a conversion gave; true when the output was written.
bool Reported(const ConvertResult& result, const Job& job, Reporter& report) {
    if (!result.earlierCopy.empty()) report.Line(job.output, EarlierCopyText(result.earlierCopy));
    const std::string cannotWrite = "cannot write " + Shown(job.output) + " (" + kTextCannotSave + ")";
    switch (result.status) {
        case ConvertResult::Status::Written:
            return true;
        case ConvertResult::Status::ReadFailed:
            report.Line(job.input, result.error != 0 ? WithReason("cannot read the file", result.error)
                                                     : "the file became shorter while it was read");
            return false;
        case ConvertResult::Status::WriteFailed:
            report.Line(job.input, WithReason(cannotWrite, result.error));
            return false;
        case ConvertResult::Status::TooLarge:
            report.Line(job.input, cannotWrite + ": too large for a BMP file");
            return false;
    }
    return false;
}

// A file the row reader refuses for its form (an OS/2 2.x header of fewer
// than 40 bytes), its bit count or its compression may be of a kind the
// decoders read (colour tables of 1, 2 and 4 bits, RLE, 16 and 32 bits, any
// info header): converts it from `file`, already open, and returns whether
// the output was written. Returns nothing when the decoders refuse it for
// the same reason as the row reader (not a BMP file, a compression that does
// not fit), whose cause the caller then says.
std::optional<bool> ConvertOtherKind(StreamBlocks& blocks, const InputFile& file, const Job& job, const Plan& plan,
                                     Reporter& report) {
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(file.Size(), kBmpKindHeadBytes)));
    head.resize(file.ReadAt(0, head.data(), head.size()));
    const KindParse parse = ParseBmpKind(head, file.Size());
    if (!parse.source) {
        if (parse.fault == SourceFault::NotBmp || parse.fault == SourceFault::Compression) return std::nullopt;
        const int bits = head.size() >= 30 ? head[28] | head[29] << 8 : 0;
        report.Line(job.input, SourceFaultText(parse.fault, bits));
        return false;
    }
    const KindLayout& layout = *parse.source;
    if (layout.format == RowFormat::Bgr24 || (layout.format == RowFormat::Indexed && layout.bitCount == 8)) {
        return std::nullopt;  // the row reader's kinds
    }
    // Decided before anything is written: an RLE stream runs through once.
    const KindCheck check = CheckKindRows(file, layout);
    if (check.fault) {
        report.Line(job.input, SourceFaultText(*check.fault, layout.bitCount));
        return false;
    }
    const auto rows = static_cast<std::uint64_t>(layout.height);
    if (check.rowsHeld < rows) {
        report.Line(job.input, RowsHeldText(check.rowsHeld, rows));
        if (!plan.allowTruncated) return false;
    }
    const KindConvertResult converted = ConvertKind(file, layout, job.output, plan.gray, blocks);
    if (converted.fault) {
        report.Line(job.input, SourceFaultText(*converted.fault, layout.bitCount));
        return false;
    }
    const bool written = Reported(converted.result, job, report);
    if (written && converted.alphaDropped) report.Line(job.input, kTextAlphaDropped);
    return written;
}

// Converts one file through `blocks`, the calling thread's own. Returns true
// when the output was written; reports every failure and warning as one line
// naming the input.
bool ConvertOne(StreamBlocks& blocks, const Job& job, const Plan& plan, Reporter& report) {
    BmpSource source;
    const BmpOpenResult opened = OpenBmp(job.input, source);
    switch (opened.status) {
        case BmpOpenResult::Status::CannotOpen:
            report.Line(job.input, WithReason("cannot open the file", opened.error));
            return false;
        case BmpOpenResult::Status::NotAFile:
            report.Line(job.input, kTextNotBmp);
            return false;
        case BmpOpenResult::Status::Refused:
            if (opened.cause != BmpRefusal::TooLarge) {
                if (const std::optional<bool> converted = ConvertOtherKind(blocks, source.file, job, plan, report)) {
                    return *converted;
                }
            }
            report.Line(job.input, RefusalText(opened.cause));
            return false;
        case BmpOpenResult::Status::Ok:
            break;
    }
    // Decided from the file's size, before anything is written.
    const RowPlan& rows = source.plan;
    if (rows.wholeRows < rows.rows) {
        report.Line(job.input, RowsHeldText(rows.wholeRows, rows.rows));
        if (!plan.allowTruncated) return false;
    }
    return Reported(ConvertBmp(source, job.output, plan.gray, blocks), job, report);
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
                report.Line(jobs[i].input, "not enough memory for this image");
            } catch (const std::exception& e) {
                report.Line(jobs[i].input, e.what());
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
        report.Line(jobs[i].input, "not enough memory for this image");
        anyFailed = true;
    }
    return anyFailed ? 1 : 0;
}
