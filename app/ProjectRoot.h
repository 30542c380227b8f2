// The project root: the folder that holds bin/ (the header dump info.sss)
// and image/ (the sample images the Random command reads). The application
// settles it once at start and hands the paths under it to the image store
// and the commands; the image core itself knows no folder.
//
// A program run from its build folder uses the root fixed when it was built
// (the build folder). A program built for installing (DIBVIEW_USER_ROOT)
// cannot write where it is installed, so it uses a root of each user's own,
// made at start and stocked with the installed sample images.
#pragma once

#include <functional>
#include <string>

// The root the window uses; the build-time root until SetProjectRoot.
const std::string& ProjectRoot();
void SetProjectRoot(std::string root);
// <root>/image: the sample folder.
std::string SampleFolder();
// <root>/bin/info.sss: the header dump.
std::string InfoDumpPath();

// The root fixed when the program was built.
std::string BuiltInProjectRoot();

// The per-user root: <xdgDataHome>/dibview, or <home>/.local/share/dibview
// when xdgDataHome is null, empty or not an absolute path. A home that is
// null, empty or not absolute is taken from the password database, and is
// "/nonexistent" when that has none either.
std::string UserProjectRoot(const char* xdgDataHome, const char* home);

// Makes a temporary name for copying a sample called `name`; each call
// gives a fresh one. Tests replace it to know the name in advance.
using TemporaryNameMaker = std::function<std::string(const std::string& name)>;

// Makes `root` with its bin/ and image/ folders where they are missing, and
// copies into image/ each sample image of `installedSamples` that image/
// lacks. A file already in image/ is never replaced, whatever it holds.
// Nothing is made or written in a root, bin/ or image/ that is not the
// user's own (see IsUserRootUnsafe). Returns true when the root is complete:
// both folders there and every sample either copied or already present. The
// program goes on either way: what could not be made is only missing, as
// for any root.
bool PrepareUserRoot(const std::string& root, const std::string& installedSamples,
                     const TemporaryNameMaker& makeTemporaryName = {});

// Whether `root`, its bin/ or its image/ is there but not the user's own:
// owned by someone else, writable by others (group write only for the
// user's private group), or reached through a link another user planted in
// a shared folder. Another user could then swap the samples or the dump.
bool IsUserRootUnsafe(const std::string& root);

// A root that holds nothing: Random finds no file, SaveInfo writes nothing.
std::string NoProjectRoot();

// Prepares `root` and returns it, or, when it is unsafe, says so on standard
// error and returns NoProjectRoot().
std::string SettleUserRoot(const std::string& root, const std::string& installedSamples);

// The root a starting program uses: the built-in root, or for a program
// built for installing the per-user root of the environment, prepared from
// the sample images installed beside the program.
std::string StartupProjectRoot();
