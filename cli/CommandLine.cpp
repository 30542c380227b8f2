#include "CommandLine.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <thread>

#include "FileOps.h"

#ifndef DIBVIEW_VERSION
#error "DIBVIEW_VERSION must be defined by the build"
#endif

namespace {

constexpr const char* kUsage =
    "usage: dibconv [--gray] [--allow-truncated] [--allow-large] INPUT OUTPUT\n"
    "       dibconv [--gray] [--allow-truncated] [--allow-large] [--jobs N] -o FOLDER INPUT...\n"
    "Reads the BMP file INPUT (1, 2, 4 or 8 bits with a colour table, RLE8,\n"
    "RLE4, 16, 24 or 32 bits) and writes it to OUTPUT as an uncompressed 8-bit\n"
    "(colour-table sources) or 24-bit BMP file. A name without \".bmp\" gets\n"
    "\".bmp\" appended.\n"
    "When OUTPUT is an existing folder or ends in '/', the file is written into\n"
    "it under INPUT's base name. With -o, every INPUT is written into the\n"
    "existing FOLDER under its base name.\n"
    "  --gray             write the image as its 8-bit grey image\n"
    "  --allow-truncated  convert a file that ends before its last row, with a\n"
    "                     warning; the missing pixels are zero bytes\n"
    "  --allow-large      convert a file whose output would be larger than 64 MiB\n"
    "                     plus 256 times the input's size (refused by default as\n"
    "                     a likely decompression bomb)\n"
    "  -o FOLDER          write every INPUT into FOLDER\n"
    "  --jobs N           convert N files at a time (default: one per processor)\n"
    "  --version          show the version\n"
    "  --help             show this text\n"
    "Exit status: 0 all written, 1 a file could not be read or written,\n"
    "2 usage error.\n";

// Nothing to convert: `err` (which may be empty) then, for a usage error,
// the usage text.
ParsedCommandLine Stop(int status, std::string err = {}, bool usage = true) {
    ParsedCommandLine parsed;
    parsed.status = status;
    if (status == 0) {
        parsed.out = kUsage;
    } else {
        parsed.err = std::move(err);
        if (usage) parsed.err += kUsage;
    }
    return parsed;
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Looked up as a save looks up its target: a link another user planted in
// a shared folder names no folder here, as it names no file there.
bool IsFolder(const std::string& path) { return IsFolderSafely(path); }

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

}  // namespace

// Control characters (a newline in a file name would break the
// one-line-per-file report, an escape sequence would drive the terminal, a
// bidirectional override would reorder the line) are escaped as the core
// shows names.
std::string Shown(std::string_view name) { return ShownName(name); }

ParsedCommandLine ParseCommandLine(const std::vector<std::string_view>& args) {
    Plan plan;
    std::optional<std::string> folder;
    int jobs = 0;
    std::vector<std::string> files;
    bool optionsDone = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (optionsDone || arg.size() < 2 || arg[0] != '-') {
            files.emplace_back(arg);
        } else if (arg == "--") {
            optionsDone = true;
        } else if (arg == "--help") {
            return Stop(0);
        } else if (arg == "--version") {
            ParsedCommandLine parsed;
            parsed.out = std::string("dibconv ") + DIBVIEW_VERSION + "\n";
            return parsed;
        } else if (arg == "--gray") {
            plan.gray = true;
        } else if (arg == "--allow-truncated") {
            plan.allowTruncated = true;
        } else if (arg == "--allow-large") {
            plan.allowLarge = true;
        } else if (arg == "-o" || arg == "--jobs") {
            if (i + 1 == args.size()) return Stop(2, "dibconv: " + std::string(arg) + " needs a value\n");
            const std::string_view value = args[++i];
            if (arg == "-o") {
                folder = std::string(value);
            } else if (const std::optional<int> n = ParseJobs(value)) {
                jobs = *n;
            } else {
                return Stop(2, "dibconv: --jobs takes a number from 1 to " + std::to_string(kMaxJobs) + "\n");
            }
        } else {
            return Stop(2, "dibconv: unknown option " + Shown(arg) + "\n");
        }
    }

    // An empty name names no file (a save would write a hidden ".bmp"); an
    // INPUT ending in '/' names a folder.
    for (std::size_t i = 0; i < files.size(); ++i) {
        const bool output = !folder && i == 1;
        if (files[i].empty() || (!output && files[i].ends_with('/'))) {
            return Stop(2, "dibconv: '" + Shown(files[i]) + "' is not a file name\n");
        }
    }

    if (folder) {
        if (files.empty()) return Stop(2);
        if (!IsFolder(*folder)) return Stop(2, "dibconv: " + Shown(*folder) + ": no such folder\n", false);
        // Each output name is checked against every other before anything is
        // written, so that no file silently replaces another's output.
        std::map<std::string, std::size_t> taken;
        for (std::size_t i = 0; i < files.size(); ++i) {
            std::string output = CompleteBmpName(JoinPath(*folder, BaseName(files[i])));
            const auto [at, added] = taken.emplace(output, i);
            if (!added) {
                return Stop(2,
                            "dibconv: " + Shown(files[at->second]) + " and " + Shown(files[i]) +
                                " would both be written to " + Shown(at->first) + "\n",
                            false);
            }
            plan.files.push_back({CompleteBmpName(files[i]), std::move(output), files[i]});
        }
    } else {
        if (files.size() != 2) return Stop(2);
        // As cp does: an existing folder, or a name ending in '/', receives
        // the input under its base name.
        std::string output = files[1];
        if (output.ends_with('/') || IsFolder(output)) output = JoinPath(output, BaseName(files[0]));
        plan.files.push_back({CompleteBmpName(files[0]), CompleteBmpName(std::move(output)), files[0]});
    }
    const auto jobCount = static_cast<int>(std::min<std::size_t>(plan.files.size(), kMaxJobs));
    plan.jobs = std::min(jobs == 0 ? DefaultJobs() : jobs, jobCount);
    ParsedCommandLine parsed;
    parsed.plan = std::move(plan);
    return parsed;
}
