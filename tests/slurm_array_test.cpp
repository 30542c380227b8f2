// The README's Slurm job-array recipe under a real single-node Slurm
// (scripts/slurm-array.sh starts munged, slurmctld and slurmd in a folder of
// their own and stops them after): 3 array tasks convert 60 files to PNG,
// each file exactly once.
#include <gtest/gtest.h>

#include <string>

#include "Process.h"

TEST(SlurmArray, ThreeTasksConvertEveryFileOnce) {
    RunOptions options;
    options.alarmSeconds = 110;
    const RunResult run =
        RunProgram({std::string(TEST_SOURCE_DIR) + "/../scripts/slurm-array.sh", DIBCONV_PATH}, options);
    if (run.ExitStatus() == 77) GTEST_SKIP() << run.err;
    EXPECT_EQ(run.ExitStatus(), 0) << run.out << run.err;
}
