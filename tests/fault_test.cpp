// Faults from outside: a disk that fills up or refuses writes in the middle
// of a save, memory refused while loading, names that are not regular files,
// and memory use over many loads. Faults are made in forked children (a
// file-size or address-space limit, an alarm against hangs) so the test
// program itself is never limited.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "store/DibImage.h"
#include "store/UserTexts.h"
#include "Process.h"
#include "StoreHelpers.h"
#include "TestSupport.h"

namespace {

constexpr const char* kNoAddressLimit =
    "AddressSanitizer reserves terabytes of address space, so an address-space limit cannot be used";

// Runs dibconv with `args` after `limits` (may be empty), killed by an alarm
// after `alarmSeconds`.
RunResult RunLimited(const std::vector<std::string>& args, const std::function<void()>& limits = {},
                     unsigned alarmSeconds = 60) {
    RunOptions options;
    options.limits = limits;
    options.alarmSeconds = alarmSeconds;
    return RunDibconv(args, options);
}

// No file may be written past `bytes`; a write that would is refused with
// EFBIG instead of killing the process.
void LimitFileSize(rlim_t bytes) {
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_IGN);
}

// Fills the store's buffers with a recognisable picture.
void Paint(DibImage& image) {
    std::uint8_t v = 7;
    for (auto span : {image.GrayBits(), image.ColorBits(), image.RedPlane(), image.GreenPlane(), image.BluePlane()}) {
        for (std::uint8_t& b : span) b = v += 13;
    }
}

// A small file the store holds before each fault.
Bytes SmallPicture() { return BuildBmp({.width = 5, .height = 3, .bitCount = 24}); }

// A file whose header declares `width` x `height` but that holds only a few
// rows: cheap on disk, expensive to load.
Bytes HugeHeader(std::int32_t width, std::int32_t height, int bitCount) {
    Bytes b = BuildBmp({.width = 4, .height = 2, .bitCount = bitCount});
    PutU32At(b, 18, static_cast<std::uint32_t>(width));
    PutU32At(b, 22, static_cast<std::uint32_t>(height));
    PutU32At(b, 34, 0);
    return b;
}

// ---------------------------------------------------------------------------
// Disk full or writes refused in the middle of a save.

struct SaveFault {
    const char* name;
    int bitCount;
    bool gray;           // SaveGrayBmp instead of SaveBmp
    bool targetExists;
    rlim_t limit;        // bytes a file may grow to
    bool expectSaved;    // the limit leaves room for the whole file
    bool secondLink = false;  // the target has a second hard link, so it is written in place
};

// 60 x 40: the 24-bit file is 54 + 180 x 40 = 7254 bytes, the 8-bit one
// 1078 + 60 x 40 = 3478 bytes.
constexpr int kSaveWidth = 60;
constexpr int kSaveHeight = 40;

