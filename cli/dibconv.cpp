// dibconv: reads BMP files and writes them again through the image store,
// optionally as their 8-bit grey images. One file goes to a named output;
// many files go into a folder, converted by worker threads that each hold
// their own image store.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "BmpHeaders.h"
#include "BmpKinds.h"
#include "DecodedWriter.h"
#include "DibImage.h"
#include "RowReader.h"
#include "SourceFaultText.h"
#include "Stream.h"
#include "UserTexts.h"

#ifndef DIBVIEW_VERSION
#error "DIBVIEW_VERSION must be defined by the build"
#endif

namespace {

constexpr const char* kUsage =
    "usage: dibconv [--gray] [--allow-truncated] INPUT OUTPUT\n"
    "       dibconv [--gray] [--allow-truncated] [--jobs N] -o FOLDER INPUT...\n"
    "Reads the 8- or 24-bit BMP file INPUT and writes it to OUTPUT as an\n"
    "uncompressed BMP file. A name without \".bmp\" gets \".bmp\" appended.\n"
    "When OUTPUT is an existing folder or ends in '/', the file is written into\n"
    "it under INPUT's base name. With -o, every INPUT is written into the\n"
    "existing FOLDER under its base name.\n"
    "  --gray             write a 24-bit image as its 8-bit grey image\n"
    "  --allow-truncated  convert a file that ends before its last row, the\n"
    "                     missing rows black, with a warning\n"
    "  -o FOLDER          write every INPUT into FOLDER\n"
    "  --jobs N           convert N files at a time (default: one per processor)\n"
    "  --version          show the version\n"
    "  --help             show this text\n"
    "Exit status: 0 all written, 1 a file could not be read or written,\n"
    "2 usage error.\n";

constexpr int kMaxJobs = 1024;

int Usage(int status) {
    std::fputs(kUsage, status == 0 ? stdout : stderr);
    return status;
}

// A name as it is shown in a message: control characters (a newline in a
// file name would break the one-line-per-file report, an escape sequence
// would drive the terminal) and the backslash that introduces the escapes
// are written as C escapes; every other byte stands as it is.
std::string Shown(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

// Standard error is shared by the workers and the progress line; every line
// goes out whole under this lock.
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
        done_.fetch_add(1, std::memory_order_relaxed);
    }
    std::size_t Done() const { return done_.load(std::memory_order_relaxed); }

    // Shows the progress line (files done of total), or redraws it when the
    // count has changed.
    void Progress() {
        std::lock_guard lock(mutex_);
        if (progressShown_ && shownDone_ == Done()) return;
        progressShown_ = true;
        DrawProgress();
        std::fflush(stderr);
    }
    // Removes the progress line, if it is shown.
    void EndProgress() {
        std::lock_guard lock(mutex_);
        if (progressShown_) std::fputs("\r\033[K", stderr);
        progressShown_ = false;
        std::fflush(stderr);
    }

private:
    void DrawProgress() {
        shownDone_ = Done();
        std::fprintf(stderr, "\r\033[Kdibconv: %zu of %zu files", shownDone_, total_);
    }

    std::mutex mutex_;
    const std::size_t total_;
    std::atomic<std::size_t> done_{0};
    bool progressShown_ = false;
    std::size_t shownDone_ = 0;
};

