#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>
#include <vector>

bool ChildOutcome::Passed() const {
    return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0 && report.empty();
}

std::string ChildOutcome::Describe() const {
    if (WIFSIGNALED(waitStatus)) {
        return "child killed by signal " + std::to_string(WTERMSIG(waitStatus)) +
               (WTERMSIG(waitStatus) == SIGALRM ? " (it hung)" : "") + "; " + report;
    }
    return "child exit status " + std::to_string(WEXITSTATUS(waitStatus)) + "; " + report;
}

ChildOutcome RunInChild(const std::function<std::string()>& body, unsigned alarmSeconds) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {-1, "pipe failed"};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {-1, "fork failed"};
    }
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(alarmSeconds);
        std::string report;
        try {
            report = body();
        } catch (const std::exception& e) {
            report = std::string("exception: ") + e.what();
        } catch (...) {
            report = "unknown exception";
        }
        const char* p = report.data();
        std::size_t left = report.size();
        while (left > 0) {
            const ssize_t put = ::write(fds[1], p, left);
            if (put <= 0) break;
            p += put;
            left -= static_cast<std::size_t>(put);
        }
        ::_exit(report.empty() ? 0 : 1);
    }
    ::close(fds[1]);
    ChildOutcome outcome;
    char chunk[512];
    for (ssize_t got; (got = ::read(fds[0], chunk, sizeof chunk)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        outcome.report.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    while (::waitpid(pid, &outcome.waitStatus, 0) < 0 && errno == EINTR) {
    }
    return outcome;
}

long ProcStatusKb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = field + ":";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    }
    return -1;
}

bool ResetPeakResident() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

long long MappedBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return 0;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data()) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(bytes.data() + bytes.size());
    std::vector<unsigned char> mapped((end - begin + page - 1) / page);
    if (::mincore(reinterpret_cast<void*>(begin), end - begin, mapped.data()) != 0) return -1;
    long long count = 0;
    for (const unsigned char m : mapped) count += m & 1;
    return count * static_cast<long long>(page);
}
