// What an installed program relies on: the per-user project root (where it
// lies, how it is made and stocked, and a window that still works when it
// cannot be made) and the window's own icon.
#include <QFile>
#include <QIcon>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "AppTestSupport.h"
#include "Process.h"
#include "ProjectRoot.h"
#include "SampleImages.h"
#include "TestProjectRoot.h"
#include "TestSupport.h"

namespace {

std::vector<std::string> SampleNames() {
    std::vector<std::string> names;
    for (std::size_t n = 0; n < kSampleImages.size(); ++n) names.push_back(SampleFileName(n));
    std::sort(names.begin(), names.end());
    return names;
}

std::string BuildSamples() {
    return JoinPath(BuiltInProjectRoot(), "image");
}

TEST(UserRoot, LiesUnderXdgDataHomeOrElseUnderTheHomesLocalShare) {
    struct {
        const char* xdg;
        const char* home;
        const char* root;
    } const cases[] = {
        {"/data", "/home/ann", "/data/dibview"},
        {"/data/", "/home/ann", "/data/dibview"},
        {nullptr, "/home/ann", "/home/ann/.local/share/dibview"},
        {"", "/home/ann", "/home/ann/.local/share/dibview"},
        // The XDG rules ignore a relative XDG_DATA_HOME.
        {"relative/data", "/home/ann", "/home/ann/.local/share/dibview"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
        EXPECT_EQ(UserProjectRoot(c.xdg, c.home), c.root);
    }
    // Without a usable HOME the password database's home is taken.
    const std::string fallback = UserProjectRoot(nullptr, nullptr);
    EXPECT_EQ(fallback.front(), '/');
    EXPECT_TRUE(fallback.ends_with("/.local/share/dibview")) << fallback;
}

TEST(UserRoot, IsMadeWithItsFoldersAndEverySampleCopied) {
    TempDir home;
    const std::string root = home.File(".local/share/dibview");
    ASSERT_TRUE(PrepareUserRoot(root, BuildSamples()));
    EXPECT_TRUE(ListFolder(root + "/bin").empty());
    ASSERT_EQ(ListFolder(root + "/image"), SampleNames());
    for (const std::string& name : SampleNames()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadFileBytes(root + "/image/" + name), ReadFileBytes(JoinPath(BuildSamples(), name)));
    }
}

TEST(UserRoot, NeverReplacesAFileAndOnlyCopiesWhatIsMissing) {
    TempDir home;
    const std::string root = home.File("dibview");
    ASSERT_TRUE(PrepareUserRoot(root, BuildSamples()));
    const std::string changed = root + "/image/" + SampleFileName(3);
    const std::string removed = root + "/image/" + SampleFileName(5);
    WriteFileBytes(changed, {'m', 'i', 'n', 'e'});
    std::filesystem::remove(removed);
    WriteFileBytes(root + "/bin/info.sss", {1, 2, 3});

    ASSERT_TRUE(PrepareUserRoot(root, BuildSamples()));
    EXPECT_EQ(ReadFileBytes(changed), (Bytes{'m', 'i', 'n', 'e'}));
    EXPECT_EQ(ReadFileBytes(removed), ReadFileBytes(JoinPath(BuildSamples(), SampleFileName(5))));
    EXPECT_EQ(ReadFileBytes(root + "/bin/info.sss"), (Bytes{1, 2, 3}));
    EXPECT_EQ(ListFolder(root + "/image"), SampleNames()) << "no temporary file is left behind";
}

// The folders the program makes are the user's alone: a default access
// list above them that lets another user write is not inherited, so that
// user can plant nothing in bin/ or image/.
TEST(UserRoot, FoldersItMakesInheritNoAccessList) {
    if (RunProgram({"setfacl", "--version"}).ExitStatus() != 0) GTEST_SKIP() << "setfacl is not installed";
    TempDir home;
    const std::string share = home.File("share");
    ASSERT_EQ(::mkdir(share.c_str(), 0755), 0);
    const RunResult acl = RunProgram({"setfacl", "-d", "-m", "u:1001:rwx", share});
    if (acl.ExitStatus() != 0) GTEST_SKIP() << "no access lists here: " << acl.err;
    const std::string root = share + "/made/dibview";
    ASSERT_TRUE(PrepareUserRoot(root, BuildSamples()));
    for (const std::string& folder : {share + "/made", root, root + "/bin", root + "/image"}) {
        SCOPED_TRACE(folder);
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        for (const char* list : {"system.posix_acl_access", "system.posix_acl_default"}) {
            EXPECT_LT(::getxattr(folder.c_str(), list, nullptr, 0), 0) << list << " inherited";
        }
    }
}

// The root is held open from the start: a root renamed away and replaced by
// a link to another folder after the start changes nothing. SaveInfo writes
// into the held root and Random reads from it; nothing goes through the link.
TEST(UserRoot, ARootSwappedForALinkAfterTheStartIsNotFollowed) {
    TempDir dir;
    const std::string root = dir.File("dibview");
    const std::string elsewhere = dir.File("elsewhere");
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((elsewhere + "/bin").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((elsewhere + "/image").c_str(), 0700), 0);
    const std::string previous = ProjectRoot();
    SetProjectRoot(SettleUserRoot(root, BuildSamples()));
    ASSERT_EQ(ProjectRoot(), root);
    ASSERT_EQ(::rename(root.c_str(), dir.File("moved").c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), root.c_str()), 0);
    {
        MessageRecorder messages;
        TFrmMain form;
        FrmMain = &form;
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        SettleEvents();
        QTest::mouseClick(form.Button1, Qt::LeftButton, Qt::NoModifier, QPoint(10, 8));
        SettleEvents();
        std::srand(1);  // the first pick is sample 7: 1305 x 819
        QTest::mouseClick(form.btRandom, Qt::LeftButton, Qt::NoModifier, QPoint(10, 8));
        SettleEvents();
        EXPECT_EQ(form.Label1->text(), QFile::decodeName((root + "/image/7").c_str()));
        EXPECT_TRUE(form.Label2->text().contains(QStringLiteral(" W=1305 H=819 "))) << "no sample was read";
        EXPECT_TRUE(messages.Messages().empty());
        FrmMain = nullptr;
    }
    SetProjectRoot(previous);
    EXPECT_EQ(ReadFileBytes(dir.File("moved/bin/info.sss")).size(), 1104u);
    EXPECT_TRUE(ListFolder(elsewhere + "/bin").empty()) << "written through the link";
}

