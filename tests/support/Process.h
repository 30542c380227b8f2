// Running a test case in a forked child, and the process's memory figures
// from /proc/self. A child has memory, limits and signals of its own, so a
// case can limit or measure them without touching the test program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

// Whether this code is built with AddressSanitizer, which reserves terabytes
// of address space, keeps freed memory in quarantine and writes shadow memory
// for every allocation: address-space limits and bounds on resident memory
// do not hold under it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// How a child ended and what it reported.
struct ChildOutcome {
    int waitStatus = 0;
    std::string report;  // empty when every check in the child held

    bool Passed() const;
    std::string Describe() const;
};

// Runs `body` in a forked child, which is killed by an alarm after
// `alarmSeconds`. The body returns an empty text when its checks held,
// otherwise what went wrong; an exception it throws is reported too. The
// child leaves with _exit, so nothing the parent owns (temporary folders, the
// test framework) is torn down twice.
ChildOutcome RunInChild(const std::function<std::string()>& body, unsigned alarmSeconds = 60);

// A field of /proc/self/status ("VmRSS", "VmHWM", "VmSize", "VmPeak") in kB,
// or -1.
long ProcStatusKb(const std::string& field);

// Restarts the peak of resident memory (VmHWM) at the present resident size.
// False where the kernel refuses it; the peak is then that of the process.
bool ResetPeakResident();

// How many bytes of the pages that `bytes` lies on are mapped in memory
// (mincore), or -1. A page counts once anything was read from it or written
// to it: a read of a never-written page maps it too, to fresh memory or to
// the kernel's shared zero page alike, so the count shows what a pass over a
// buffer read on every kernel, not only on those where such a read costs
// memory.
long long MappedBytes(std::span<const std::uint8_t> bytes);
