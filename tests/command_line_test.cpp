// dibconv's command line, parsed in-process: every usage error with its
// message and status, and the plan of conversions every accepted form makes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "CommandLine.h"
#include "TestSupport.h"

namespace {

// Replaces every IN in `text` with `folder`.
std::string InFolder(std::string text, const std::string& folder) {
    for (std::size_t at = text.find("IN"); at != std::string::npos; at = text.find("IN", at + folder.size())) {
        text.replace(at, 2, folder);
    }
    return text;
}

}  // namespace

TEST(CommandLine, UsageErrorsAndPlans) {
    TempDir dir;
    ::mkdir(dir.File("out").c_str(), 0755);
    const std::string usage = ParseCommandLine({"--help"}).out;
    ASSERT_TRUE(usage.starts_with("usage: dibconv"));
    struct Case {
        const char* what;
        std::vector<std::string> args;  // IN = the test's folder, which holds out/
        int status;                     // of the parse; -1: a plan
        std::string err;                // standard error exactly; USAGE stands for the usage text
        std::vector<Job> files = {};    // the plan's jobs
        int jobs = 0;                   // the plan's workers; 0: not checked
    };
    const Case cases[] = {
        {"help", {"--help"}, 0, ""},
        {"nothing", {}, 2, "USAGE"},
        {"one name", {"IN/a.bmp"}, 2, "USAGE"},
        {"three names", {"IN/a.bmp", "IN/o1.bmp", "extra"}, 2, "USAGE"},
        {"unknown option", {"--frobnicate", "a", "b"}, 2, "dibconv: unknown option --frobnicate\nUSAGE"},
        {"unknown option shown escaped", {"--\x1b[31m"}, 2, "dibconv: unknown option --\\x1b[31m\nUSAGE"},
        {"-o without a value", {"a.bmp", "-o"}, 2, "dibconv: -o needs a value\nUSAGE"},
        {"--jobs without a value", {"--jobs"}, 2, "dibconv: --jobs needs a value\nUSAGE"},
        {"jobs not a number", {"--jobs", "x", "-o", "IN/out", "a"}, 2, "dibconv: --jobs takes a number from 1 to 1024\nUSAGE"},
        {"jobs zero", {"--jobs", "0", "-o", "IN/out", "a"}, 2, "dibconv: --jobs takes a number from 1 to 1024\nUSAGE"},
        {"jobs too many", {"--jobs", "1025", "-o", "IN/out", "a"}, 2, "dibconv: --jobs takes a number from 1 to 1024\nUSAGE"},
        {"no inputs", {"-o", "IN/out"}, 2, "USAGE"},
        {"missing folder", {"-o", "IN/nothere", "IN/a.bmp"}, 2, "dibconv: IN/nothere: no such folder\n"},
        {"two inputs, one output name", {"-o", "IN/out", "IN/a.bmp", "IN/b.bmp", "IN/other/a.bmp"}, 2,
         "dibconv: IN/a.bmp and IN/other/a.bmp would both be written to IN/out/a.bmp\n"},
        {"names equal once completed", {"-o", "IN/out", "IN/c", "IN/c.bmp"}, 2,
         "dibconv: IN/c and IN/c.bmp would both be written to IN/out/c.bmp\n"},
        {"one file, names completed once", {"--gray", "photo.jpg", "out"}, -1, "", {{"photo.jpg.bmp", "out.bmp"}}, 1},
        {"a dash is a file, -- ends the options", {"-", "--", "--gray"}, -1, "", {{"-.bmp", "--gray.bmp"}}, 1},
        {"output folder as OUTPUT", {"IN/a.bmp", "IN/out"}, -1, "", {{"IN/a.bmp", "IN/out/a.bmp"}}},
        {"output folder with a slash", {"IN/c", "IN/out/"}, -1, "", {{"IN/c.bmp", "IN/out/c.bmp"}}},
        {"a slash but no folder", {"IN/a.bmp", "IN/out/sub/"}, -1, "", {{"IN/a.bmp", "IN/out/sub/a.bmp"}}},
        {"folder form", {"--jobs", "3", "-o", "IN/out", "IN/a.bmp", "b", "x.bmp/c"}, -1, "",
         {{"IN/a.bmp", "IN/out/a.bmp"}, {"b.bmp", "IN/out/b.bmp"}, {"x.bmp/c", "IN/out/c.bmp"}}, 3},
        {"no more workers than files", {"--jobs", "8", "-o", "IN/out", "a", "b"}, -1, "",
         {{"a.bmp", "IN/out/a.bmp"}, {"b.bmp", "IN/out/b.bmp"}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args;
        for (const std::string& arg : c.args) args.push_back(InFolder(arg, dir.Path()));
        const ParsedCommandLine parsed = ParseCommandLine(std::vector<std::string_view>(args.begin(), args.end()));
        std::string err = InFolder(c.err, dir.Path());
        if (const std::size_t at = err.find("USAGE"); at != std::string::npos) err.replace(at, 5, usage);
        EXPECT_EQ(parsed.err, err);
        if (c.status >= 0) {
            EXPECT_FALSE(parsed.plan.has_value());
            EXPECT_EQ(parsed.status, c.status);
            EXPECT_EQ(parsed.out, c.status == 0 ? usage : "");
            continue;
        }
        ASSERT_TRUE(parsed.plan.has_value());
        EXPECT_EQ(parsed.plan->gray, c.args.front() == "--gray");
        ASSERT_EQ(parsed.plan->files.size(), c.files.size());
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            EXPECT_EQ(parsed.plan->files[i].input, InFolder(c.files[i].input, dir.Path()));
            EXPECT_EQ(parsed.plan->files[i].output, InFolder(c.files[i].output, dir.Path()));
        }
        if (c.jobs > 0) {
            EXPECT_EQ(parsed.plan->jobs, c.jobs);
        }
        EXPECT_GE(parsed.plan->jobs, 1);
    }
    EXPECT_EQ(ParseCommandLine({"--version"}).out, "dibconv " DIBVIEW_VERSION "\n");
    EXPECT_TRUE(ParseCommandLine({"--allow-truncated", "a", "b"}).plan->allowTruncated);
    EXPECT_TRUE(ParseCommandLine({"--allow-large", "a", "b"}).plan->allowLarge);
}