struct Options {
    bool gray = false;
    bool allowTruncated = false;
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
bool Reported(const ConvertResult& result, const std::string& input, const std::string& output, Reporter& report) {
    const std::string cannotWrite = "cannot write " + Shown(output) + " (" + kTextCannotSave + ")";
    switch (result.status) {
        case ConvertResult::Status::Written:
            return true;
        case ConvertResult::Status::ReadFailed:
            report.Line(input, result.error != 0 ? WithReason("cannot read the file", result.error)
                                                 : "the file became shorter while it was read");
            return false;
        case ConvertResult::Status::WriteFailed:
            report.Line(input, WithReason(cannotWrite, result.error));
            return false;
        case ConvertResult::Status::TooLarge:
            report.Line(input, cannotWrite + ": too large for a BMP file");
            return false;
    }
    return false;
}

// A file the row reader refuses for its form (an OS/2 2.x header of fewer
// than 40 bytes), its bit count or its compression may be of a kind the
// decoders read (colour tables of 1, 2 and 4 bits, RLE, 16 and 32 bits, any
// info header): converts it from `file`, already open, and returns whether the
// output was written. Returns nothing when the decoders refuse it for the
// same reason as the row reader (not a BMP file, a compression that does
// not fit), whose cause the caller then says.
std::optional<bool> ConvertOtherKind(StreamBlocks& blocks, const InputFile& file, const std::string& input,
                                     const std::string& output, const Options& options, Reporter& report) {
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(file.Size(), kBmpKindHeadBytes)));
    head.resize(file.ReadAt(0, head.data(), head.size()));
    const KindParse parse = ParseBmpKind(head, file.Size());
    if (!parse.source) {
        if (parse.fault == SourceFault::NotBmp || parse.fault == SourceFault::Compression) return std::nullopt;
        const int bits = head.size() >= 30 ? head[28] | head[29] << 8 : 0;
        report.Line(input, SourceFaultText(parse.fault, bits));
        return false;
    }
    const KindLayout& layout = *parse.source;
    if (layout.format == RowFormat::Bgr24 || (layout.format == RowFormat::Indexed && layout.bitCount == 8)) {
        return std::nullopt;  // the row reader's kinds
    }
    // Decided before anything is written: an RLE stream runs through once.
    const KindCheck check = CheckKindRows(file, layout);
    if (check.fault) {
        report.Line(input, SourceFaultText(*check.fault, layout.bitCount));
        return false;
    }
    const auto rows = static_cast<std::uint64_t>(layout.height);
    if (check.rowsHeld < rows) {
        report.Line(input, RowsHeldText(check.rowsHeld, rows));
        if (!options.allowTruncated) return false;
    }
    const KindConvertResult converted = ConvertKind(file, layout, output, options.gray, blocks);
    if (converted.fault) {
        report.Line(input, SourceFaultText(*converted.fault, layout.bitCount));
        return false;
    }
    const bool written = Reported(converted.result, input, output, report);
    if (written && converted.alphaDropped) report.Line(input, kTextAlphaDropped);
    return written;
}

// Converts one file, rows streamed from `input` to `output` (both names as
// they stand) through `blocks`, the calling thread's own. Returns true when
// the output was written; reports every failure and warning through
// `report` as one line naming `input`.
bool ConvertOne(StreamBlocks& blocks, const std::string& input, const std::string& output, const Options& options,
                Reporter& report) {
    BmpSource source;
    const BmpOpenResult opened = OpenBmp(input, source);
    switch (opened.status) {
        case BmpOpenResult::Status::CannotOpen:
            report.Line(input, WithReason("cannot open the file", opened.error));
            return false;
        case BmpOpenResult::Status::NotAFile:
            report.Line(input, kTextNotBmp);
            return false;
        case BmpOpenResult::Status::Refused:
            if (opened.cause != BmpRefusal::TooLarge) {
                const std::optional<bool> converted = ConvertOtherKind(blocks, source.file, input, output, options, report);
                if (converted) return *converted;
            }
            report.Line(input, RefusalText(opened.cause));
            return false;
        case BmpOpenResult::Status::Ok:
            break;
    }
    // Decided from the file's size before anything is written.
    const RowPlan& plan = source.plan;
    if (plan.wholeRows < plan.rows) {
        report.Line(input, RowsHeldText(plan.wholeRows, plan.rows));
        if (!options.allowTruncated) return false;
    }
    return Reported(ConvertBmp(source, output, options.gray, blocks), input, output, report);
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Processors this process may run on.
int DefaultJobs() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

std::optional<int> ParseJobs(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxJobs) {
        return std::nullopt;
    }
    return value;
}

