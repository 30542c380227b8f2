// Times a viewer from its start to its final picture on an X display, and
// takes its peak resident memory, without touching the viewer: it starts the
// program, then reads rows of the screen every few milliseconds and counts
// the pixels of the picture's colour (the test file is one colour) on five
// rows of the screen, every other pixel, every 5 ms. The
// picture is final at the first sample whose count reaches the count the
// screen settles at; the window is painted at the first sample with any
// pixel not black (Xvfb -br gives a black root). The peak memory is the
// child's ru_maxrss, as /usr/bin/time -f %M gives it.
//
//   first_picture RRGGBB SECONDS PROGRAM [ARGUMENT]...
//
// prints: final_ms=... painted_ms=... peak_kb=... pixels=...
// Build: c++ -O2 -std=c++20 first_picture.cpp -lX11 -o first_picture
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

struct Sample {
    double ms;
    long colored;
    long lit;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: first_picture RRGGBB SECONDS PROGRAM [ARGUMENT]...\n");
        return 2;
    }
    const unsigned long color = std::strtoul(argv[1], nullptr, 16);
    const double seconds = std::atof(argv[2]);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "first_picture: no display\n");
        return 2;
    }
    const Window root = DefaultRootWindow(display);
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int height = DisplayHeight(display, DefaultScreen(display));

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    std::vector<Sample> samples;
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
        long colored = 0, lit = 0;
        for (int k = 1; k < 6; ++k) {
            XImage* row = XGetImage(display, root, 0, height * k / 6, static_cast<unsigned>(width), 1, AllPlanes,
                                    ZPixmap);
            if (row == nullptr) continue;
            for (int x = 0; x < width; x += 2) {
                const unsigned long pixel = XGetPixel(row, x, 0) & 0xFFFFFF;
                colored += pixel == color;
                lit += pixel != 0;
            }
            XDestroyImage(row);
        }
        samples.push_back({std::chrono::duration<double, std::milli>(Clock::now() - start).count(), colored, lit});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(child, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);

    const long final = samples.empty() ? 0 : samples.back().colored;
    double finalMs = -1, paintedMs = -1;
    for (const Sample& s : samples) {
        if (paintedMs < 0 && s.lit > 0) paintedMs = s.ms;
        if (finalMs < 0 && final > 0 && s.colored >= final) finalMs = s.ms;
    }
    std::printf("final_ms=%.0f painted_ms=%.0f peak_kb=%ld pixels=%ld\n", finalMs, paintedMs, usage.ru_maxrss, final);
    XCloseDisplay(display);
    return final > 0 ? 0 : 1;
}
