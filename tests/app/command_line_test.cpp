// The window program's command line: options answered by the program itself
// (run as a child process), and files opened once the window is up.
#include <QApplication>
#include <QRegularExpression>
#include <csignal>
#include <filesystem>
#include <memory>
#include <tuple>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include "AppTestSupport.h"
#include "CommandLine.h"
#include "EarlyRead.h"
#include "FaultReport.h"
#include "store/UserTexts.h"
#include "TestSupport.h"

namespace {

constexpr int kWindowRuns = -1;

struct CommandLineCase {
    const char* name;
    QStringList arguments;  // "GOOD", "REFUSED" and "MISSING" stand for files of the test
    bool display;           // whether the child sees a platform to open a window on
    int exitCode;           // kWindowRuns: the window starts and opens the file
    const char* out;        // the child's whole standard output, or what it contains
    const char* err;        // what the child's standard error contains
    const char* status;     // window rows: the picture shown after start
    const char* message;    // window rows: the store's message, if one
    bool unreachableDisplay = false;  // the child's DISPLAY names a display nobody answers on
};

// Records each message of the store with the cursor shown at that moment.
class CursorRecordingSink {
public:
    CursorRecordingSink()
        : previous_(SetMessageSink([this](const std::string& text) {
              messages.push_back(text);
              const QCursor* cursor = QApplication::overrideCursor();
              cursors.push_back(cursor ? cursor->shape() : Qt::ArrowCursor);
          })) {}
    ~CursorRecordingSink() { SetMessageSink(std::move(previous_)); }
    CursorRecordingSink(const CursorRecordingSink&) = delete;
    CursorRecordingSink& operator=(const CursorRecordingSink&) = delete;
    std::vector<std::string> messages;
    std::vector<Qt::CursorShape> cursors;

private:
    MessageSink previous_;
};

// A display name no X server answers on at the moment of the call: no socket
// file /tmp/.X11-unix/X<n>, no lock file /tmp/.X<n>-lock and no abstract
// socket "@/tmp/.X11-unix/X<n>" (an X server on Linux listens on both
// sockets; a client tries the abstract one first). Numbers from 1000 up are
// rarely used, so the first free one is found at once.
QString UnreachableDisplay() {
    QFile sockets(QStringLiteral("/proc/net/unix"));
    const QString listening = sockets.open(QIODevice::ReadOnly) ? QString::fromLatin1(sockets.readAll()) : QString();
    for (int n = 1000; n < 100000; ++n) {
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        if (QFile::exists(socket) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) continue;
        if (listening.contains(QLatin1Char('@') + socket + QLatin1Char('\n'))) continue;
        return QStringLiteral(":%1").arg(n);
    }
    return QString();
}

class CommandLineTest : public FormTest {
protected:
    QString Resolve(const QString& argument) const {
        if (argument == QLatin1String("GOOD")) return QFile::decodeName(dir_.File("good.bmp").c_str());
        if (argument == QLatin1String("REFUSED")) return QFile::decodeName(dir_.File("deep.bmp").c_str());
        if (argument == QLatin1String("MISSING")) return QFile::decodeName(dir_.File("missing.bmp").c_str());
        return argument;
    }
    TempDir dir_;
};

TEST_F(CommandLineTest, EachCommandLineEndsOrOpensAsItShould) {
    BmpShape good;
    good.width = 37;
    good.height = 23;
    good.bitCount = 8;
    WriteFileBytes(dir_.File("good.bmp"), BuildBmp(good));
    BmpShape deep;
    deep.bitCount = 32;
    WriteFileBytes(dir_.File("deep.bmp"), BuildBmp(deep));

    const std::string usage = UsageText();
    const std::string version = std::string("dibview ") + DIBVIEW_VERSION + "\n";
    const CommandLineCase cases[] = {
        {"no argument", {}, true, kWindowRuns, "", "", " B=24 W=1600 H=1200 ", nullptr},
        {"a good file", {"GOOD"}, true, kWindowRuns, "", "", " B=8 W=37 H=23 ", nullptr},
        {"a missing file", {"MISSING"}, true, kWindowRuns, "", "", " B=24 W=1600 H=1200 ", nullptr},
        {"a refused file", {"REFUSED"}, true, kWindowRuns, "", "", " B=24 W=1600 H=1200 ", kTextBitCount},
        {"a file after --", {"--", "GOOD"}, true, kWindowRuns, "", "", " B=8 W=37 H=23 ", nullptr},
        {"--help", {"--help"}, true, 0, usage.c_str(), "", nullptr, nullptr},
        {"--help without a display", {"--help"}, false, 0, usage.c_str(), "", nullptr, nullptr},
        {"--version", {"--version"}, true, 0, version.c_str(), "", nullptr, nullptr},
        {"an unknown option", {"--bogus", "GOOD"}, true, 2, "", "unknown option '--bogus'", nullptr, nullptr},
        {"two files", {"GOOD", "GOOD"}, true, 2, "", "Usage: dibview", nullptr, nullptr},
        // Qt takes its own options, -platform among them, before the program
        // looks at the rest.
        {"Qt's own options", {"-platform", "offscreen", "-style", "Fusion", "--bogus"}, false, 2, "",
         "unknown option '--bogus'", nullptr, nullptr},
        {"no display", {"GOOD"}, false, 1, "", "xvfb-run", nullptr, nullptr},
        // Qt would abort; the program says it in the same one line.
        {"a display that cannot be reached", {"GOOD"}, false, 1, "", "cannot open the window on the display ':",
         nullptr, nullptr, true},
    };
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList arguments;
        for (const QString& argument : c.arguments) arguments << Resolve(argument);

        if (c.exitCode == kWindowRuns) {
            // A fresh window, then what main does once it is up.
            TearDown();
            SetUp();
            ASSERT_EQ(EarlyAction(0, nullptr), CommandLine::Action::Run);
            const CommandLine line = ParseArguments(arguments);
            ASSERT_EQ(line.action, CommandLine::Action::Run);
            CursorRecordingSink sink;
            if (!line.file.isEmpty()) Form().OpenFile(line.file);
            SettleEvents();
            EXPECT_TRUE(Form().Label2->text().contains(QLatin1String(c.status))) << Form().Label2->text().toStdString();
            EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor is gone";
            if (c.message != nullptr) {
                ASSERT_EQ(sink.messages.size(), 1u);
                EXPECT_EQ(sink.messages[0], c.message);
                EXPECT_EQ(sink.cursors[0], Qt::WaitCursor) << "the load runs under the busy cursor";
            } else {
                EXPECT_TRUE(sink.messages.empty());
            }
            continue;
        }

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(QLatin1String(name));
        if (c.display) environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QString display;
        if (c.unreachableDisplay) {
            display = UnreachableDisplay();  // just before the child starts
            ASSERT_FALSE(display.isEmpty()) << "every display number is taken";
            environment.insert(QStringLiteral("DISPLAY"), display);
        }
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral(DIBVIEW_PATH), arguments);
        ASSERT_TRUE(child.waitForFinished(30000)) << "the program did not end";
        const std::string out = child.readAllStandardOutput().toStdString();
        const std::string err = child.readAllStandardError().toStdString();
        if (c.unreachableDisplay) {
            const std::string named = "the display '" + display.toStdString() + "'";
            EXPECT_NE(err.find(named), std::string::npos) << err;
        }
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), c.exitCode);
        if (c.exitCode == 0) {
            EXPECT_EQ(out, c.out);
        } else {
            EXPECT_EQ(out, "");
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
        }
        if (c.exitCode == 2) {
            EXPECT_NE(err.find(usage), std::string::npos) << "the usage follows the problem";
        }
        if (c.exitCode == 1) {
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;
        }
    }
}

}  // namespace