TEST(DiskFault, SaveRefusedMidwayKeepsTheOldFileAndLeavesNoTemporary) {
    const SaveFault cases[] = {
        {"24-bit, nothing may be written", 24, false, true, 0, false},
        {"24-bit, limit inside the header", 24, false, true, 30, false},
        {"24-bit, limit inside the rows", 24, false, true, 3000, false},
        {"24-bit, one byte short", 24, false, true, 7253, false},
        {"24-bit, no earlier file", 24, false, false, 3000, false},
        {"8-bit, limit inside the palette", 8, false, true, 500, false},
        {"8-bit, limit inside the rows", 8, false, true, 2000, false},
        {"8-bit, no earlier file", 8, false, false, 0, false},
        {"grey of a 24-bit image, limit inside the rows", 24, true, true, 2000, false},
        {"24-bit, limit exactly the file size", 24, false, true, 7254, true},
        {"8-bit, limit exactly the file size", 8, false, true, 3478, true},
        {"24-bit in place, nothing may be written", 24, false, true, 0, false, true},
        {"24-bit in place, limit inside the rows", 24, false, true, 3000, false, true},
        {"8-bit in place, limit inside the palette", 8, false, true, 500, false, true},
        {"24-bit in place, limit exactly the file size", 24, false, true, 7254, true, true},
    };
    const Bytes previous = BuildBmp({.width = 9, .height = 7, .bitCount = 24});
    for (const SaveFault& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string target = dir.File("out.bmp");
        const std::string other = dir.File("other.bmp");
        if (c.targetExists) WriteFileBytes(target, previous);
        if (c.secondLink) {
            ASSERT_EQ(::link(target.c_str(), other.c_str()), 0);
        }
        DibImage image;
        ASSERT_TRUE(image.Resize(kSaveWidth, kSaveHeight, c.bitCount));
        Paint(image);

        const ChildOutcome outcome = RunInChild([&]() -> std::string {
            MessageRecorder messages;
            LimitFileSize(c.limit);
            const int result = c.gray ? image.SaveGrayBmp(target) : image.SaveBmp(target);
            if (c.expectSaved) {
                if (result != 1) return "the save failed although the whole file fits";
                if (!messages.Messages().empty()) return "a message was shown for a good save";
                return {};
            }
            if (result != 0) return "the save returned " + std::to_string(result);
            if (messages.Messages() != std::vector<std::string>{kTextCannotSave}) {
                return "expected the cannot-save message once, got " + std::to_string(messages.Messages().size());
            }
            return {};
        });
        ASSERT_TRUE(outcome.Passed()) << outcome.Describe();

        if (c.expectSaved) {
            const Bytes written = ReadFileBytes(target);
            EXPECT_EQ(written.size(), c.limit);
            EXPECT_NE(written, previous);
        } else if (c.targetExists) {
            EXPECT_EQ(ReadFileBytes(target), previous);
        } else {
            EXPECT_FALSE(FileExists(target));
        }
        const std::vector<std::string> names = ListFolder(dir.Path());
        if (c.secondLink) {
            // Still one file under both names, old or new as a whole; the
            // copy kept of the old content is gone.
            struct stat a {}, b {};
            ASSERT_EQ(::stat(target.c_str(), &a), 0);
            ASSERT_EQ(::stat(other.c_str(), &b), 0);
            EXPECT_EQ(a.st_ino, b.st_ino);
            EXPECT_EQ(ReadFileBytes(other), ReadFileBytes(target));
            EXPECT_EQ(names, (std::vector<std::string>{"other.bmp", "out.bmp"}));
        } else {
            EXPECT_EQ(names, c.targetExists ? std::vector<std::string>{"out.bmp"} : std::vector<std::string>{});
        }
    }
}

TEST(DiskFault, HeaderDumpRefusedMidwayKeepsTheOldDump) {
    for (rlim_t limit : {rlim_t{0}, rlim_t{20}, rlim_t{1103}}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        TempDir dir;
        const std::string target = dir.File("info.sss");
        const Bytes previous(1104, 0x5A);
        WriteFileBytes(target, previous);
        DibImage image;
        const ChildOutcome outcome = RunInChild([&]() -> std::string {
            MessageRecorder messages;
            LimitFileSize(limit);
            if (image.SaveInfoTo(target) != 0) return "the dump did not fail";
            if (!messages.Messages().empty()) return "the dump showed a message";
            return {};
        });
        ASSERT_TRUE(outcome.Passed()) << outcome.Describe();
        EXPECT_EQ(ReadFileBytes(target), previous);
        EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"info.sss"});
    }
}

TEST(DiskFault, DibconvExitsOneAndKeepsTheOutput) {
    for (bool gray : {false, true}) {
        SCOPED_TRACE(gray ? "--gray" : "plain");
        TempDir dir;
        const std::string input = dir.File("in.bmp");
        const std::string output = dir.File("out.bmp");
        WriteFileBytes(input, BuildBmp({.width = 60, .height = 40, .bitCount = 24}));
        const Bytes previous = BuildBmp({.width = 2, .height = 2, .bitCount = 8});
        WriteFileBytes(output, previous);

        std::vector<std::string> args;
        if (gray) args.push_back("--gray");
        args.insert(args.end(), {input, output});
        const RunResult run = RunLimited(args, [] { LimitFileSize(1500); });
        ASSERT_TRUE(WIFEXITED(run.waitStatus)) << "status " << run.waitStatus;
        EXPECT_EQ(run.ExitStatus(), 1);
        EXPECT_NE(run.err.find("cannot write "), std::string::npos) << run.err;
        EXPECT_EQ(ReadFileBytes(output), previous);
        EXPECT_EQ(ListFolder(dir.Path()), (std::vector<std::string>{"in.bmp", "out.bmp"}));
    }
}

