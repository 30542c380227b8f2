// dibconv: reads a BMP file and writes it again through the image store,
// optionally as its 8-bit grey image.
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "DibImage.h"
#include "Message.h"

namespace {

constexpr const char* kUsage =
    "usage: dibconv [--gray] INPUT OUTPUT\n"
    "Reads the 8- or 24-bit BMP file INPUT and writes it to OUTPUT as an\n"
    "uncompressed BMP file. A name without \".bmp\" gets \".bmp\" appended.\n"
    "  --gray   write a 24-bit image as its 8-bit grey image\n"
    "  --help   show this text\n"
    "Exit status: 0 written, 1 reading or writing failed, 2 usage error.\n";

int Usage(int status) {
    std::fputs(kUsage, status == 0 ? stdout : stderr);
    return status;
}

int Convert(const std::string& input, const std::string& output, bool gray) {
    auto image = std::make_unique<DibImage>();
    if (image->LoadBmp(input) == 0) {
        std::fprintf(stderr, "dibconv: cannot read %s\n", CompleteBmpName(input).c_str());
        return 1;
    }
    const int written = gray ? image->SaveGrayBmp(output) : image->SaveBmp(output);
    if (written == 0) {
        std::fprintf(stderr, "dibconv: cannot write %s\n", CompleteBmpName(output).c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool gray = false;
    std::string files[2];
    int fileCount = 0;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!optionsDone && std::strcmp(arg, "--help") == 0) return Usage(0);
        if (!optionsDone && std::strcmp(arg, "--gray") == 0) {
            gray = true;
        } else if (!optionsDone && std::strcmp(arg, "--") == 0) {
            optionsDone = true;
        } else if (!optionsDone && arg[0] == '-' && arg[1] != '\0') {
            std::fprintf(stderr, "dibconv: unknown option %s\n", arg);
            return Usage(2);
        } else if (fileCount < 2) {
            files[fileCount++] = arg;
        } else {
            return Usage(2);
        }
    }
    if (fileCount != 2) return Usage(2);

    SetMessageSink([](const std::string& text) { std::fprintf(stderr, "dibconv: %s\n", text.c_str()); });
    try {
        return Convert(files[0], files[1], gray);
    } catch (const std::bad_alloc&) {
        std::fputs("dibconv: not enough memory for this image\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dibconv: %s\n", e.what());
    }
    return 1;
}