// A root, bin/ or image/ that is not the user's own is not used: the
// program says so once and starts without a root, and nothing is copied
// into it.
TEST(UserRoot, ARootOthersCanWriteOrOwnIsNotUsed) {
    constexpr uid_t kOther = 1001;
    struct Case {
        const char* what;
        bool needsRoot;
        std::function<void(const std::string& root)> spoil;
        bool used;
    };
    const auto setfacl = [](const std::vector<std::string>& args) {
        std::vector<std::string> argv{"setfacl"};
        argv.insert(argv.end(), args.begin(), args.end());
        const RunResult run = RunProgram(argv);
        EXPECT_EQ(run.ExitStatus(), 0) << run.err;
    };
    const bool haveSetfacl = RunProgram({"setfacl", "--version"}).ExitStatus() == 0;
    const Case cases[] = {
        {"the user's own root", false, [](const std::string&) {}, true},
        {"a root with an access list that lets another user write", true,
         [&](const std::string& root) { setfacl({"-m", "u:1001:rwx", root}); }, false},
        {"a bin/ with an access list that lets another user write", true,
         [&](const std::string& root) { setfacl({"-m", "u:1001:rwx", root + "/bin"}); }, false},
        {"an image/ with an access list that lets a group write", true,
         [&](const std::string& root) { setfacl({"-m", "g:1100:rwx", root + "/image"}); }, false},
        {"a root with a default access list that lets another user write", true,
         [&](const std::string& root) { setfacl({"-d", "-m", "u:1001:rwx", root}); }, false},
        {"an access list whose mask takes the write away", true,
         [&](const std::string& root) { setfacl({"-n", "-m", "u:1001:rwx,m::r-x", root + "/bin"}); }, true},
        {"an access list that lets only the user write", true,
         [&](const std::string& root) { setfacl({"-m", "u:" + std::to_string(::geteuid()) + ":rwx", root}); }, true},
        {"a folder above that others may write, not sticky", false,
         [](const std::string& root) { ::chmod((root + "/..").c_str(), 0777); }, false},
        {"a folder above that others may write, sticky", false,
         [](const std::string& root) { ::chmod((root + "/..").c_str(), 01777); }, true},
        {"a folder above owned by another user", true,
         [](const std::string& root) { EXPECT_EQ(::chown((root + "/..").c_str(), kOther, kOther), 0); }, false},
        {"a root anyone may write in", false, [](const std::string& root) { ::chmod(root.c_str(), 0777); }, false},
        {"an image/ anyone may write in", false,
         [](const std::string& root) { ::chmod((root + "/image").c_str(), 0777); }, false},
        {"a bin/ anyone may write in", false, [](const std::string& root) { ::chmod((root + "/bin").c_str(), 0757); },
         false},
        {"a root owned by another user", true,
         [](const std::string& root) { EXPECT_EQ(::chown(root.c_str(), kOther, kOther), 0); }, false},
        {"an image/ owned by another user", true,
         [](const std::string& root) { EXPECT_EQ(::chown((root + "/image").c_str(), kOther, kOther), 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) continue;  // chown (and the other user's ids) need root
        if (std::string(c.what).find("access list") != std::string::npos && !haveSetfacl) continue;
        TempDir home;
        const std::string root = home.File("dibview");
        ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((root + "/bin").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((root + "/image").c_str(), 0755), 0);
        c.spoil(root);
        testing::internal::CaptureStderr();
        const std::string settled = SettleUserRoot(root, BuildSamples()).path;
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.used) {
            EXPECT_EQ(settled, root);
            EXPECT_EQ(ListFolder(root + "/image"), SampleNames());
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(settled, NoProjectRoot());
            EXPECT_TRUE(ListFolder(root + "/image").empty());
            EXPECT_NE(err.find("starting without one"), std::string::npos) << err;
            EXPECT_EQ(err.find('\n'), err.size() - 1) << "said once, on one line: " << err;
        }
    }
}

// What another user put inside the root while a folder let them write
// stays when that access is taken away: the root is then refused, naming
// that entry, and nothing is written or read through it. An account whose
// primary group is the user's is another user too: no folder of the root
// may let its group write. Links the user made are the user's own: the
// root is used, and the dump and the samples are still never written or
// read through one.
TEST(UserRoot, WhatAnotherUserPutInsideTheRootIsRefusedAndNamed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: another user plants the entries";
    if (RunProgram({"setfacl", "--version"}).ExitStatus() != 0) GTEST_SKIP() << "setfacl is not installed";
    constexpr uid_t kOther = 1001;
    const RunAs other{kOther, kOther, {}};
    const RunAs sameGroup{kOther, ::getegid(), {}};  // an account whose primary group is the user's
    struct Case {
        const char* what;
        const char* letIn;            // the root's folder another user may write in until the repair ("." the root)
        std::optional<RunAs> as;      // who runs `plant`: another user, or the user
        const char* plant;            // a shell command; ROOT, THESIS and PICTURE stand for those paths
        const char* named;            // the entry the refusal names, under the root; null: the root is used
        const char* why;              // what the refusal says about it
    };
    const Case cases[] = {
        {"a link to the user's file as the dump", "bin", other, "ln -s THESIS ROOT/bin/info.sss", "bin/info.sss",
         "belongs to another user"},
        {"a link in place of a sample", "image", other, "rm ROOT/image/7.bmp && ln -s PICTURE ROOT/image/7.bmp",
         "image/7.bmp", "belongs to another user"},
        {"a sample of their own", "image", other, "rm ROOT/image/7.bmp && cp PICTURE ROOT/image/7.bmp",
         "image/7.bmp", "belongs to another user"},
        {"a folder of their own in the root", ".", other, "mkdir ROOT/extra", "extra", "belongs to another user"},
        {"a bin/ the user's group may write, used by an account of that group", nullptr, sameGroup,
         "ln -s THESIS ROOT/bin/info.sss", "bin", "may be written by others"},
        {"the user's own link in place of bin/", nullptr, std::nullopt, "rm -r ROOT/bin && ln -s HOME ROOT/bin", "bin",
         "is a link, which is not followed"},
        {"the user's own link as the dump", nullptr, std::nullopt, "ln -s THESIS ROOT/bin/info.sss", nullptr, ""},
        {"the user's own link in place of a sample", nullptr, std::nullopt,
         "rm ROOT/image/7.bmp && ln -s PICTURE ROOT/image/7.bmp", nullptr, ""},
    };
    const auto setfacl = [](const std::vector<std::string>& args) {
        std::vector<std::string> argv{"setfacl"};
        argv.insert(argv.end(), args.begin(), args.end());
        const RunResult run = RunProgram(argv);
        EXPECT_EQ(run.ExitStatus(), 0) << run.err;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir home;
        ::chmod(home.Path().c_str(), 0755);
        const std::string root = home.File("dibview");
        ASSERT_TRUE(PrepareUserRoot(root, BuildSamples()));
        const std::string thesis = home.File("thesis.txt");
        WriteFileBytes(thesis, {'t', 'h', 'e', 's', 'i', 's'});
        const std::string picture = WritePicture(home.File("picture.bmp"), 11, 7, 24);
        ::chmod(picture.c_str(), 0644);
        if (c.letIn != nullptr) {
            setfacl({"-m", "u:" + std::to_string(kOther) + ":x", root});
            setfacl({"-m", "u:" + std::to_string(kOther) + ":rwx", JoinPath(root, c.letIn)});
        }
        if (c.as && c.as->gid != kOther) {
            ASSERT_EQ(::chmod(root.c_str(), 0710), 0);
            ASSERT_EQ(::chmod((root + "/bin").c_str(), 0770), 0);
        }
        std::string plant = c.plant;
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"ROOT", root}, {"THESIS", thesis},
                                       {"PICTURE", picture}, {"HOME", home.Path()}}) {
            for (std::size_t at; (at = plant.find(from)) != std::string::npos;) plant.replace(at, from.size(), to);
        }
        RunOptions as;
        as.user = c.as;
        const RunResult planted = RunProgram({"/bin/sh", "-c", plant}, as);
        ASSERT_EQ(planted.ExitStatus(), 0) << planted.err;
        // The repair: the access lists go.
        for (const char* folder : {".", "bin", "image"}) RunProgram({"setfacl", "-b", JoinPath(root, folder)});

        testing::internal::CaptureStderr();
        HeldRoot settled = SettleUserRoot(root, BuildSamples());
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.named != nullptr) {
            EXPECT_EQ(settled.path, NoProjectRoot());
            EXPECT_FALSE(settled.folder);
            const std::string line = "dibview: " + JoinPath(root, c.named) + ": ";
            EXPECT_EQ(err.rfind(line, 0), 0u) << err;
            EXPECT_NE(err.find(c.why), std::string::npos) << err;
            EXPECT_EQ(err.find('\n'), err.size() - 1) << "said once, on one line: " << err;
        } else {
            EXPECT_EQ(settled.path, root);
            EXPECT_EQ(err, "");
            ASSERT_TRUE(settled.folder);
            DibImage image;
            image.SetInfoPath(kInfoDumpName, settled.folder.Get());
            const bool dumpIsLink = std::string(c.plant).find("info.sss") != std::string::npos;
            testing::internal::CaptureStderr();
            EXPECT_EQ(image.SaveInfo(), dumpIsLink ? 0 : 1);
            const std::string warned = testing::internal::GetCapturedStderr();
            const LoadResult read = image.ReadBmp(JoinPath(kSampleFolderName, "7"), settled.folder.Get());
            if (std::string(c.plant).find("7.bmp") != std::string::npos) {
                EXPECT_EQ(read.status, LoadResult::Status::CannotOpen);
                EXPECT_EQ(read.error, ELOOP);
            } else {
                EXPECT_TRUE(read.Loaded());
                EXPECT_EQ(image.GetWidth(), kSampleImages[7].width);
            }
            EXPECT_EQ(warned.find("bin/info.sss: a link") != std::string::npos, dumpIsLink) << warned;
        }
        EXPECT_EQ(ReadFileBytes(thesis), (Bytes{'t', 'h', 'e', 's', 'i', 's'}));
    }
}