// A save killed in the middle leaves no temporary file behind: the new
// content has no name until it is whole. The input comes through a pipe that
// stops after half its rows; dibconv is killed once its new file is open.
TEST(DiskFault, SaveKilledMidwayLeavesNoTemporary) {
    for (bool targetExists : {false, true}) {
        SCOPED_TRACE(targetExists ? "replacing" : "creating");
        TempDir dir;
        const int probe = ::open(dir.Path().c_str(), O_TMPFILE | O_WRONLY, 0600);
        if (probe < 0) GTEST_SKIP() << "the file system has no unnamed files; a named temporary is used instead";
        ::close(probe);
        const std::string output = dir.File("out.bmp");
        const Bytes input = BuildBmp({.width = 600, .height = 400, .bitCount = 24});
        const Bytes previous = BuildBmp({.width = 2, .height = 2, .bitCount = 8});
        if (targetExists) WriteFileBytes(output, previous);

        int pipeFds[2];
        ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            if (::dup2(pipeFds[0], STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0 ||
                ::dup2(null, STDERR_FILENO) < 0) {
                ::_exit(127);
            }
            ::alarm(60);
            ::execl(DIBCONV_PATH, DIBCONV_PATH, "-", output.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipeFds[0]);
        const std::size_t half = input.size() / 2;
        ASSERT_EQ(::write(pipeFds[1], input.data(), half), static_cast<ssize_t>(half));
        // The new file is open once a descriptor names a file in the folder
        // that has no name of its own (an unnamed file, or a temporary).
        const auto newFileOpen = [&] {
            const std::string fds = "/proc/" + std::to_string(child) + "/fd";
            for (const std::string& fd : ListFolder(fds)) {
                char link[4096];
                const ssize_t got = ::readlink((fds + "/" + fd).c_str(), link, sizeof link);
                const std::string target(link, got > 0 ? static_cast<std::size_t>(got) : 0);
                if (target.starts_with(dir.Path() + "/#") || target.starts_with(dir.Path() + "/.dibnew")) return true;
            }
            return false;
        };
        for (int i = 0; i < 500 && !newFileOpen(); ++i) ::usleep(10000);
        EXPECT_TRUE(newFileOpen());
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(pipeFds[1]);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        EXPECT_EQ(ListFolder(dir.Path()), targetExists ? std::vector<std::string>{"out.bmp"} : std::vector<std::string>{});
        if (targetExists) {
            EXPECT_EQ(ReadFileBytes(output), previous);
        }
    }
}

// A file-size limit (ulimit -f) fails the write with EFBIG instead of
// killing dibconv, even when the signal's default action is inherited: a
// new file or a replacement leaves nothing behind, and a file written in
// place (it has a second link) gets its old content back, its kept copy
// gone. The line says why.
TEST(DiskFault, FileSizeLimitFailsTheWriteAndKeepsTheTarget) {
    enum class Target { Missing, Replaced, InPlace };
    struct Case {
        const char* what;
        Target target;
        std::vector<std::string> left;  // the folder after the run
    };
    const Case cases[] = {
        {"creating", Target::Missing, {"in.bmp"}},
        {"replacing", Target::Replaced, {"in.bmp", "out.bmp"}},
        {"in place", Target::InPlace, {"in.bmp", "link.bmp", "out.bmp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string input = dir.File("in.bmp");
        const std::string output = dir.File("out.bmp");
        WriteFileBytes(input, BuildBmp({.width = 60, .height = 40, .bitCount = 24}));
        const Bytes previous = BuildBmp({.width = 2, .height = 2, .bitCount = 8});
        if (c.target != Target::Missing) WriteFileBytes(output, previous);
        if (c.target == Target::InPlace) {
            ASSERT_EQ(::link(output.c_str(), dir.File("link.bmp").c_str()), 0);
        }

        const RunResult run = RunLimited({input, output}, [] {
            const rlimit limit{1500, 1500};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, SIG_DFL);
        });
        ASSERT_TRUE(WIFEXITED(run.waitStatus)) << "status " << run.waitStatus;
        EXPECT_EQ(run.ExitStatus(), 1);
        EXPECT_NE(run.err.find("cannot write " + output + ": " + std::strerror(EFBIG)), std::string::npos) << run.err;
        EXPECT_EQ(ListFolder(dir.Path()), c.left);
        if (c.target != Target::Missing) {
            EXPECT_EQ(ReadFileBytes(output), previous);
        }
    }
}

// ---------------------------------------------------------------------------
// Memory refused while loading.

struct MemoryFault {
    const char* name;
    std::int32_t width, height;
    int bitCount;
};

// With 256 MB of address space to spare: 1.8 GB fails on the first buffer;
// 12000 x 10000 at 8 bits is five buffers of 120 MB, so the first two are had
// and a later one is refused.
constexpr MemoryFault kMemoryFaults[] = {
    {"24-bit, 30000 x 20000", 30000, 20000, 24},
    {"24-bit top-down, 30000 x 20000", 30000, -20000, 24},
    {"8-bit, 12000 x 10000, refused after some buffers", 12000, 10000, 8},
    {"8-bit, 46000 x 46000", 46000, 46000, 8},
};

TEST(MemoryFault, LoadThrowsBadAllocAndTheStoreKeepsItsImage) {
    if (kAddressSanitizer) GTEST_SKIP() << kNoAddressLimit;
    for (const MemoryFault& c : kMemoryFaults) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFileBytes(dir.File("small.bmp"), SmallPicture());
        WriteFileBytes(dir.File("huge.bmp"), HugeHeader(c.width, c.height, c.bitCount));

        const ChildOutcome outcome = RunInChild([&]() -> std::string {
            DibImage image;
            if (image.LoadBmp(dir.File("small.bmp")) != 1) return "the small file did not load";
            const StoreSnapshot before = TakeSnapshot(image);

            const long sizeKb = ProcStatusKb("VmSize");
            if (sizeKb <= 0) return "no VmSize";
            const rlim_t bytes = static_cast<rlim_t>(sizeKb) * 1024 + (rlim_t{256} << 20);
            const rlimit limit{bytes, bytes};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) return "setrlimit failed";

            MessageRecorder messages;
            try {
                const int result = image.LoadBmp(dir.File("huge.bmp"));
                return "the load returned " + std::to_string(result) + " instead of throwing";
            } catch (const std::bad_alloc&) {
            }
            if (!(TakeSnapshot(image) == before)) return "the store changed";
            if (!messages.Messages().empty()) return "a message was shown";
            // The read under LoadBmp says so in its result instead.
            const LoadResult read = image.ReadBmp(dir.File("huge"));
            if (read.status != LoadResult::Status::OutOfMemory || read.path != dir.File("huge.bmp")) {
                return "ReadBmp did not report out of memory for the completed name";
            }
            if (!(TakeSnapshot(image) == before)) return "the store changed after ReadBmp";
            // The store is still usable.
            if (image.LoadBmp(dir.File("small.bmp")) != 1 || !(TakeSnapshot(image) == before)) {
                return "the small file no longer loads";
            }
            return {};
        });
        EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
    }
}

