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
#include "FileOps.h"
#include "MessageSink.h"
#include "SourceFaultText.h"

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

// The store opens files silently when they are missing; the reason is asked
// of the system again for the report.
std::string WhyNotOpened(const std::string& input) {
    const int fd = ::open(CompleteBmpName(input).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        ::close(fd);
        return "cannot open the file";
    }
    return "cannot open the file: " + std::generic_category().message(errno);
}

struct Options {
    bool gray = false;
    bool allowTruncated = false;
};

std::string RowsHeldText(std::uint64_t held, std::int64_t height) {
    return "the file ends after " + std::to_string(held) + " of " + std::to_string(height) + " rows";
}

// Converts a file of a kind only the decoders read (colour tables of 1, 2
// and 4 bits, RLE, 16 and 32 bits) by streaming it to the output. Returns
// nothing for files the store reads (8 and 24 bits uncompressed), for files
// that cannot be opened, and for refusals the store reports the same way
// (not a BMP file, too large, an unsupported compression): those take the
// store's path as before.
std::optional<bool> ConvertOtherKind(const std::string& input, const std::string& output, const Options& options,
                                     Reporter& report) {
    InputFile file;
    if (file.Open(CompleteBmpName(input)) != InputFile::OpenResult::Ok) return std::nullopt;
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(file.Size(), kBmpKindHeadBytes)));
    head.resize(file.ReadAt(0, head.data(), head.size()));
    const KindParse parse = ParseBmpKind(head, file.Size());
    if (!parse.source) {
        if (parse.fault == SourceFault::NotBmp || parse.fault == SourceFault::Compression) return std::nullopt;
        if (parse.fault == SourceFault::TooLarge) {
            // The store's own refusal where it reads the file's kind.
            const BmpParse plain = ParseBmpHeaders(std::span(head).first(std::min(head.size(), kBmpHeadBytes)), file.Size());
            if (plain.layout || plain.cause != BmpRefusal::BitCount) return std::nullopt;
        }
        const int bits = head.size() >= 30 ? head[28] | head[29] << 8 : 0;
        report.Line(input, SourceFaultText(parse.fault, bits));
        return false;
    }
    const KindLayout& source = *parse.source;
    if (source.format == RowFormat::Bgr24 || (source.format == RowFormat::Indexed && source.bitCount == 8)) {
        return std::nullopt;
    }
    const std::string target = CompleteBmpName(output);
    const DecodedWrite done = WriteDecodedBmp(file, source, target, {options.gray, options.allowTruncated});
    switch (done.outcome) {
        case DecodedWrite::Outcome::Refused:
            report.Line(input, SourceFaultText(done.fault, source.bitCount));
            return false;
        case DecodedWrite::Outcome::Truncated:
            report.Line(input, RowsHeldText(done.rowsHeld, source.height));
            break;
        case DecodedWrite::Outcome::WriteFailed: {
            std::string text = "cannot write " + Shown(target);
            if (done.error != 0) text += ": " + std::generic_category().message(done.error);
            report.Line(input, text);
            return false;
        }
        case DecodedWrite::Outcome::Written:
            break;
    }
    if (done.written && done.alphaDropped) report.Line(input, kTextAlphaDropped);
    return done.written;
}

// Converts one file with `image`, the calling thread's own store. Returns
// true when the output was written; reports every failure and warning
// through `report` as one line naming `input`.
bool ConvertOne(DibImage& image, const std::string& input, const std::string& output,
                const Options& options, Reporter& report) {
    // The store shows its refusals through the thread's sink; they become the
    // reason on this file's line.
    std::string storeMessage;
    ScopedMessageSink sink([&storeMessage](const std::string& text) { storeMessage = text; });
    try {
        if (const std::optional<bool> converted = ConvertOtherKind(input, output, options, report)) return *converted;
        if (image.LoadBmp(input) == 0) {
            report.Line(input, storeMessage.empty() ? WhyNotOpened(input) : storeMessage);
            return false;
        }
        if (image.GetRowsInFile() < image.GetHeight()) {
            report.Line(input, RowsHeldText(static_cast<std::uint64_t>(image.GetRowsInFile()), image.GetHeight()));
            if (!options.allowTruncated) return false;
        }
        storeMessage.clear();
        const int written = options.gray ? image.SaveGrayBmp(output) : image.SaveBmp(output);
        if (written == 0) {
            std::string text = "cannot write " + Shown(CompleteBmpName(output));
            if (!storeMessage.empty()) text += " (" + storeMessage + ")";
            report.Line(input, text);
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        report.Line(input, "not enough memory for this image");
    } catch (const std::exception& e) {
        report.Line(input, e.what());
    }
    return false;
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
        std::unique_ptr<DibImage> image;
        try {
            image = std::make_unique<DibImage>();
        } catch (const std::bad_alloc&) {
            // This worker takes no files; the others, or the report below, do.
        }
        if (image) {
            for (std::size_t i = next.fetch_add(1); i < inputs.size(); i = next.fetch_add(1)) {
                if (!ConvertOne(*image, inputs[i], outputs[i], options, report)) anyFailed = true;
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
            outputs.push_back(JoinPath(*folder, BaseName(files[i])));
            const auto [at, added] = taken.emplace(CompleteBmpName(outputs.back()), i);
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
        outputs.push_back(std::move(output));
        files.resize(1);
    }

    if (jobs == 0) jobs = DefaultJobs();
    jobs = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(jobs), files.size()));
    return ConvertBatch(files, outputs, options, jobs);
}
