#include "CommandLine.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <thread>

#include "files/FileName.h"
#include "files/SafePath.h"

#ifndef DIBVIEW_VERSION
#error "DIBVIEW_VERSION must be defined by the build"
#endif

namespace {

constexpr const char* kUsage =
    "usage: dibconv [--gray] [--allow-truncated] [--allow-large] INPUT OUTPUT\n"
    "       dibconv [--gray] [--allow-truncated] [--allow-large] [--jobs N]\n"
    "               [--shard K/N] -o FOLDER INPUT...\n"
    "       dibconv [--gray] [--allow-truncated] [--allow-large] [--jobs N]\n"
    "               [--shard K/N] -o FOLDER --files-from LIST [-0]\n"
    "Reads the BMP file INPUT (1, 2, 4 or 8 bits with a colour table, RLE8,\n"
    "RLE4, 16, 24 or 32 bits) and writes it to OUTPUT as an uncompressed 8-bit\n"
    "(colour-table sources) or 24-bit BMP file. A name without \".bmp\" gets\n"
    "\".bmp\" appended. INPUT - reads standard input, OUTPUT - writes standard\n"
    "output; - gets no \".bmp\", nor does an existing OUTPUT that is neither a\n"
    "file nor a folder (a device, a FIFO).\n"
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
    "  --force            write the BMP file to a terminal too\n"
    "  --jobs N           convert N files at a time (default: one per processor)\n"
    "  --files-from LIST  read the inputs from the file LIST (- for standard\n"
    "                     input), one per line, as they are converted\n"
    "  -0, --null         the names in LIST each end with a NUL byte\n"
    "  --shard K/N        convert only the K-th of N shares of the inputs\n"
    "                     (0 <= K < N): those whose place in the list, counted\n"
    "                     from 0, leaves K when divided by N; N runs with\n"
    "                     K = 0 ... N-1 convert every input once\n"
    "  --version          show the version\n"
    "  --help             show this text\n"
    "A run with more than one input, or with a failure, ends with a summary\n"
    "line on standard error; on a terminal a progress line shows the files and\n"
    "bytes written so far.\n"
    "Examples:\n"
    "  dibconv photo.bmp copy.bmp\n"
    "  dibconv --gray photo.bmp grey/                 into grey/photo.bmp\n"
    "  dibconv --allow-truncated cut.bmp mended.bmp\n"
    "  dibconv --jobs 4 -o out/ scans/*.bmp\n"
    "  dibconv - out.bmp < in.bmp\n"
    "  dibconv in.bmp - | other-tool\n"
    "  dibconv -o out/ --files-from names.txt\n"
    "  find scans/ -name '*.bmp' -print0 | dibconv -0 --files-from - -o out/\n"
    "  dibconv --shard 2/8 -o out/ --files-from names.txt  the third of 8 shares\n"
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

// Whether the folder `path` lies in a sticky folder that others may write
// and belongs neither to the user nor to that folder's owner: another user
// made it there, and what it holds under an output's name (a FIFO, a file)
// is theirs, so nothing is written into it. The folder's parent is the one
// it really lies in ("..", whatever the path says).
bool IsPlantedFolder(const std::string& path) {
    const UniqueFd folder = ResolveFolder(path);
    if (!folder) return false;
    const UniqueFd parent(::openat(folder.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat own {}, above {};
    if (!parent || ::fstat(folder.Get(), &own) != 0 || ::fstat(parent.Get(), &above) != 0) return false;
    if ((above.st_mode & S_ISVTX) == 0 || (above.st_mode & (S_IWGRP | S_IWOTH)) == 0) return false;
    return own.st_uid != ::geteuid() && own.st_uid != above.st_uid;
}

// The refusal of a folder IsPlantedFolder found.
ParsedCommandLine PlantedFolder(const std::string& folder) {
    ParsedCommandLine parsed;
    parsed.status = 2;
    parsed.err = "dibconv: " + ShownName(folder) +
                 ": another user's folder in a shared sticky folder; nothing is written into it\n";
    return parsed;
}

// Whether `path` exists and is neither a regular file nor a folder (a
// device such as /dev/null, a FIFO): it is written as it is named, without
// ".bmp".
bool IsSpecialFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// Processors this process may run on.
int DefaultJobs() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Whether `name` names the file open as descriptor `fd` (/dev/stdin,
// /dev/fd/1, a link to /dev/stdout): it then stands for that stream, as -
// does. An INPUT with ".bmp" in its name is read as a file all the same;
// an OUTPUT of any name is the stream, which a save could not reach by its
// name (a pipe has none).
bool NamesStandardStream(const std::string& name, int fd) {
    struct stat named {}, open {};
    return (fd == STDOUT_FILENO || !ContainsBmpExtension(name)) && ::stat(name.c_str(), &named) == 0 &&
           ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// K/N with 0 <= K < N.
std::optional<Shard> ParseShard(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    Shard shard;
    const char* end = text.data() + text.size();
    const auto [kEnd, kError] = std::from_chars(text.data(), text.data() + slash, shard.index);
    const auto [nEnd, nError] = std::from_chars(text.data() + slash + 1, end, shard.count);
    if (kError != std::errc() || kEnd != text.data() + slash || nError != std::errc() || nEnd != end ||
        shard.count == 0 || shard.index >= shard.count) {
        return std::nullopt;
    }
    return shard;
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

std::optional<Job> ListedJob(const std::string& name, const std::string& folder) {
    if (name.empty() || name.ends_with('/')) return std::nullopt;
    return Job{CompleteBmpName(name), CompleteBmpName(JoinPath(folder, BaseName(name)))};
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string_view>& args) {
    Plan plan;
    std::optional<std::string> folder;
    std::optional<std::string> list;
    bool nulSeparated = false;
    int jobs = 0;
    std::vector<std::string> files;
    bool optionsDone = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (optionsDone || arg.size() < 2 || arg[0] != '-') {
            files.emplace_back(arg);
            continue;
        }
        // A long option's value may follow an '=': --shard=1/4.
        std::optional<std::string_view> attached;
        if (const std::size_t equals = arg.find('='); arg.starts_with("--") && equals != std::string_view::npos) {
            attached = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
        }
        const bool takesValue = arg == "-o" || arg == "--jobs" || arg == "--files-from" || arg == "--shard";
        if (attached && !takesValue) return Stop(2, "dibconv: " + std::string(arg) + " takes no value\n");
        if (arg == "--") {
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
        } else if (arg == "--force") {
            plan.force = true;
        } else if (arg == "-0" || arg == "--null") {
            nulSeparated = true;
        } else if (takesValue) {
            if (!attached && i + 1 == args.size()) {
                return Stop(2, "dibconv: " + std::string(arg) + " needs a value\n");
            }
            const std::string_view value = attached ? *attached : args[++i];
            if (arg == "-o") {
                folder = std::string(value);
            } else if (arg == "--files-from") {
                list = std::string(value);
            } else if (arg == "--shard") {
                const std::optional<Shard> shard = ParseShard(value);
                if (!shard) return Stop(2, "dibconv: --shard takes K/N, two numbers with 0 <= K < N\n");
                plan.shard = *shard;
            } else if (const std::optional<int> n = ParseJobs(value)) {
                jobs = *n;
            } else {
                return Stop(2, "dibconv: --jobs takes a number from 1 to " + std::to_string(kMaxJobs) + "\n");
            }
        } else {
            return Stop(2, "dibconv: unknown option " + Shown(arg) + "\n");
        }
    }

    if (nulSeparated && !list) return Stop(2, "dibconv: -0 goes with --files-from\n");
    if (list) {
        if (!folder) return Stop(2, "dibconv: --files-from needs -o FOLDER\n");
        if (!files.empty()) return Stop(2, "dibconv: --files-from takes no names on the command line\n");
        if (list->empty()) return Stop(2, "dibconv: '' is not a file name\n");
    }

    // An empty name names no file (a save would write a hidden ".bmp"); an
    // INPUT ending in '/' names a folder.
    for (std::size_t i = 0; i < files.size(); ++i) {
        const bool output = !folder && i == 1;
        if (files[i].empty() || (!output && files[i].ends_with('/'))) {
            return Stop(2, "dibconv: '" + Shown(files[i]) + "' is not a file name\n");
        }
    }

    if (list) {
        if (!IsFolder(*folder)) return Stop(2, "dibconv: " + Shown(*folder) + ": no such folder\n", false);
        if (IsPlantedFolder(*folder)) return PlantedFolder(*folder);
        plan.list = FileList{*list, nulSeparated ? '\0' : '\n', *folder};
    } else if (folder) {
        if (files.empty()) return Stop(2);
        if (!IsFolder(*folder)) return Stop(2, "dibconv: " + Shown(*folder) + ": no such folder\n", false);
        if (IsPlantedFolder(*folder)) return PlantedFolder(*folder);
        // Each output name is checked against every other before anything is
        // written, so that no file silently replaces another's output. Every
        // shard checks the whole list, so that all of them refuse it alike.
        std::map<std::string, std::size_t> taken;
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (files[i] == kStandardStream) {
                return Stop(2, "dibconv: standard input (-) has no name to be written under in a folder\n", false);
            }
            std::string output = CompleteBmpName(JoinPath(*folder, BaseName(files[i])));
            const auto [at, added] = taken.emplace(output, i);
            if (!added) {
                return Stop(2,
                            "dibconv: " + Shown(files[at->second]) + " and " + Shown(files[i]) +
                                " would both be written to " + Shown(at->first) + "\n",
                            false);
            }
            if (plan.shard.Takes(i)) plan.files.push_back({CompleteBmpName(files[i]), std::move(output), files[i]});
        }
    } else {
        if (files.size() != 2) return Stop(2);
        // - stands for a standard stream and gets no ".bmp"; so does a name
        // of the stream's own file, such as /dev/stdout. As cp does: an
        // existing folder, or a name ending in '/', receives the input under
        // its base name.
        const bool fromStdin = files[0] == kStandardStream || NamesStandardStream(files[0], STDIN_FILENO);
        std::string output = files[1];
        if (output == kStandardStream || NamesStandardStream(output, STDOUT_FILENO)) {
            output = kStandardStream;
        } else {
            if (output.ends_with('/') || IsFolder(output)) {
                if (fromStdin) {
                    return Stop(2, "dibconv: standard input (-) has no name to be written under in a folder\n",
                                false);
                }
                if (IsPlantedFolder(output)) return PlantedFolder(output);
                output = JoinPath(output, BaseName(files[0]));
            }
            if (!IsSpecialFile(output)) output = CompleteBmpName(std::move(output));
        }
        if (plan.shard.Takes(0)) {
            plan.files.push_back({fromStdin ? std::string(kStandardStream) : CompleteBmpName(files[0]),
                                  std::move(output), files[0]});
        }
    }
    const std::size_t workers = plan.list ? kMaxJobs : std::max<std::size_t>(plan.files.size(), 1);
    plan.jobs = std::min(jobs == 0 ? DefaultJobs() : jobs, static_cast<int>(std::min<std::size_t>(workers, kMaxJobs)));
    ParsedCommandLine parsed;
    parsed.plan = std::move(plan);
    return parsed;
}
