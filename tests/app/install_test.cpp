// What an installed program relies on: the per-user project root (where it
// lies, how it is made and stocked, and a window that still works when it
// cannot be made) and the window's own icon.
#include <QFile>
#include <QIcon>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "AppTestSupport.h"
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

// The samples are copied through the descriptor that made the temporary:
// a link planted at the temporary's name (here by the name maker, the
// earliest moment another user could) is never written through.
TEST(UserRoot, ALinkAtTheTemporaryNameIsNeverWrittenThrough) {
    TempDir home;
    const std::string root = home.File("dibview");
    const std::string victim = home.File("victim");
    WriteFileBytes(victim, {'m', 'i', 'n', 'e'});
    int calls = 0;
    std::vector<std::string> planted;
    const auto makeName = [&](const std::string& name) {
        const std::string temp = "." + name + "." + std::to_string(calls++);
        if (calls % 2 == 1) {
            EXPECT_EQ(::symlink(victim.c_str(), (root + "/image/" + temp).c_str()), 0);
            planted.push_back(temp);
        }
        return temp;
    };
    ASSERT_TRUE(PrepareUserRoot(root, BuildSamples(), makeName));
    EXPECT_EQ(ReadFileBytes(victim), (Bytes{'m', 'i', 'n', 'e'}));
    for (const std::string& name : SampleNames()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadFileBytes(root + "/image/" + name), ReadFileBytes(JoinPath(BuildSamples(), name)));
    }
    std::vector<std::string> expected = SampleNames();
    expected.insert(expected.end(), planted.begin(), planted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListFolder(root + "/image"), expected) << "the planted links stay, no temporary is left";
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
    const Case cases[] = {
        {"the user's own root", false, [](const std::string&) {}, true},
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
        if (c.needsRoot && ::geteuid() != 0) continue;  // chown needs root
        TempDir home;
        const std::string root = home.File("dibview");
        ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((root + "/bin").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((root + "/image").c_str(), 0755), 0);
        c.spoil(root);
        testing::internal::CaptureStderr();
        const std::string settled = SettleUserRoot(root, BuildSamples());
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
