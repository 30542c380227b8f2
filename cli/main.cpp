// dibconv: converts BMP files by streaming their rows from input to output,
// optionally as their 8-bit grey images. One file goes to a named output;
// many files go into a folder, converted by worker threads.
#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include "Batch.h"
#include "CommandLine.h"

int main(int argc, char** argv) {
    // An output that is a pipe whose reader has gone fails its save with
    // EPIPE, and a write past the file-size limit (ulimit -f) with EFBIG,
    // reported like any other failed write, instead of ending the run: the
    // save then leaves the target as it was.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const ParsedCommandLine parsed = ParseCommandLine(args);
    std::fputs(parsed.out.c_str(), stdout);
    std::fputs(parsed.err.c_str(), stderr);
    return parsed.plan ? RunPlan(*parsed.plan) : parsed.status;
}