// dibconv streams rows through blocks of its own: an image far larger than
// the address space it is allowed converts, plain and grey, and a header
// that declares such an image over a file that holds none of its rows is
// refused from the file's size before anything is allocated or written.
TEST(MemoryFault, DibconvConvertsImagesLargerThanItsAddressSpace) {
    if (kAddressSanitizer) GTEST_SKIP() << kNoAddressLimit;
    TempDir dir;
    const auto limitTo = [](rlim_t megabytes) {
        return [megabytes] {
            const rlimit limit{megabytes << 20, megabytes << 20};
            ::setrlimit(RLIMIT_AS, &limit);
        };
    };

    // 8000 x 3000 at 24 bits: 72 MB of rows (a store would take 168 MB), in
    // a 32 MB address space. The rows are a hole in the file: zero, and
    // cheap to make.
    const std::string large = dir.File("large.bmp");
    WriteFileBytes(large, HugeHeader(8000, 3000, 24));
    const std::uint64_t rowsStart = RowsOffset({.width = 4, .height = 2, .bitCount = 24});
    ASSERT_EQ(::truncate(large.c_str(), static_cast<off_t>(rowsStart + std::uint64_t{8000} * 3 * 3000)), 0);
    struct Case {
        const char* option;
        std::uint64_t size;
    };
    for (const Case& c : {Case{"", 54 + std::uint64_t{8000} * 3 * 3000}, Case{"--gray", 1078 + std::uint64_t{8000} * 3000}}) {
        SCOPED_TRACE(c.option);
        const std::string output = dir.File("out.bmp");
        std::vector<std::string> args{large, output};
        if (*c.option != '\0') args.insert(args.begin(), c.option);
        const RunResult run = RunLimited(args, limitTo(32));
        ASSERT_TRUE(WIFEXITED(run.waitStatus)) << "status " << run.waitStatus;
        EXPECT_EQ(run.ExitStatus(), 0) << run.err;
        struct stat st {};
        ASSERT_EQ(::stat(output.c_str(), &st), 0);
        EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), c.size);
        ::unlink(output.c_str());
    }

    // 30000 x 20000 declared, no rows held.
    const std::string huge = dir.File("huge.bmp");
    WriteFileBytes(huge, HugeHeader(30000, 20000, 24));
    const RunResult run = RunLimited({huge, dir.File("out.bmp")}, limitTo(512));
    ASSERT_TRUE(WIFEXITED(run.waitStatus)) << "status " << run.waitStatus;
    EXPECT_EQ(run.ExitStatus(), 1);
    EXPECT_EQ(WithoutSummary(run.err), "dibconv: " + huge + ": the file ends after 0 of 20000 rows\n");
    EXPECT_FALSE(FileExists(dir.File("out.bmp")));
}