// Converts every input into its output with `jobs` worker threads, each with
// its own store. While standard error is a terminal and the batch has run for
// a second, a progress line is kept up to date there.
int ConvertBatch(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                 const Options& options, int jobs) {
    Reporter report(inputs.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> anyFailed{false};
    std::mutex runningMutex;
    std::condition_variable runningChanged;
    int running = 0;

    const auto work = [&] {
        std::unique_ptr<StreamBlocks> blocks;
        try {
            blocks = std::make_unique<StreamBlocks>();
        } catch (const std::bad_alloc&) {
            // This worker takes no files; the others, or the report below, do.
        }
        if (blocks) {
            for (std::size_t i = next.fetch_add(1); i < inputs.size(); i = next.fetch_add(1)) {
                bool written = false;
                try {
                    written = ConvertOne(*blocks, inputs[i], outputs[i], options, report);
                } catch (const std::bad_alloc&) {
                    report.Line(inputs[i], "not enough memory for this image");
                } catch (const std::exception& e) {
                    report.Line(inputs[i], e.what());
                }
                if (!written) anyFailed = true;
                report.FileDone();
            }
        }
        std::lock_guard lock(runningMutex);
        --running;
        runningChanged.notify_all();
    };

    std::vector<std::thread> workers;
    // A single file is converted on this thread: no worker is worth starting.
    const int workerCount = inputs.size() > 1 ? jobs : 0;
    workers.reserve(static_cast<std::size_t>(workerCount));
    for (int k = 0; k < workerCount; ++k) {
        std::lock_guard lock(runningMutex);
        try {
            workers.emplace_back(work);
            ++running;
        } catch (const std::system_error&) {
            break;  // go on with the workers already started
        }
    }
    if (workers.empty()) {
        running = 1;
        work();
    }

    {
        using namespace std::chrono_literals;
        const auto finished = [&] { return running == 0; };
        std::unique_lock lock(runningMutex);
        bool done = runningChanged.wait_for(lock, 1s, finished);
        if (!done && ::isatty(STDERR_FILENO) == 1) {
            while (!done) {
                lock.unlock();
                report.Progress();
                lock.lock();
                done = runningChanged.wait_for(lock, 200ms, finished);
            }
        }
        runningChanged.wait(lock, finished);
    }
    for (std::thread& worker : workers) worker.join();
    report.EndProgress();

    // Files no worker took: no worker could have its store.
    for (std::size_t i = next.fetch_add(1); i < inputs.size(); i = next.fetch_add(1)) {
        report.Line(inputs[i], "not enough memory for this image");
        anyFailed = true;
    }
    return anyFailed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // An output that is a pipe whose reader has gone fails its save with
    // EPIPE, reported like any other failed write, instead of ending the run.
    std::signal(SIGPIPE, SIG_IGN);
    Options options;
    std::optional<std::string> folder;
    int jobs = 0;
    std::vector<std::string> files;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsDone || arg.size() < 2 || arg[0] != '-') {
            files.emplace_back(arg);
        } else if (arg == "--") {
            optionsDone = true;
        } else if (arg == "--help") {
            return Usage(0);
        } else if (arg == "--version") {
            std::printf("dibconv %s\n", DIBVIEW_VERSION);
            return 0;
        } else if (arg == "--gray") {
            options.gray = true;
        } else if (arg == "--allow-truncated") {
            options.allowTruncated = true;
        } else if (arg == "-o" || arg == "--jobs") {
            if (i + 1 == argc) {
                std::fprintf(stderr, "dibconv: %s needs a value\n", argv[i]);
                return Usage(2);
            }
            const std::string value = argv[++i];
            if (arg == "-o") {
                folder = value;
            } else if (const std::optional<int> n = ParseJobs(value)) {
                jobs = *n;
            } else {
                std::fprintf(stderr, "dibconv: --jobs takes a number from 1 to %d\n", kMaxJobs);
                return Usage(2);
            }
        } else {
            std::fprintf(stderr, "dibconv: unknown option %s\n", Shown(arg).c_str());
            return Usage(2);
        }
    }

    std::vector<std::string> outputs;
    if (folder) {
        if (files.empty()) return Usage(2);
        if (!IsFolder(*folder)) {
            std::fprintf(stderr, "dibconv: %s: no such folder\n", Shown(*folder).c_str());
            return 2;
        }
        // Each output name is checked against every other before anything is
        // written, so that no file silently replaces another's output.
        std::map<std::string, std::size_t> taken;
        for (std::size_t i = 0; i < files.size(); ++i) {
            outputs.push_back(CompleteBmpName(JoinPath(*folder, BaseName(files[i]))));
            const auto [at, added] = taken.emplace(outputs.back(), i);
            if (!added) {
                std::fprintf(stderr, "dibconv: %s and %s would both be written to %s\n",
                             Shown(files[at->second]).c_str(), Shown(files[i]).c_str(),
                             Shown(at->first).c_str());
                return 2;
            }
        }
    } else {
        if (files.size() != 2) return Usage(2);
        // As cp does: an existing folder, or a name ending in '/', receives
        // the input under its base name.
        std::string output = files[1];
        if (output.ends_with('/') || IsFolder(output)) output = JoinPath(output, BaseName(files[0]));
        outputs.push_back(CompleteBmpName(std::move(output)));
        files.resize(1);
    }

    // Every name is completed once; the files are opened as named from here on.
    for (std::string& input : files) input = CompleteBmpName(std::move(input));
    if (jobs == 0) jobs = DefaultJobs();
    jobs = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(jobs), files.size()));
    return ConvertBatch(files, outputs, options, jobs);
}
