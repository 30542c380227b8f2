// Times a viewer from its start to its final picture on an X display, and
// takes its peak resident memory, without touching the viewer: it starts the
// program, then reads rows of the screen every few milliseconds and counts
// the pixels of the picture's colour (the test file is one colour) on rows
// of the screen, every other pixel, every 5 ms. The
// picture is final at the first sample whose count reaches the count the
// screen settles at; the window is painted at the first sample with any
// pixel not black (Xvfb -br gives a black root). The peak memory is the
// child's ru_maxrss, as /usr/bin/time -f %M gives it.
//
//   first_picture [-h PICTURE_HEIGHT] RRGGBB SECONDS PROGRAM [ARGUMENT]...
//
// Five rows, a sixth of the screen apart, meet any picture taller than a
// sixth of the screen wherever a viewer places it; a smaller picture may lie
// between them. -h gives the height of the smallest picture of a run: the
// rows are then at most a third of it apart, so at least two of them cross
// it. A comparison passes the same -h to every run, so that every viewer and
// every picture is timed under the same sampling cost.
//
// prints: final_ms=... painted_ms=... peak_kb=... pixels=...
// Build: c++ -O2 -std=c++20 first_picture.cpp -lX11 -o first_picture
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    int pictureHeight = 0;
    if (argc > 2 && std::strcmp(argv[1], "-h") == 0) {
        pictureHeight = std::atoi(argv[2]);
        argc -= 2;
        argv += 2;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: first_picture [-h PICTURE_HEIGHT] RRGGBB SECONDS PROGRAM [ARGUMENT]...\n");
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
    std::vector<int> rows;
    int step = height / 6;
    if (pictureHeight > 0) step = std::max(1, std::min(step, pictureHeight / 3));
    for (int y = step; y < height; y += step) rows.push_back(y);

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
        for (const int y : rows) {
            XImage* row = XGetImage(display, root, 0, y, static_cast<unsigned>(width), 1, AllPlanes, ZPixmap);
            if (row == nullptr) continue;
            const bool direct = row->bits_per_pixel == 32 && row->byte_order == LSBFirst;
            for (int x = 0; x < width; x += 2) {
                unsigned long pixel = 0;
                if (direct) {
                    std::uint32_t word;
                    std::memcpy(&word, row->data + 4 * x, sizeof word);
                    pixel = word;
                } else {
                    pixel = XGetPixel(row, x, 0);
                }
                pixel &= 0xFFFFFF;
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