// ---------------------------------------------------------------------------
// Names that are not regular files: refused at once, never waited on.

struct NotAFile {
    std::string name;
    std::string path;
    bool message;  // false: refused silently, as a missing file
};

// Makes the odd things in `dir` and lists them. Every name contains ".bmp"
// so the reader opens exactly that path.
std::vector<NotAFile> MakeNotAFiles(const TempDir& dir) {
    std::vector<NotAFile> cases;
    const std::string folder = dir.File("folder.bmp");
    ::mkdir(folder.c_str(), 0700);
    cases.push_back({"a folder", folder, true});

    const std::string empty = dir.File("empty.bmp");
    WriteFileBytes(empty, {});
    cases.push_back({"an empty file", empty, true});

    const std::string gone = dir.File("gone.bmp");
    WriteFileBytes(gone, SmallPicture());
    ::unlink(gone.c_str());
    cases.push_back({"a file that vanished", gone, false});

    const std::string dangling = dir.File("dangling.bmp");
    const std::string target = dir.File("target.bmp");
    WriteFileBytes(target, SmallPicture());
    EXPECT_EQ(::symlink(target.c_str(), dangling.c_str()), 0);
    ::unlink(target.c_str());
    cases.push_back({"a link whose file vanished", dangling, false});

    const std::string fifo = dir.File("fifo.bmp");
    ::mkfifo(fifo.c_str(), 0600);
    cases.push_back({"a FIFO nobody writes to", fifo, true});

    const std::string zero = dir.File("zero.bmp");
    EXPECT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    cases.push_back({"an endless device", zero, true});

    // Opens as a regular file of size 0 whose reads fail with EIO, for root too.
    const std::string mem = dir.File("mem.bmp");
    EXPECT_EQ(::symlink("/proc/self/mem", mem.c_str()), 0);
    cases.push_back({"a file whose reads fail", mem, true});

    const std::string throughFile = dir.File("plain.bmp") + "/inner.bmp";
    WriteFileBytes(dir.File("plain.bmp"), SmallPicture());
    cases.push_back({"a path through a file", throughFile, false});

    if (::geteuid() != 0) {  // root reads whatever the mode says
        const std::string locked = dir.File("locked.bmp");
        WriteFileBytes(locked, SmallPicture());
        ::chmod(locked.c_str(), 0);
        cases.push_back({"a file without read permission", locked, false});
    }
    return cases;
}

TEST(NotAFile, LoadRefusesCleanlyAndNeverHangs) {
    TempDir dir;
    WriteFileBytes(dir.File("small.bmp"), SmallPicture());
    for (const NotAFile& c : MakeNotAFiles(dir)) {
        SCOPED_TRACE(c.name);
        const ChildOutcome outcome = RunInChild(
            [&]() -> std::string {
                DibImage image;
                if (image.LoadBmp(dir.File("small.bmp")) != 1) return "the small file did not load";
                const StoreSnapshot before = TakeSnapshot(image);
                MessageRecorder messages;
                const int result = image.LoadBmp(c.path);
                if (result != 0) return "the load returned " + std::to_string(result);
                if (!(TakeSnapshot(image) == before)) return "the store changed";
                const std::vector<std::string> expected =
                    c.message ? std::vector<std::string>{kTextNotBmp} : std::vector<std::string>{};
                if (messages.Messages() != expected) {
                    return "got " + std::to_string(messages.Messages().size()) + " message(s)";
                }
                return {};
            },
            10);
        EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
    }
}

