#include "ProjectRoot.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "DibImage.h"
#include "SampleImages.h"

namespace fs = std::filesystem;

namespace {

constexpr bool kUserRoot = DIBVIEW_USER_ROOT;

std::string& CurrentRoot() {
    static std::string root = DIBVIEW_ROOT;
    return root;
}

bool IsAbsolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

std::string HomeFolder(const char* home) {
    if (IsAbsolute(home)) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && IsAbsolute(entry->pw_dir)) {
        return entry->pw_dir;
    }
    return "/nonexistent";
}

bool IsFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool MakeFolder(const fs::path& path) {
    std::error_code error;
    fs::create_directories(path, error);
    return IsFolder(path);
}

// Copies `source` to `target` unless `target` exists. The copy is written
// under a fresh temporary name in the same folder and linked into place,
// which fails instead of replacing a file that appeared meanwhile, so a
// half-written sample never carries the sample's name.
bool CopyIfMissing(const fs::path& source, const fs::path& target) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(target, error))) return true;
    if (!fs::is_regular_file(source, error)) return false;
    std::string hidden = ".";
    hidden += target.filename().string();
    hidden += ".XXXXXX";
    std::string temp = (target.parent_path() / hidden).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    ::close(fd);
    const bool copied = fs::copy_file(source, temp, fs::copy_options::overwrite_existing, error);
    const bool linked = copied && ::link(temp.c_str(), target.c_str()) == 0;
    fs::remove(temp, error);
    return linked || fs::exists(fs::symlink_status(target, error));
}

// The installed sample folder, found from where the running program lies.
std::string InstalledSampleFolder() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return (program.parent_path() / DIBVIEW_INSTALLED_SAMPLES).lexically_normal().string();
}

}  // namespace

const std::string& ProjectRoot() {
    return CurrentRoot();
}

void SetProjectRoot(std::string root) {
    CurrentRoot() = std::move(root);
}

std::string SampleFolder() {
    return JoinPath(ProjectRoot(), "image");
}

std::string InfoDumpPath() {
    return JoinPath(JoinPath(ProjectRoot(), "bin"), "info.sss");
}

std::string BuiltInProjectRoot() {
    return DIBVIEW_ROOT;
}

std::string UserProjectRoot(const char* xdgDataHome, const char* home) {
    const std::string data = IsAbsolute(xdgDataHome) ? std::string(xdgDataHome)
                                                     : JoinPath(HomeFolder(home), ".local/share");
    return JoinPath(data, "dibview");
}

bool PrepareUserRoot(const std::string& root, const std::string& installedSamples) {
    const fs::path base(root);
    const bool binMade = MakeFolder(base / "bin");
    const fs::path images = base / "image";
    if (!MakeFolder(images)) return false;
    if (installedSamples.empty()) return false;
    bool complete = binMade;
    for (std::size_t n = 0; n < kSampleImages.size(); ++n) {
        const std::string name = SampleFileName(n);
        complete = CopyIfMissing(fs::path(installedSamples) / name, images / name) && complete;
    }
    return complete;
}

std::string StartupProjectRoot() {
    if (!kUserRoot) return BuiltInProjectRoot();
    const std::string root = UserProjectRoot(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    PrepareUserRoot(root, InstalledSampleFolder());
    return root;
}