TEST(UserRoot, MissingInstalledSamplesLeaveAnEmptySampleFolder) {
    TempDir home;
    const std::string root = home.File("dibview");
    EXPECT_FALSE(PrepareUserRoot(root, home.File("no-such-folder")));
    EXPECT_TRUE(ListFolder(root + "/bin").empty());
    EXPECT_TRUE(ListFolder(root + "/image").empty());
}

// A home that cannot hold the root (here a plain file, which stops even the
// superuser): nothing is made, and the window starts and works all the same;
// Random finds no file and SaveInfo writes nothing.
TEST(UserRoot, AHomeThatCannotHoldItStillLetsTheWindowStart) {
    TempDir dir;
    const std::string home = dir.File("home");
    WriteFileBytes(home, {'x'});
    const std::string root = UserProjectRoot(nullptr, home.c_str());
    EXPECT_FALSE(PrepareUserRoot(root, BuildSamples()));

    const std::string previous = ProjectRoot();
    SetProjectRoot(root);
    {
        MessageRecorder messages;
        TFrmMain form;
        FrmMain = &form;
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        SettleEvents();
        QTest::mouseClick(form.btRandom, Qt::LeftButton, Qt::NoModifier, QPoint(10, 8));
        SettleEvents();
        EXPECT_TRUE(form.Label1->text().startsWith(QFile::decodeName(root.c_str()))) << form.Label1->text().toStdString();
        EXPECT_TRUE(form.Label2->text().contains(QStringLiteral(" W=1600 H=1200 ")));
        EXPECT_EQ(form.Image().SaveInfo(), 0);
        QTest::mouseClick(form.Button1, Qt::LeftButton, Qt::NoModifier, QPoint(10, 8));
        SettleEvents();
        EXPECT_TRUE(messages.Messages().empty());
        FrmMain = nullptr;
    }
    SetProjectRoot(previous);
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"home"});
}

TEST_F(FormTest, WindowShowsTheProjectsIcon) {
    EXPECT_FALSE(Form().windowIcon().isNull());
    EXPECT_EQ(Form().windowIcon().availableSizes().value(0), QSize(64, 64));
}

}  // namespace
