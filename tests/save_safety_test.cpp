// Saves seen from outside, through dibconv: what reaches the disk and in
// which order, what a saved file keeps of the one it replaces, and links
// planted by other users. The identity cases run as root; dibconv is started
// as the other users, and chown gives them their files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "files/AtomicFile.h"
#include "files/UniqueFd.h"
#include "store/DibImage.h"
#include "Process.h"
#include "store/UserTexts.h"
#include "TestSupport.h"

namespace {

constexpr const char* kNeedsRoot = "needs root: dibconv is run as other users, who are given files with chown";

bool HaveTool(const char* name) {
    return RunProgram({"/bin/sh", "-c", "command -v " + ShellQuoted(name)}).ExitStatus() == 0;
}

struct stat StatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// The value of the extended attribute `name` of `path`, or "(none)".
std::string AttributeOf(const std::string& path, const char* name) {
    char value[256];
    const ssize_t size = ::lgetxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(size));
}

// The picture every save here converts.
constexpr int kWidth = 7, kHeight = 5;

std::string MakeInput(const std::string& dir) {
    const std::string input = dir + "/in.bmp";
    WriteFileBytes(input, BuildBmp({.width = kWidth, .height = kHeight, .bitCount = 24}));
    ::chmod(input.c_str(), 0644);
    return input;
}

// Whether `path` is a BMP file of the input picture.
bool HoldsThePicture(const std::string& path) {
    DibImage image;
    if (image.LoadBmp(path) != 1 || image.GetWidth() != kWidth || image.GetHeight() != kHeight) return false;
    const auto bits = image.ColorBits();
    return Bytes(bits.begin(), bits.end()) == ExpectedBuffer(kWidth, kHeight, 24);
}

// A user to run dibconv as: root, or another user.
struct Saver {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups
    mode_t umask = 022;
};

// Runs dibconv as `who` with `args`, with TMPDIR set.
RunResult RunDibconvAs(const Saver& who, const std::vector<std::string>& args, const std::string& tmpdir) {
    RunOptions options;
    options.umask = who.umask;
    options.env = {"TMPDIR=" + tmpdir};
    if (who.uid != 0) options.user = RunAs{who.uid, who.gid, who.groups};
    return RunDibconv(args, options);
}

// A temporary folder other users can walk into, with a private-looking
// TMPDIR inside it that anyone may use.
struct SharedDir {
    TempDir dir;
    std::string tmp = dir.File("tmp");
    SharedDir() {
        ::chmod(dir.Path().c_str(), 0755);
        ::mkdir(tmp.c_str(), 01777);
        ::chmod(tmp.c_str(), 01777);
    }
};

void MakeFolder(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

void MakeOwnedFile(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
    WriteFileBytes(path, {'o', 'l', 'd'});
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// The lines of a system-call trace, as strace writes them.
struct Trace {
    std::vector<std::string> lines;

    // The first line at or after `from` that begins with `prefix` and holds
    // `part`, or npos.
    std::size_t Find(const std::string& prefix, const std::string& part = "", std::size_t from = 0) const {
        for (std::size_t i = from; i < lines.size(); ++i) {
            if (lines[i].rfind(prefix, 0) == 0 && lines[i].find(part) != std::string::npos) return i;
        }
        return std::string::npos;
    }
    // The descriptor a call took first: "fsync(5)" and "write(5, ..." give "5".
    static std::string FirstArgument(const std::string& line) {
        const std::size_t open = line.find('(');
        const std::size_t end = line.find_first_of(",)", open);
        return open == std::string::npos || end == std::string::npos ? "" : line.substr(open + 1, end - open - 1);
    }
};

Trace ReadTrace(const std::string& path) {
    Trace t;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) t.lines.push_back(line);
    return t;
}

}  // namespace

// Replacing: the new content is written, flushed, renamed over the old
// file, and then the folder is flushed. Creating: nothing is flushed.
TEST(SaveDurability, ReplacingFlushesFileThenFolderCreatingDoesNot) {
    if (!HaveTool("strace")) GTEST_SKIP() << "strace is not installed";
    if (RunProgram({"strace", "-qq", "-o", "/dev/null", "true"}).ExitStatus() != 0) {
        GTEST_SKIP() << "strace may not trace here (no ptrace permission)";
    }
    TempDir dir;
    const std::string input = MakeInput(dir.Path());
    const std::string output = dir.File("out.bmp");
    const std::string log = dir.File("trace.txt");
    // The leak checker of a sanitizer build cannot run under a tracer.
    const std::vector<std::string> traced = {"strace", "-qq", "-o", log,
                                             "-e", "trace=open,openat,creat,write,pwrite64,fsync,fdatasync,syncfs,sync,"
                                                   "rename,renameat,renameat2,linkat",
                                             DIBCONV_PATH, input, output};
    RunOptions noLeakCheck;
    noLeakCheck.env = {"ASAN_OPTIONS=detect_leaks=0"};

    // Creating.
    ASSERT_EQ(RunProgram(traced, noLeakCheck).ExitStatus(), 0);
    EXPECT_TRUE(HoldsThePicture(output));
    {
        const Trace t = ReadTrace(log);
        ASSERT_NE(t.Find("write(", ", \"BM"), std::string::npos) << "no write of the file seen";
        for (const char* flush : {"fsync(", "fdatasync(", "syncfs(", "sync("}) {
            EXPECT_EQ(t.Find(flush), std::string::npos) << "a new file was flushed: " << flush;
        }
    }

    // Replacing.
    WriteFileBytes(output, {'o', 'l', 'd'});
    ASSERT_EQ(RunProgram(traced, noLeakCheck).ExitStatus(), 0);
    EXPECT_TRUE(HoldsThePicture(output));
    const Trace t = ReadTrace(log);
    const std::size_t firstWrite = t.Find("write(", ", \"BM");
    ASSERT_NE(firstWrite, std::string::npos) << "no write of the file seen";
    const std::string fileFd = Trace::FirstArgument(t.lines[firstWrite]);
    std::size_t lastWrite = firstWrite;
    for (std::size_t i = firstWrite; (i = t.Find("write(" + fileFd + ",", "", i)) != std::string::npos; ++i) {
        lastWrite = i;
    }
    const std::size_t fileSync = std::min(t.Find("fsync(" + fileFd + ")"), t.Find("fdatasync(" + fileFd + ")"));
    ASSERT_NE(fileSync, std::string::npos) << "the new content was not flushed";
    EXPECT_GT(fileSync, lastWrite) << "flushed before the last write";
    const std::size_t rename = t.Find("rename", "\"out.bmp\"");
    ASSERT_NE(rename, std::string::npos) << "no rename over the target";
    EXPECT_GT(rename, fileSync) << "renamed before the new content was on disk";
    // The folder flushed after the rename: a descriptor opened as a directory.
    bool folderSynced = false;
    for (std::size_t i = rename; (i = t.Find("fsync(", "", i + 1)) != std::string::npos && !folderSynced;) {
        const std::string fd = Trace::FirstArgument(t.lines[i]);
        for (std::size_t k = i; k-- > 0;) {
            const std::string& line = t.lines[k];
            const std::string result = " = " + fd;
            if (line.rfind("open", 0) == 0 && line.size() >= result.size() &&
                line.compare(line.size() - result.size(), result.size(), result) == 0) {
                folderSynced = line.find("O_DIRECTORY") != std::string::npos;
                break;
            }
        }
    }
    EXPECT_TRUE(folderSynced) << "the folder was not flushed after the rename";
}