// A fault ends the program with one line naming the signal, and still by
// that signal, so a start that ends without a window is never silent.
// A file named on the command line and read before the window was built is
// shown as the same file read by the window itself: the same picture, status
// line, title and message. A read made with another every_kind setting than
// the window's is not taken. Only a long file is read early.
TEST_F(CommandLineTest, AFileReadBeforeTheWindowIsShownAsIfTheWindowReadIt) {
    BmpShape good{.width = 37, .height = 23, .bitCount = 24};
    WriteFileBytes(dir_.File("good.bmp"), BuildBmp(good));
    BmpShape deep{.bitCount = 32};
    WriteFileBytes(dir_.File("deep.bmp"), BuildBmp(deep));
    struct Case {
        const char* name;
        const char* file;
        bool earlyEveryKind;
    };
    const Case cases[] = {
        {"a good file", "good.bmp", false},
        {"a refused file", "deep.bmp", false},
        {"a file read early as every kind, shown as the window reads it", "deep.bmp", true},
        {"a missing file", "missing.bmp", false},
    };
    // What the window shows after opening the file: the status line without
    // the paint count, the title and the store's messages.
    const auto shown = [this](const std::string& path, std::unique_ptr<EarlyRead> early) {
        TearDown();
        SetUp();
        Form().SetEarlyRead(std::move(early));
        CursorRecordingSink sink;
        const bool opened = Form().OpenFile(QFile::decodeName(path.c_str()), true);
        SettleEvents();
        QString status = Form().StatusLine();
        status.remove(QRegularExpression(QStringLiteral("^DP_CNT=\\d+ ")));
        return std::make_tuple(opened, status, Form().windowTitle(), sink.messages);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.File(c.file);
        const auto read = shown(path, nullptr);
        const auto taken = shown(path, std::make_unique<EarlyRead>(path, c.earlyEveryKind));
        EXPECT_EQ(std::get<0>(taken), std::get<0>(read));
        EXPECT_EQ(std::get<1>(taken).toStdString(), std::get<1>(read).toStdString());
        EXPECT_EQ(std::get<2>(taken).toStdString(), std::get<2>(read).toStdString());
        EXPECT_EQ(std::get<3>(taken), std::get<3>(read));
    }
    EXPECT_TRUE(std::get<1>(shown(dir_.File("good.bmp"), std::make_unique<EarlyRead>(dir_.File("good.bmp"), false)))
                    .contains(QStringLiteral(" B=24 W=37 H=23 ")));

    // Only a file of kLongLoadBytes and more is worth a thread (a sparse one
    // here: its rows read as zeros).
    EXPECT_EQ(StartEarlyRead(QFile::decodeName(dir_.File("good.bmp").c_str()), false), nullptr);
    EXPECT_EQ(StartEarlyRead(QFile::decodeName(dir_.File("missing.bmp").c_str()), false), nullptr);
    BmpShape large{.width = 4096, .height = 2731, .bitCount = 24, .truncateTo = 54};
    WriteFileBytes(dir_.File("large.bmp"), BuildBmp(large));
    std::filesystem::resize_file(dir_.File("large.bmp"), 54 + 4096ull * 3 * 2731);
    ASSERT_GE(std::filesystem::file_size(dir_.File("large.bmp")), static_cast<std::uintmax_t>(kLongLoadBytes));
    std::unique_ptr<EarlyRead> early = StartEarlyRead(QFile::decodeName(dir_.File("large.bmp").c_str()), false);
    ASSERT_NE(early, nullptr);
    DibImage store;
    const LoadResult result = early->TakeInto(store);
    EXPECT_TRUE(result.Loaded());
    EXPECT_FALSE(result.Truncated());
    EXPECT_EQ(store.GetWidth(), 4096);
    EXPECT_EQ(store.GetHeight(), 2731);
}

TEST(FaultReportDeathTest, AFaultSaysWhichSignalEndedTheProgram) {
    if (!FaultReportAvailable()) GTEST_SKIP() << "the sanitizer reports faults itself";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        int signal;
        const char* line;
    } cases[] = {
        {SIGSEGV, "dibview: stopped by signal 11 \\(Segmentation fault\\)\n"},
        {SIGBUS, "dibview: stopped by signal 7 \\(Bus error\\)\n"},
        {SIGABRT, "dibview: stopped by signal 6 \\(Aborted\\)\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                InstallFaultReport();
                std::raise(c.signal);
            },
            testing::KilledBySignal(c.signal), c.line)
            << c.signal;
    }
}
