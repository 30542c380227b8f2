// A program fault (a bad memory access, an abort) ends the window with one
// line on standard error, "dibview: stopped by signal 11 (Segmentation
// fault)", instead of silently: a start that ends without a window always
// says why, even from a crash.
#pragma once

// Installs the report for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT. The
// handler writes its line and then lets the signal take its usual course (a
// core dump where enabled), so the exit status still names the signal.
// Does nothing where FaultReportAvailable() is false.
void InstallFaultReport();

// False in a build with AddressSanitizer, whose own report of a fault says
// more than this line would.
bool FaultReportAvailable();