TEST(NotAFile, DibconvExitsOneAndNeverHangs) {
    TempDir dir;
    for (const NotAFile& c : MakeNotAFiles(dir)) {
        SCOPED_TRACE(c.name);
        const std::string output = dir.File("out.bmp");
        const RunResult run = RunLimited({c.path, output}, {}, 10);
        const int status = run.waitStatus;
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status << (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM ? " (hung)" : "");
        EXPECT_EQ(run.ExitStatus(), 1);
        EXPECT_FALSE(run.err.empty());
        EXPECT_FALSE(FileExists(output));
    }
}

// ---------------------------------------------------------------------------
// Memory over many loads.

// A varied file: both bit counts, every header kind, top-down, packed,
// truncated, refused; every hundredth one is large.
BmpShape VariedSpec(int i) {
    static constexpr std::uint32_t kHeaders[] = {40, 12, 52, 56, 64, 108, 124};
    BmpShape s;
    s.bitCount = i % 2 == 0 ? 24 : 8;
    s.width = 1 + (i * 37) % 240;
    s.height = 1 + (i * 53) % 160;
    if (i % 100 == 50) {
        s.width = 2000;
        s.height = 1500;
    }
    s.infoSize = kHeaders[i % 7];
    if (i % 3 == 0 && s.infoSize != 12) s.height = -s.height;  // OS/2 sizes are unsigned
    if (i % 5 == 0 && s.infoSize != 12) s.packedRows = true;
    if (i % 13 == 0) s.bitCount = 16;  // refused
    return s;
}

TEST(MemoryUse, AThousandLoadsStayWithinTheLargestImage) {
    if (kAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine, so resident memory grows by design";
    }
    constexpr int kFiles = 1000;
    TempDir dir;
    std::vector<std::string> paths;
    std::int64_t largestStore = 0;  // the store's five buffers
    for (int i = 0; i < kFiles; ++i) {
        const BmpShape shape = VariedSpec(i);
        Bytes bytes = BuildBmp(shape);
        if (i % 7 == 3) bytes.resize(bytes.size() * 2 / 3);  // truncated in the rows
        paths.push_back(dir.File(std::to_string(i) + ".bmp"));
        WriteFileBytes(paths.back(), bytes);
        const std::int64_t pixels = std::int64_t{shape.width} * std::abs(shape.height);
        largestStore = std::max(largestStore, pixels * 7);
    }
    const long largestKb = static_cast<long>(largestStore / 1024);

    const ChildOutcome outcome = RunInChild([&]() -> std::string {
        MessageRecorder quiet;
        DibImage image;
        const auto loadAll = [&] {
            int loaded = 0;
            for (const std::string& p : paths) loaded += image.LoadBmp(p);
            return loaded;
        };
        const long startKb = ProcStatusKb("VmRSS");
        // Restart the peak from here (Linux 4.0 and later; without it the
        // peak is at least the current figure anyway).
        ResetPeakResident();
        const int loaded = loadAll();
        const long firstPassKb = ProcStatusKb("VmRSS");
        loadAll();
        const long secondPassKb = ProcStatusKb("VmRSS");
        const long peakKb = ProcStatusKb("VmHWM");
        char text[256];
        std::snprintf(text, sizeof text,
                      "start %ld kB, after 1000 loads %ld kB, after 2000 %ld kB, peak %ld kB, largest store %ld kB",
                      startKb, firstPassKb, secondPassKb, peakKb, largestKb);
        if (loaded < kFiles / 2) return std::string("only ") + std::to_string(loaded) + " files loaded; " + text;
        // Two stores can be held at once while Resize swaps buffers; the
        // slack covers the heap, read blocks and huge-page rounding.
        const long slackKb = 64 * 1024;
        if (peakKb - startKb > 2 * largestKb + slackKb) return std::string("peak too high: ") + text;
        if (secondPassKb - firstPassKb > 16 * 1024) return std::string("memory grows with every pass: ") + text;
        return {};
    });
    EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
}

}  // namespace
