// dibconv's command line, parsed in-process: every usage error with its
// message and status, and the plan of conversions every accepted form makes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <tuple>
#include <string_view>
#include <vector>

#include "files/AtomicFile.h"
#include "CommandLine.h"
#include "TestSupport.h"

namespace {

// Replaces every IN in `text` with `folder`.
std::string InFolder(std::string text, const std::string& folder) {
    // The search resumes behind the text just inserted. A folder whose own path contains IN is
    // therefore not expanded again, and the loop still ends.
    for (std::size_t at = text.find("IN"); at != std::string::npos; at = text.find("IN", at + folder.size())) {
        text.replace(at, 2, folder);
    }
    // The text was taken by value, so the row's own strings keep their IN and can be expanded
    // afresh for another folder.
    return text;
}

}  // namespace

// Runs the parser on argument lists alone. Of the paths the rows name under the test's folder,
// only out/ is made, so the plans show that an input need not exist to be planned, while a folder
// given with -o must. The first part goes through the table; the second covers lists and single
// options, whose results the table has no column for.
TEST(CommandLine, UsageErrorsAndPlans) {
    TempDir dir;
    ::mkdir(dir.File("out").c_str(), 0755);
    // The usage text is taken from the parser itself, so the rows compare against the program's
    // current wording and need no change when an option is added. Only its beginning is checked
    // here.
    const std::string usage = ParseCommandLine({"--help"}).out;
    ASSERT_TRUE(usage.starts_with("usage: dibconv"));
    // A row describes either a refusal or help (status 0 or more, no plan) or a plan (status -1).
    // The last two members have defaults so that rows without a plan can leave them out.
    struct Case {
        const char* what;
        std::vector<std::string> args;  // IN = the test's folder, which holds out/
        int status;                     // of the parse; -1: a plan
        std::string err;                // standard error exactly; USAGE stands for the usage text
        std::vector<Job> files = {};    // the plan's jobs
        int jobs = 0;                   // the plan's workers; 0: not checked
    };
    // Rows for plans also pin how names are completed. A last part without .bmp gets it appended,
    // so photo.jpg becomes photo.jpg.bmp, and x.bmp/c becomes x.bmp/c.bmp because the folder's
    // ending does not count. For shard 1/3 over a to e, places 1 and 4 are kept, which are b and
    // e. Duplicate output names are looked for before the shard is picked: 0/2 over a, b, x/b
    // keeps places 0 and 2, yet b and x/b still clash.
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
        {"a dash is standard input, -- ends the options", {"-", "--", "--gray"}, -1, "", {{"-", "--gray.bmp"}}, 1},
        {"a dash as OUTPUT is standard output", {"IN/a", "-"}, -1, "", {{"IN/a.bmp", "-"}}},
        {"standard input to standard output", {"-", "-"}, -1, "", {{"-", "-"}}},
        {"a name that starts with a dash", {"./-", "-o1"}, 2, "dibconv: unknown option -o1\nUSAGE"},
        {"a path ending in a dash is a file", {"./-", "./-"}, -1, "", {{"./-.bmp", "./-.bmp"}}},
        {"standard input into a folder", {"-", "IN/out"}, 2,
         "dibconv: standard input (-) has no name to be written under in a folder\n"},
        {"standard input with -o", {"-o", "IN/out", "IN/a.bmp", "-"}, 2,
         "dibconv: standard input (-) has no name to be written under in a folder\n"},
        {"-0 without a list", {"-0", "-o", "IN/out", "a"}, 2, "dibconv: -0 goes with --files-from\nUSAGE"},
        {"a list without -o", {"--files-from", "l", "a"}, 2, "dibconv: --files-from needs -o FOLDER\nUSAGE"},
        {"a list and names", {"--files-from", "l", "-o", "IN/out", "a"}, 2,
         "dibconv: --files-from takes no names on the command line\nUSAGE"},
        {"a list into a missing folder", {"--files-from=l", "-o", "IN/nothere"}, 2,
         "dibconv: IN/nothere: no such folder\n"},
        {"a value after = on an option that takes none", {"--gray=1", "a", "b"}, 2,
         "dibconv: --gray takes no value\nUSAGE"},
        {"shard K not below N", {"--shard", "2/2", "a", "b"}, 2,
         "dibconv: --shard takes K/N, two numbers with 0 <= K < N\nUSAGE"},
        {"shard without N", {"--shard", "1", "a", "b"}, 2,
         "dibconv: --shard takes K/N, two numbers with 0 <= K < N\nUSAGE"},
        {"shard of none", {"--shard=0/0", "a", "b"}, 2,
         "dibconv: --shard takes K/N, two numbers with 0 <= K < N\nUSAGE"},
        {"shard negative", {"--shard=-1/2", "a", "b"}, 2,
         "dibconv: --shard takes K/N, two numbers with 0 <= K < N\nUSAGE"},
        {"shard with trailing text", {"--shard=1/2x", "a", "b"}, 2,
         "dibconv: --shard takes K/N, two numbers with 0 <= K < N\nUSAGE"},
        {"a shard takes every N-th input from K", {"--shard=1/3", "-o", "IN/out", "a", "b", "c", "d", "e"}, -1, "",
         {{"b.bmp", "IN/out/b.bmp"}, {"e.bmp", "IN/out/e.bmp"}}, 2},
        {"a shard checks every name for duplicates", {"--shard", "0/2", "-o", "IN/out", "a", "b", "x/b"}, 2,
         "dibconv: b and x/b would both be written to IN/out/b.bmp\n"},
        {"the one input of the two-name form is place 0", {"--shard", "1/2", "a", "b"}, -1, "", {}},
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
        // Owns the expanded arguments. The views given to the parser point into these strings, so
        // they have to outlive the call.
        std::vector<std::string> args;
        for (const std::string& arg : c.args) args.push_back(InFolder(arg, dir.Path()));
        const ParsedCommandLine parsed = ParseCommandLine(std::vector<std::string_view>(args.begin(), args.end()));
        // IN is expanded before USAGE is. The other way round, an IN within the usage text itself
        // would be replaced by the folder and the comparison would fail.
        std::string err = InFolder(c.err, dir.Path());
        // Replaces the first USAGE, which is enough as no row holds it twice.
        if (const std::size_t at = err.find("USAGE"); at != std::string::npos) err.replace(at, 5, usage);
        // Compared for plans too, whose rows expect an empty string: an accepted command line must
        // not print a warning.
        EXPECT_EQ(parsed.err, err);
        // Without a plan there is nothing further to compare, and the checks below would read an
        // empty optional. Usage goes to standard output for help alone; an error leaves that
        // output empty.
        if (c.status >= 0) {
            EXPECT_FALSE(parsed.plan.has_value());
            EXPECT_EQ(parsed.status, c.status);
            EXPECT_EQ(parsed.out, c.status == 0 ? usage : "");
            continue;
        }
        // Has to stop the test on failure, since the lines below read through the plan.
        ASSERT_TRUE(parsed.plan.has_value());
        // Gray is expected exactly when --gray is the first argument, so a new row that wants it
        // must put it there. The row with no arguments has already left the loop, which keeps
        // front() valid.
        EXPECT_EQ(parsed.plan->gray, c.args.front() == "--gray");
        // The sizes must agree before the loop indexes both lists side by side.
        ASSERT_EQ(parsed.plan->files.size(), c.files.size());
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            EXPECT_EQ(parsed.plan->files[i].input, InFolder(c.files[i].input, dir.Path()));
            EXPECT_EQ(parsed.plan->files[i].output, InFolder(c.files[i].output, dir.Path()));
        }
        // Rows that leave jobs at 0 skip the exact count but not the lower bound below. That bound
        // holds even for a plan with no files, such as shard 1/2 over one input.
        if (c.jobs > 0) {
            EXPECT_EQ(parsed.plan->jobs, c.jobs);
        }
        EXPECT_GE(parsed.plan->jobs, 1);
    }
    // A list is kept for the run to read.
    const std::string out = dir.File("out");
    // The second entry uses the other spellings: --null for the zero byte as separator, the list
    // joined by =, and -o placed first. There --null stands before the list option, so the
    // separator must not depend on their order. The views refer to out, which is why it is a named
    // string declared ahead of the loop.
    for (const auto& [args, path, separator] :
         {std::tuple{std::vector<std::string_view>{"--files-from", "names", "-o", out}, "names", '\n'},
          std::tuple{std::vector<std::string_view>{"-o", out, "--null", "--files-from=-"}, "-", '\0'}}) {
        const ParsedCommandLine parsed = ParseCommandLine(args);
        // Both the plan and its list are tested before use, and the parser's own message is shown
        // if either is lacking.
        ASSERT_TRUE(parsed.plan && parsed.plan->list) << parsed.err;
        EXPECT_EQ(parsed.plan->list->path, path);
        EXPECT_EQ(parsed.plan->list->separator, separator);
        EXPECT_EQ(parsed.plan->list->folder, out);
        // The names are not read while parsing, so there are no jobs yet.
        EXPECT_TRUE(parsed.plan->files.empty());
    }
    // The version macro is a string literal that the compiler joins with its neighbours, so the
    // expected text is one line ending in a newline.
    EXPECT_EQ(ParseCommandLine({"--version"}).out, "dibconv " DIBVIEW_VERSION "\n");
    EXPECT_TRUE(ParseCommandLine({"--allow-truncated", "a", "b"}).plan->allowTruncated);
    EXPECT_TRUE(ParseCommandLine({"--allow-large", "a", "b"}).plan->allowLarge);
}