// What the saved file keeps of the old one, and saves a plain write allows
// that renaming over the target would refuse.
TEST(SaveIdentity, SavedFileKeepsOwnerGroupModeAndLinks) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    constexpr uid_t kOwner = 1001, kSaver = 1002;
    constexpr gid_t kShared = 1100;
    const std::string longName = std::string(251, 'n') + ".bmp";

    struct Case {
        const char* what;
        Saver saver;
        // Makes the target (and whatever it needs) under `root`; returns it.
        std::function<std::string(const std::string& root)> setup;
        uid_t uid;
        gid_t gid;
        mode_t mode;
        bool sameFile;  // the old file's inode is written, not replaced
        // Further checks of the saved file, given the old file's inode and
        // what dibconv wrote on standard error.
        std::function<void(const std::string& target, ino_t before, const std::string& err)> check = {};
    };
    const bool haveSetfacl = HaveTool("setfacl");
    const auto setfacl = [&](const std::vector<std::string>& args) {
        if (haveSetfacl) {
            std::vector<std::string> argv{"setfacl"};
            argv.insert(argv.end(), args.begin(), args.end());
            const RunResult run = RunProgram(argv);
            EXPECT_EQ(run.ExitStatus(), 0) << ::testing::PrintToString(args) << run.err;
        }
    };
    const Case cases[] = {
        {"another user's group-writable file, saved by a member of the group",
         {kSaver, kSaver, {kShared}},
         [&](const std::string& root) {
             MakeFolder(root + "/f", kOwner, kShared, 0775);
             MakeOwnedFile(root + "/f/out.bmp", kOwner, kShared, 0664);
             return root + "/f/out.bmp";
         },
         kOwner, kShared, 0664, true},
        {"a file with a second hard link",
         {},
         [&](const std::string& root) {
             MakeOwnedFile(root + "/out.bmp", 0, 0, 0644);
             EXPECT_EQ(::link((root + "/out.bmp").c_str(), (root + "/other.bmp").c_str()), 0);
             return root + "/out.bmp";
         },
         0, 0, 0644, true},
        {"a name of 255 bytes",
         {},
         [&](const std::string& root) {
             MakeOwnedFile(root + "/" + longName, 0, 0, 0644);
             return root + "/" + longName;
         },
         0, 0, 0644, false},
        {"a path of PATH_MAX - 1 bytes",
         {},
         [&](const std::string& root) {
             std::string folder = root;
             const std::size_t length = PATH_MAX - 1;
             while (folder.size() + 1 + 200 + 1 + 20 < length) {
                 folder += "/" + std::string(200, 'd');
                 ::mkdir(folder.c_str(), 0755);
             }
             const std::string name = std::string(length - folder.size() - 1 - 4, 'p') + ".bmp";
             MakeOwnedFile(folder + "/" + name, 0, 0, 0644);
             return folder + "/" + name;
         },
         0, 0, 0644, false},
        {"a writable file in a read-only folder",
         {kSaver, kSaver, {}},
         [&](const std::string& root) {
             MakeFolder(root + "/ro", kOwner, kOwner, 0700);
             MakeOwnedFile(root + "/ro/out.bmp", kOwner, kOwner, 0666);
             ::chmod((root + "/ro").c_str(), 0555);
             return root + "/ro/out.bmp";
         },
         kOwner, kOwner, 0666, true},
        {"the folder owner's writable file in a sticky folder",
         {kSaver, kSaver, {}},
         [&](const std::string& root) {
             MakeFolder(root + "/sticky", kOwner, kOwner, 01777);
             MakeOwnedFile(root + "/sticky/out.bmp", kOwner, kOwner, 0666);
             return root + "/sticky/out.bmp";
         },
         kOwner, kOwner, 0666, true},
        {"the owner's file keeps an unusual mode",
         {kOwner, kOwner, {}},
         [&](const std::string& root) {
             MakeFolder(root + "/own", kOwner, kOwner, 0755);
             MakeOwnedFile(root + "/own/out.bmp", kOwner, kOwner, 0604);
             return root + "/own/out.bmp";
         },
         kOwner, kOwner, 0604, false},
        {"the owner's set-user-ID file loses the bit, as a write clears it",
         {kOwner, kOwner, {}},
         [&](const std::string& root) {
             MakeFolder(root + "/suid", kOwner, kOwner, 0755);
             MakeOwnedFile(root + "/suid/out.bmp", kOwner, kOwner, 06775);
             return root + "/suid/out.bmp";
         },
         kOwner, kOwner, 0775, false},
        {"root keeps the set-user-ID and set-group-ID bits",
         {},
         [&](const std::string& root) {
             MakeOwnedFile(root + "/out.bmp", 0, 0, 06755);
             return root + "/out.bmp";
         },
         0, 0, 06755, false},
        {"root saving over another user's file keeps owner and group",
         {},
         [&](const std::string& root) {
             MakeOwnedFile(root + "/out.bmp", kOwner, kShared, 0640);
             return root + "/out.bmp";
         },
         kOwner, kShared, 0640, false},
        {"a new file follows the umask",
         {kOwner, kOwner, {}, 027},
         [&](const std::string& root) {
             MakeFolder(root + "/new", kOwner, kOwner, 0755);
             return root + "/new/out.bmp";
         },
         kOwner, kOwner, 0640, false},
        {"a file without an access list, in a folder with a default one",
         {kOwner, kOwner, {}},
         [&](const std::string& root) {
             MakeFolder(root + "/acl", kOwner, kOwner, 0755);
             MakeOwnedFile(root + "/acl/out.bmp", kOwner, kOwner, 0640);
             setfacl({"-d", "-m", "u:" + std::to_string(kSaver) + ":rw", root + "/acl"});
             return root + "/acl/out.bmp";
         },
         kOwner, kOwner, 0640, false,
         [](const std::string& target, ino_t, const std::string&) {
             EXPECT_EQ(AttributeOf(target, "system.posix_acl_access"), "(none)") << "the folder's default list came in";
         }},
        {"a file with its own access list, in a folder with a default one",
         {kOwner, kOwner, {}},
         [&](const std::string& root) {
             MakeFolder(root + "/acl2", kOwner, kOwner, 0755);
             MakeOwnedFile(root + "/acl2/out.bmp", kOwner, kOwner, 0640);
             setfacl({"-m", "u:" + std::to_string(kShared) + ":r", root + "/acl2/out.bmp"});
             setfacl({"-d", "-m", "u:" + std::to_string(kSaver) + ":rw", root + "/acl2"});
             return root + "/acl2/out.bmp";
         },
         kOwner, kOwner, 0640, false,
         [](const std::string& target, ino_t, const std::string&) {
             // Written by setfacl before the save: user 1100 may read, no one else.
             const std::string acl = AttributeOf(target, "system.posix_acl_access");
             EXPECT_NE(acl, "(none)");
             EXPECT_NE(acl.find(std::string("\x4c\x04\0\0", 4)), std::string::npos) << "user 1100 is gone";
             EXPECT_EQ(acl.find(std::string("\xea\x03\0\0", 4)), std::string::npos) << "the default's user came in";
         }},
        {"a file with a user attribute is replaced and keeps it",
         {kOwner, kOwner, {}},
         [&](const std::string& root) {
             MakeFolder(root + "/attr", kOwner, kOwner, 0755);
             MakeOwnedFile(root + "/attr/out.bmp", kOwner, kOwner, 0644);
             EXPECT_EQ(::setxattr((root + "/attr/out.bmp").c_str(), "user.note", "kept", 4, 0), 0);
             return root + "/attr/out.bmp";
         },
         kOwner, kOwner, 0644, false,
         [](const std::string& target, ino_t before, const std::string&) {
             EXPECT_NE(StatOf(target).st_ino, before) << "written in place, not replaced";
             EXPECT_EQ(AttributeOf(target, "user.note"), "kept");
         }},
        {"an earlier save's copy beside a file written in place is kept, with a warning",
         {},
         [&](const std::string& root) {
             MakeOwnedFile(root + "/out.bmp", 0, 0, 0644);
             EXPECT_EQ(::link((root + "/out.bmp").c_str(), (root + "/other.bmp").c_str()), 0);
             WriteFileBytes(root + "/.out.bmp.dibold", {'e', 'a', 'r', 'l', 'i', 'e', 'r'});
             return root + "/out.bmp";
         },
         0, 0, 0644, true,
         [](const std::string& target, ino_t, const std::string& err) {
             const std::string folder = target.substr(0, target.rfind('/'));
             EXPECT_EQ(ReadFileBytes(folder + "/.out.bmp.dibold"), (Bytes{'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
             EXPECT_NE(err.find(".out.bmp.dibold beside it holds the old content"), std::string::npos) << err;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SharedDir shared;
        const std::string input = MakeInput(shared.dir.Path());
        const std::string root = shared.dir.File("t");
        MakeFolder(root, 0, 0, 0755);
        const std::string target = c.setup(root);
        if (HasFatalFailure()) return;
        const std::string folder = target.substr(0, target.rfind('/'));
        const bool existed = FileExists(target);
        const ino_t before = existed ? StatOf(target).st_ino : 0;
        std::vector<std::string> names = ListFolder(folder);
        if (!existed) names.push_back("out.bmp");
        std::ranges::sort(names);

        const RunResult run = RunDibconvAs(c.saver, {input, target}, shared.tmp);
        ASSERT_EQ(run.ExitStatus(), 0) << run.err;
        EXPECT_TRUE(HoldsThePicture(target));
        const struct stat st = StatOf(target);
        EXPECT_EQ(st.st_uid, c.uid);
        EXPECT_EQ(st.st_gid, c.gid);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
        if (c.sameFile) {
            EXPECT_EQ(st.st_ino, before) << "the old file was replaced, not written";
        }
        if (FileExists(folder + "/other.bmp")) {
            EXPECT_EQ(StatOf(folder + "/other.bmp").st_ino, st.st_ino);
            EXPECT_EQ(st.st_nlink, 2u);
        }
        if (c.check) c.check(target, before, run.err);
        // No temporary and no copy of the old content is left anywhere.
        EXPECT_EQ(ListFolder(folder), names);
        EXPECT_TRUE(ListFolder(shared.tmp).empty());
    }
}

// A save told to protect a file (a conversion's input) checks the object it
// opens itself, so a name that leads there by any way at that moment (the
// file's own name, a hard link, a symbolic link put in place of the name
// after any earlier look) is refused before anything is written or kept;
// another file is saved.
TEST(SaveIdentity, AProtectedFileIsRefusedOnTheObjectTheSaveOpens) {
    struct Case {
        const char* what;
        const char* target;
        bool refused;
    };
    const Case cases[] = {
        {"its own name", "in.bmp", true},
        {"a hard link", "hard.bmp", true},
        {"a name swapped for a link", "swapped.bmp", true},
        {"another file", "other.bmp", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const Bytes input = BuildBmp({.width = 3, .height = 2, .bitCount = 24});
        WriteFileBytes(dir.File("in.bmp"), input);
        WriteFileBytes(dir.File("other.bmp"), input);
        ASSERT_EQ(::link(dir.File("in.bmp").c_str(), dir.File("hard.bmp").c_str()), 0);
        // Looked at first as a file of its own, as a check before the save
        // would see it; then the name leads to the input.
        WriteFileBytes(dir.File("swapped.bmp"), input);
        const struct stat in = StatOf(dir.File("in.bmp"));
        ASSERT_NE(StatOf(dir.File("swapped.bmp")).st_ino, in.st_ino);
        ASSERT_EQ(::unlink(dir.File("swapped.bmp").c_str()), 0);
        ASSERT_EQ(::symlink("in.bmp", dir.File("swapped.bmp").c_str()), 0);
        const std::vector<std::string> before = ListFolder(dir.Path());

        AtomicFile save(dir.File(c.target));
        save.Protect(static_cast<std::uint64_t>(in.st_dev), static_cast<std::uint64_t>(in.st_ino));
        const bool opened = save.Open();
        EXPECT_EQ(opened, !c.refused);
        EXPECT_EQ(save.MetProtected(), c.refused);
        if (opened) {
            EXPECT_TRUE(save.Write("new", 3) && save.Commit());
            EXPECT_EQ(ReadFileText(dir.File(c.target)), "new");
        }
        EXPECT_EQ(ReadFileBytes(dir.File("in.bmp")), input);
        EXPECT_EQ(ListFolder(dir.Path()), before);
    }
}

// The line about an earlier save's kept copy beside the target names only a
// copy that is the user's own regular file and that no running save holds;
// every such copy is left as it is. Concurrent saves of one target written
// in place (each keeps a copy while it writes) never name each other's.
TEST(SaveIdentity, AnEarlierCopyIsNamedOnlyWhenItIsTheUsersOwnAndLeft) {
    const std::string line = ".out.bmp.dibold beside it holds the old content";
    struct Case {
        const char* what;
        std::function<void(const std::string& copy)> make;
        bool named;
        bool needsRoot = false;
    };
    UniqueFd holder;  // a running save's hold on its copy
    const Case cases[] = {
        {"left by the user's save that was killed", [](const std::string& copy) { WriteFileBytes(copy, {'k'}); },
         true},
        {"held by a save running now",
         [&](const std::string& copy) {
             WriteFileBytes(copy, {'k'});
             holder.Reset(::open(copy.c_str(), O_RDONLY | O_CLOEXEC));
             ASSERT_EQ(::flock(holder.Get(), LOCK_EX | LOCK_NB), 0);
         },
         false},
        {"planted by another user",
         [](const std::string& copy) {
             WriteFileBytes(copy, {'k'});
             ASSERT_EQ(::chown(copy.c_str(), 1001, 1001), 0);
         },
         false, true},
        {"a link under its name",
         [](const std::string& copy) {
             WriteFileBytes(copy + "-target", {'k'});
             ASSERT_EQ(::symlink((copy + "-target").c_str(), copy.c_str()), 0);
         },
         false},
        {"a FIFO under its name", [](const std::string& copy) { ASSERT_EQ(::mkfifo(copy.c_str(), 0600), 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) continue;
        TempDir dir;
        const std::string input = MakeInput(dir.Path());
        WriteFileBytes(dir.File("out.bmp"), {'o', 'l', 'd'});
        const std::string copy = dir.File(".out.bmp.dibold");
        c.make(copy);
        if (HasFatalFailure()) return;
        const std::vector<std::string> before = ListFolder(dir.Path());
        const RunResult run = RunDibconv({input, dir.File("out.bmp")});
        holder.Reset();
        EXPECT_EQ(run.ExitStatus(), 0) << run.err;
        EXPECT_EQ(run.err.find(line) != std::string::npos, c.named) << run.err;
        EXPECT_TRUE(HoldsThePicture(dir.File("out.bmp")));
        EXPECT_EQ(ListFolder(dir.Path()), before);
    }

    // Eight saves at once, five times, of a target with a second link.
    TempDir dir;
    const std::string input = MakeInput(dir.Path());
    WriteFileBytes(dir.File("out.bmp"), {'o', 'l', 'd'});
    ASSERT_EQ(::link(dir.File("out.bmp").c_str(), dir.File("link.bmp").c_str()), 0);
    RunOptions options;
    options.env = {"TMPDIR=" + dir.Path()};
    const RunResult run = RunProgram({"bash", "-c",
                                      "for round in 1 2 3 4 5; do for i in 1 2 3 4 5 6 7 8; do \"$0\" \"$1\" \"$2\" & "
                                      "done; wait; done",
                                      DIBCONV_PATH, input, dir.File("out.bmp")},
                                     options);
    EXPECT_EQ(run.err.find(line), std::string::npos) << run.err;
    EXPECT_TRUE(HoldsThePicture(dir.File("out.bmp")));
    EXPECT_EQ(StatOf(dir.File("link.bmp")).st_ino, StatOf(dir.File("out.bmp")).st_ino);
}

// A link planted in a sticky, world-writable folder by another user is not
// followed, even by root, wherever in the path it is met; links of the saver
// or of the folder's owner are.
TEST(SaveIdentity, PlantedLinkInASharedFolderIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    constexpr uid_t kStranger = 1001, kVictim = 1002, kFolderOwner = 1003;
    enum class Where {
        LastPart,        // shared/out.bmp -> home/precious.bmp, saved as OUTPUT
        FolderPart,      // shared/pics -> home, saved as shared/pics/precious.bmp
        FolderAsOutput,  // shared/out.bmp -> home, given as OUTPUT (a folder)
        FolderAsOption,  // shared/pics -> home, given as -o FOLDER
        InsideLinkText,  // the saver's mine.bmp -> shared/pics/precious.bmp
    };
    struct Case {
        const char* what;
        Where where;
        uid_t linkOwner;  // of the link in the shared folder
        Saver saver;
        int status;  // 0: the link was followed and the victim's file written
    };
    const Case cases[] = {
        {"a stranger's link, saved by its victim", Where::LastPart, kStranger, {kVictim, kVictim, {}}, 1},
        {"a stranger's link, saved by root", Where::LastPart, kStranger, {}, 1},
        {"the saver's own link", Where::LastPart, kVictim, {kVictim, kVictim, {}}, 0},
        {"the folder owner's link", Where::LastPart, kFolderOwner, {kVictim, kVictim, {}}, 0},
        {"a stranger's link as a folder of the path", Where::FolderPart, kStranger, {kVictim, kVictim, {}}, 1},
        {"the saver's own link as a folder of the path", Where::FolderPart, kVictim, {kVictim, kVictim, {}}, 0},
        {"a stranger's link to a folder, as OUTPUT", Where::FolderAsOutput, kStranger, {kVictim, kVictim, {}}, 1},
        {"a stranger's link to a folder, as -o", Where::FolderAsOption, kStranger, {kVictim, kVictim, {}}, 2},
        {"a stranger's link inside the saver's own link", Where::InsideLinkText, kStranger, {kVictim, kVictim, {}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SharedDir shared;
        const std::string input = MakeInput(shared.dir.Path());
        const std::string home = shared.dir.File("home");
        MakeFolder(home, kVictim, kVictim, 0755);
        const std::string victim = home + "/precious.bmp";
        MakeOwnedFile(victim, kVictim, kVictim, 0644);
        const std::string sharedFolder = shared.dir.File("shared");
        MakeFolder(sharedFolder, kFolderOwner, kFolderOwner, 01777);
        // A name with ".bmp", so that OUTPUT is saved under it as it stands.
        const bool toFile = c.where == Where::LastPart;
        const char* linkName = toFile || c.where == Where::FolderAsOutput ? "out.bmp" : "pics";
        const std::string link = sharedFolder + "/" + linkName;
        ASSERT_EQ(::symlink((toFile ? victim : home).c_str(), link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, static_cast<gid_t>(-1)), 0);
        std::vector<std::string> args{input, link};
        if (c.where == Where::FolderPart) args = {input, link + "/precious.bmp"};
        if (c.where == Where::FolderAsOption) args = {"-o", link, input};
        if (c.where == Where::InsideLinkText) {
            const std::string mine = shared.dir.File("mine.bmp");
            ASSERT_EQ(::symlink((link + "/precious.bmp").c_str(), mine.c_str()), 0);
            ASSERT_EQ(::lchown(mine.c_str(), kVictim, static_cast<gid_t>(-1)), 0);
            args = {input, mine};
        }

        const RunResult run = RunDibconvAs(c.saver, args, shared.tmp);
        EXPECT_EQ(run.ExitStatus(), c.status) << run.err;
        EXPECT_TRUE(S_ISLNK(StatOf(link).st_mode)) << "the link itself was replaced";
        EXPECT_EQ(ListFolder(sharedFolder), std::vector<std::string>{linkName});
        EXPECT_EQ(ListFolder(home), std::vector<std::string>{"precious.bmp"});
        if (c.status == 0) {
            EXPECT_TRUE(HoldsThePicture(victim));
        } else {
            if (c.status == 1) {
                EXPECT_NE(run.err.find("cannot write "), std::string::npos) << run.err;
            }
            EXPECT_EQ(ReadFileBytes(victim), (Bytes{'o', 'l', 'd'}));
        }
    }
}

// A regular file or a FIFO another user planted, under the name the user
// saves to, in a sticky folder others may write: refused, whatever the
// system's own protection says, by dibconv and by the store's save alike;
// the planted file keeps its content and the planter reads nothing. In a
// plain folder others may write, or a sticky one that is the planter's
// own, they are written as a plain write would.
TEST(SaveIdentity, PlantedFileOrFifoInASharedFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    constexpr uid_t kPlanter = 1001, kSaver = 1002;
    enum class Program { Dibconv, Store };
    struct Case {
        const char* what;
        bool fifo;
        mode_t folderMode;
        uid_t folderOwner;
        Program program;
        bool written;
    };
    const Case cases[] = {
        {"a file in a sticky folder, dibconv", false, 01777, 0, Program::Dibconv, false},
        {"a file in a sticky folder, the store", false, 01777, 0, Program::Store, false},
        {"a file in a group-writable sticky folder, dibconv", false, 01775, 0, Program::Dibconv, false},
        {"a FIFO in a sticky folder, dibconv", true, 01777, 0, Program::Dibconv, false},
        {"a FIFO in a sticky folder, the store", true, 01777, 0, Program::Store, false},
        {"a file in the planter's own sticky folder, dibconv", false, 01777, kPlanter, Program::Dibconv, true},
        {"a file in a plain folder, dibconv", false, 0777, 0, Program::Dibconv, true},
        {"a file in a plain folder, the store", false, 0777, 0, Program::Store, true},
        {"a FIFO in a plain folder, dibconv", true, 0777, 0, Program::Dibconv, true},
        {"a FIFO in a plain folder, the store", true, 0777, 0, Program::Store, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SharedDir shared;
        const std::string input = MakeInput(shared.dir.Path());
        const std::string folder = shared.dir.File("shared");
        MakeFolder(folder, c.folderOwner, c.folderOwner, c.folderMode);
        const std::string target = folder + "/out.bmp";
        UniqueFd reader;
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(target.c_str(), 0666), 0);
            ASSERT_EQ(::chown(target.c_str(), kPlanter, kPlanter), 0);
            ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
            reader.Reset(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            ASSERT_TRUE(reader);
        } else {
            MakeOwnedFile(target, kPlanter, kPlanter, 0666);
        }
        if (HasFatalFailure()) return;

        bool saved = false;
        if (c.program == Program::Dibconv) {
            const RunResult run = RunDibconvAs({kSaver, kSaver, {}}, {input, target}, shared.tmp);
            saved = run.ExitStatus() == 0;
            if (!saved) {
                EXPECT_EQ(run.ExitStatus(), 1) << run.err;
                EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
            }
        } else {
            const ChildOutcome child = RunInChild([&]() -> std::string {
                if (::setgroups(0, nullptr) != 0 || ::setresgid(kSaver, kSaver, kSaver) != 0 ||
                    ::setresuid(kSaver, kSaver, kSaver) != 0) {
                    return "cannot become the saver";
                }
                DibImage image;
                MessageRecorder messages;
                if (image.LoadBmp(input) != 1) return "the input was not read";
                return image.SaveBmp(target) == 1 ? "" : "not saved";
            });
            saved = child.Passed();
        }
        EXPECT_EQ(saved, c.written);
        if (c.fifo) {
            std::vector<char> got(1 << 16);
            const ssize_t size = ::read(reader.Get(), got.data(), got.size());
            EXPECT_EQ(size > 2 && got[0] == 'B' && got[1] == 'M', c.written) << "read " << size;
            EXPECT_TRUE(S_ISFIFO(StatOf(target).st_mode));
        } else if (c.written) {
            EXPECT_TRUE(HoldsThePicture(target));
        } else {
            EXPECT_EQ(ReadFileBytes(target), (Bytes{'o', 'l', 'd'}));
        }
        EXPECT_EQ(StatOf(target).st_uid, kPlanter);
        EXPECT_EQ(ListFolder(folder), std::vector<std::string>{"out.bmp"}) << "something was left beside it";
        EXPECT_TRUE(ListFolder(shared.tmp).empty());
    }
}

// Where a file's attributes cannot be listed ("not supported", as over sshfs
// or NFS without them, whose server still gives a new file the folder's
// default access list), the file is written in place: its inode, its lack
// of an access list, its mode and its user attributes stay.
TEST(SaveIdentity, AttributesThatCannotBeListedAreKeptByWritingInPlace) {
    TempDir dir;
    const std::string folder = dir.File("f");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string target = folder + "/out.bmp";
    WriteFileBytes(target, {'o', 'l', 'd'});
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(::setxattr(target.c_str(), "user.note", "kept", 4, 0), 0);
    const bool haveSetfacl = HaveTool("setfacl");
    if (haveSetfacl) {
        const RunResult run = RunProgram({"setfacl", "-d", "-m", "u:1002:rw", folder});
        ASSERT_EQ(run.ExitStatus(), 0) << run.err;
    }
    const ino_t before = StatOf(target).st_ino;
    const std::string input = MakeInput(dir.Path());
    DibImage image;
    ASSERT_EQ(image.LoadBmp(input), 1);
    SetAttributeListingFailure(ENOTSUP);
    const int saved = image.SaveBmp(target);
    SetAttributeListingFailure(0);
    ASSERT_EQ(saved, 1);
    EXPECT_TRUE(HoldsThePicture(target));
    EXPECT_EQ(StatOf(target).st_ino, before) << "replaced, not written in place";
    EXPECT_EQ(StatOf(target).st_mode & 07777, 0640u);
    EXPECT_EQ(AttributeOf(target, "user.note"), "kept");
    EXPECT_EQ(AttributeOf(target, "system.posix_acl_access"), "(none)") << "the folder's default list came in";
    EXPECT_EQ(ListFolder(folder), std::vector<std::string>{"out.bmp"});
}

// A kill while the old content is copied aside leaves no cut copy under
// the kept copy's name (which a later save would take for a whole one), and
// the target as it was.
TEST(SaveKill, AKillWhileTheKeptCopyIsMadeLeavesNoCopyUnderItsName) {
    if (!HaveTool("strace")) GTEST_SKIP() << "strace is not installed";
    if (RunProgram({"strace", "-qq", "-o", "/dev/null", "true"}).ExitStatus() != 0) {
        GTEST_SKIP() << "strace may not trace here (no ptrace permission)";
    }
    TempDir dir;
    const std::string input = MakeInput(dir.Path());
    const std::string folder = dir.File("f");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string target = folder + "/out.bmp";
    // A second link: the file is written in place, after a copy is kept.
    const Bytes old(1 << 20, 'o');
    WriteFileBytes(target, old);
    ASSERT_EQ(::link(target.c_str(), (folder + "/other.bmp").c_str()), 0);
    RunOptions noLeakCheck;
    noLeakCheck.env = {"ASAN_OPTIONS=detect_leaks=0", "TMPDIR=" + dir.Path()};
    // Killed as the copy's first bytes are to be written, at the first copy
    // of the run: the one that makes the kept copy.
    RunProgram({"strace", "-qq", "-o", "/dev/null", "-e", "inject=copy_file_range:signal=SIGKILL:when=1",
                DIBCONV_PATH, input, target},
               noLeakCheck);
    EXPECT_EQ(ReadFileBytes(target), old);
    EXPECT_EQ(ListFolder(folder), (std::vector<std::string>{"other.bmp", "out.bmp"}));
    // The next save finds no earlier copy and leaves none.
    const RunResult run = RunDibconv({input, target}, noLeakCheck);
    ASSERT_EQ(run.ExitStatus(), 0) << run.err;
    EXPECT_EQ(run.err.find("holds the old content"), std::string::npos) << run.err;
    EXPECT_TRUE(HoldsThePicture(target));
    EXPECT_EQ(ListFolder(folder), (std::vector<std::string>{"other.bmp", "out.bmp"}));
}

// Runs `script` with /bin/sh in a mount namespace of its own (where it may
// bind files and hide /proc); false when this system gives none. A script
// that mounts over a folder runs nothing from inside it: the checkout, and
// with it dibconv, may lie anywhere (under /tmp too), so such a script runs
// a copy (CopyOfDibconv) from a folder its mounts leave in sight.
bool RunInOwnMounts(const std::string& script, RunResult& run) {
    if (::geteuid() != 0 || !HaveTool("unshare")) return false;
    if (RunProgram({"unshare", "-m", "true"}).ExitStatus() != 0) return false;
    RunOptions options;
    options.env = {"ASAN_OPTIONS=detect_leaks=0"};
    run = RunProgram({"unshare", "-m", "/bin/sh", "-c", script}, options);
    return true;
}

// A copy of dibconv in `folder`, which anyone may run; its path.
std::string CopyOfDibconv(const std::string& folder) {
    const std::string copy = folder + "/dibconv";
    WriteFileBytes(copy, ReadFileBytes(DIBCONV_PATH));
    ::chmod(copy.c_str(), 0755);
    return copy;
}

// A target that is a file bound over another is a mount point, which no
// rename may replace: it is written in place, as a plain write would.
TEST(SaveIdentity, ABindMountedFileIsWrittenInPlace) {
    TempDir dir;
    const std::string input = MakeInput(dir.Path());
    const std::string source = dir.File("source.bmp");
    const std::string target = dir.File("out.bmp");
    WriteFileBytes(source, {'o', 'l', 'd'});
    WriteFileBytes(target, {'m', 'o', 'u', 'n', 't'});
    RunResult run;
    const std::string script = "mount --bind " + ShellQuoted(source) + " " + ShellQuoted(target) + " || exit 77; " +
                               ShellQuoted(DIBCONV_PATH) + " " + ShellQuoted(input) + " " + ShellQuoted(target);
    if (!RunInOwnMounts(script, run) || run.ExitStatus() == 77) GTEST_SKIP() << "no bind mounts here";
    EXPECT_EQ(run.ExitStatus(), 0) << run.err;
    EXPECT_TRUE(HoldsThePicture(source)) << "the bound file was not written";
    EXPECT_EQ(ReadFileBytes(target), (Bytes{'m', 'o', 'u', 'n', 't'}));
    EXPECT_EQ(ListFolder(dir.Path()), (std::vector<std::string>{"in.bmp", "out.bmp", "source.bmp"}));
}

// AddressSanitizer reads its options and the program's threads from /proc
// before the program starts: without /proc its leak check fails every run.
constexpr const char* kSanitizerNeedsProc = "AddressSanitizer needs /proc, which this test hides";

// Without /proc a replacement is written under a temporary name, which a
// kill leaves behind. A later save that needs one too removes the user's
// own stale ones that nobody holds locked, and no other.
TEST(SaveKill, WithoutProcStaleTemporariesOfTheUsersOwnAreRemoved) {
    if (kAddressSanitizer) GTEST_SKIP() << kSanitizerNeedsProc;
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    TempDir dir;
    const std::string input = MakeInput(dir.Path());
    const std::string folder = dir.File("f");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string target = folder + "/out.bmp";
    WriteFileBytes(target, {'o', 'l', 'd'});
    const auto temporary = [&](const char* name, uid_t owner, bool old) {
        const std::string path = folder + "/" + name;
        WriteFileBytes(path, {'c', 'u', 't'});
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        if (old) {
            const timeval times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
            EXPECT_EQ(::utimes(path.c_str(), times), 0);
        }
        return path;
    };
    temporary(".dibnewSTALEone", 0, true);              // stale: removed
    temporary(".dibnewFRESHone", 0, false);             // being written: kept
    temporary(".dibnewOTHERSon", 1001, true);           // another user's: kept
    const std::string held = temporary(".dibnewHELDoneX", 0, true);  // locked: kept
    temporary(".dibnewTOOLONG12", 0, true);             // not a save's name: kept
    const UniqueFd lock(::open(held.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(lock.Get(), LOCK_EX), 0);
    RunResult run;
    const std::string script = "umount -l /proc || exit 77; " + ShellQuoted(DIBCONV_PATH) + " " +
                               ShellQuoted(input) + " " + ShellQuoted(target);
    if (!RunInOwnMounts(script, run) || run.ExitStatus() == 77) GTEST_SKIP() << "/proc cannot be hidden here";
    ASSERT_EQ(run.ExitStatus(), 0) << run.err;
    EXPECT_TRUE(HoldsThePicture(target));
    EXPECT_EQ(ListFolder(folder), (std::vector<std::string>{".dibnewFRESHone", ".dibnewHELDoneX", ".dibnewOTHERSon",
                                                             ".dibnewTOOLONG12", "out.bmp"}));
}

// Without /proc, in an append-only folder, where no temporary could ever
// be removed again: a new file is written under its name and an existing
// one in place with its copy kept elsewhere, and nothing is left behind.
TEST(SaveKill, AnAppendOnlyFolderWithoutProcIsLeftWithNoTemporary) {
    if (kAddressSanitizer) GTEST_SKIP() << kSanitizerNeedsProc;
    if (!HaveTool("chattr")) GTEST_SKIP() << "chattr is not installed";
    TempDir dir;
    const std::string input = MakeInput(dir.Path());
    const std::string folder = dir.File("f");
    const std::string tmp = dir.File("tmp");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(tmp.c_str(), 0755), 0);
    WriteFileBytes(folder + "/old.bmp", {'o', 'l', 'd'});
    if (RunProgram({"chattr", "+a", folder}).ExitStatus() != 0) GTEST_SKIP() << "no append-only folders here";
    RunResult run;
    const std::string dibconv = ShellQuoted(DIBCONV_PATH) + " " + ShellQuoted(input) + " ";
    const std::string script = "umount -l /proc || exit 77; export TMPDIR=" + ShellQuoted(tmp) + "; " + dibconv +
                               ShellQuoted(folder + "/old.bmp") + " && " + dibconv + ShellQuoted(folder + "/new.bmp");
    const bool ran = RunInOwnMounts(script, run);
    RunProgram({"chattr", "-a", folder});
    if (!ran || run.ExitStatus() == 77) GTEST_SKIP() << "/proc cannot be hidden here";
    ASSERT_EQ(run.ExitStatus(), 0) << run.err;
    EXPECT_TRUE(HoldsThePicture(folder + "/old.bmp"));
    EXPECT_TRUE(HoldsThePicture(folder + "/new.bmp"));
    EXPECT_EQ(ListFolder(folder), (std::vector<std::string>{"new.bmp", "old.bmp"}));
    EXPECT_TRUE(ListFolder(tmp).empty());
}

// In an append-only folder (which takes names but lets none go) nothing is
// made that could never be removed: an existing file, with one link or
// more, is written in place with its old content kept in $TMPDIR, and the
// line says where; a new file gets its name at once. Nothing is left in the
// folder or in $TMPDIR.
TEST(SaveKill, AnAppendOnlyFolderIsLeftWithNoTemporary) {
    if (!HaveTool("chattr")) GTEST_SKIP() << "chattr is not installed";
    struct Case {
        const char* what;
        const char* target;
        std::vector<std::string> left;  // the folder afterwards
        bool kept;                      // the line names the copy in $TMPDIR
    };
    const Case cases[] = {
        {"replacing a file", "old.bmp", {"linked.bmp", "new.bmp", "old.bmp", "twice.bmp"}, true},
        {"a file with a second link", "twice.bmp", {"linked.bmp", "new.bmp", "old.bmp", "twice.bmp"}, true},
        {"a new file", "new.bmp", {"linked.bmp", "new.bmp", "old.bmp", "twice.bmp"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string input = MakeInput(dir.Path());
        const std::string folder = dir.File("f");
        const std::string tmp = dir.File("tmp");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(tmp.c_str(), 0755), 0);
        WriteFileBytes(folder + "/old.bmp", {'o', 'l', 'd'});
        WriteFileBytes(folder + "/twice.bmp", {'o', 'l', 'd'});
        ASSERT_EQ(::link((folder + "/twice.bmp").c_str(), (folder + "/linked.bmp").c_str()), 0);
        if (std::string(c.target) != "new.bmp") WriteFileBytes(folder + "/new.bmp", {'n'});
        const std::string target = folder + "/" + c.target;
        const bool existed = FileExists(target) && std::string(c.target) != "new.bmp";
        const ino_t before = existed ? StatOf(target).st_ino : 0;
        if (RunProgram({"chattr", "+a", folder}).ExitStatus() != 0) {
            GTEST_SKIP() << "this file system, or this user, has no append-only folders (chattr +a)";
        }
        const RunResult run = RunDibconvAs({}, {input, target}, tmp);
        RunProgram({"chattr", "-a", folder});
        EXPECT_EQ(run.ExitStatus(), 0) << run.err;
        EXPECT_TRUE(HoldsThePicture(target));
        if (existed) {
            EXPECT_EQ(StatOf(target).st_ino, before) << "written in place";
        }
        EXPECT_EQ(ListFolder(folder), c.left);
        EXPECT_TRUE(ListFolder(tmp).empty());
        EXPECT_EQ(run.err.find("which was kept in " + tmp + "/" + c.target + ".") != std::string::npos, c.kept)
            << run.err;
    }
}

// When a file written in place can have its old content kept nowhere (its
// folder refuses the copy, and so do $TMPDIR and /tmp), the save fails with
// the reason the target's folder gave, not the last fallback's.
TEST(SaveIdentity, NowhereToKeepACopyGivesTheTargetFoldersReason) {
    if (::geteuid() != 0 || !HaveTool("setpriv")) GTEST_SKIP() << kNeedsRoot << ", and setpriv";
    constexpr uid_t kOwner = 1001;
    SharedDir shared;
    const std::string input = MakeInput(shared.dir.Path());
    const std::string folder = shared.dir.File("ro");
    MakeFolder(folder, kOwner, kOwner, 0755);
    MakeOwnedFile(folder + "/out.bmp", kOwner, kOwner, 0666);
    ::chmod(folder.c_str(), 0555);
    ASSERT_EQ(::mkdir(shared.dir.File("closed").c_str(), 0755), 0);
    // Seen as /var/tmp, while a read-only /tmp hides the test's folder, and
    // whatever else lies under /tmp: dibconv is run from a copy beside it.
    CopyOfDibconv(shared.dir.Path());
    const std::string seen = "/var/tmp/" + folder.substr(shared.dir.Path().size() + 1);
    const std::string script = "mount --bind " + ShellQuoted(shared.dir.Path()) + " /var/tmp && " +
                               "mount -t tmpfs -o ro none /tmp || exit 77; " +
                               "TMPDIR=/var/tmp/closed setpriv --reuid=1002 --regid=1002 --clear-groups " +
                               "/var/tmp/dibconv /var/tmp/in.bmp " + ShellQuoted(seen + "/out.bmp");
    RunResult run;
    if (!RunInOwnMounts(script, run) || run.ExitStatus() == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(run.ExitStatus(), 1) << run.err;
    EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Read-only file system"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFileBytes(folder + "/out.bmp"), (Bytes{'o', 'l', 'd'}));
}
