// Running a plan: each file converted by streaming its rows, on worker
// threads that each hold their own blocks, with one report line per failed
// file and, on a terminal, a progress line for long batches.
#pragma once

#include "CommandLine.h"

// Converts every job of `plan`; returns the exit status (0 all written, 1
// anything failed).
int RunPlan(const Plan& plan);
