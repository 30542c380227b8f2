#include "FaultReport.h"

#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <initializer_list>

namespace {

// Appends `text` to the line being built; only async-signal-safe work here.
void Append(char* line, std::size_t& used, std::size_t size, const char* text) {
    for (; *text != '\0' && used + 1 < size; ++text) line[used++] = *text;
}

void ReportFault(int signal) {
    char line[128];
    std::size_t used = 0;
    // The fault signals are all below 32.
    const char number[3] = {static_cast<char>('0' + signal / 10), static_cast<char>('0' + signal % 10), '\0'};
    Append(line, used, sizeof line, "dibview: stopped by signal ");
    Append(line, used, sizeof line, signal < 10 ? number + 1 : number);
    // sigabbrev_np and strsignal are not safe here; the few names are fixed.
    const char* name = signal == SIGSEGV   ? " (Segmentation fault)"
                       : signal == SIGBUS  ? " (Bus error)"
                       : signal == SIGILL  ? " (Illegal instruction)"
                       : signal == SIGFPE  ? " (Floating point exception)"
                       : signal == SIGABRT ? " (Aborted)"
                                           : "";
    Append(line, used, sizeof line, name);
    line[used++] = '\n';
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, used);
    // SA_RESETHAND has put the default action back: the signal ends the
    // program as it would have.
    ::raise(signal);
}

}  // namespace

bool FaultReportAvailable() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return true;
#endif
}

void InstallFaultReport() {
    if (!FaultReportAvailable()) return;
    struct sigaction action {};
    action.sa_handler = ReportFault;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::sigaction(signal, &action, nullptr);
}
