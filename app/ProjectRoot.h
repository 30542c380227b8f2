// The project root: the folder that holds bin/ (the header dump info.sss)
// and image/ (the sample images the Random command reads). The application
// settles it once at start and holds it open for the program's life: the
// header dump, Random's reads and the sample copies all work relative to
// that open folder, so that renaming or swapping anything on its path after
// the start changes nothing. The image core itself knows no folder.
//
// A program run from its build folder uses the root fixed when it was built
// (the build folder). A program built for installing (DIBVIEW_USER_ROOT)
// cannot write where it is installed, so it uses a root of each user's own,
// made at start and stocked with the installed sample images.
#pragma once

#include <string>

#include "files/UniqueFd.h"

// A root and the folder it names, held open (O_PATH); no folder when it
// could not be opened or is not to be used.
struct HeldRoot {
    std::string path;
    UniqueFd folder;
};

// The root the window uses; the build-time root until SetProjectRoot.
const std::string& ProjectRoot();
// The held root folder (a descriptor the root keeps until it is set
// again), or -1 when there is none.
int ProjectRootFolder();
// Uses `root`, opened by its name (links followed, nothing checked: the
// built-in root, or one a test made).
void SetProjectRoot(std::string root);
// Uses `root`, already held.
void SetProjectRoot(HeldRoot root);

// The names under the root: the sample folder and the header dump.
inline constexpr char kSampleFolderName[] = "image";
inline constexpr char kInfoDumpName[] = "bin/info.sss";
// <root>/image and <root>/bin/info.sss as paths, for what the window shows.
std::string SampleFolder();
std::string InfoDumpPath();

// The root fixed when the program was built.
std::string BuiltInProjectRoot();

// The per-user root: <xdgDataHome>/dibview, or <home>/.local/share/dibview
// when xdgDataHome is null, empty or not an absolute path. A home that is
// null, empty or not absolute is taken from the password database, and is
// "/nonexistent" when that has none either.
std::string UserProjectRoot(const char* xdgDataHome, const char* home);

// What preparing a per-user root gave.
struct PreparedRoot {
    UniqueFd folder;      // the root, held, when it is safe to use
    std::string unsafe;   // why not, when it is not: "FOLDER: what and why"
    bool complete = false;  // bin/ and image/ there, every sample present
};

// Makes `root` with its bin/ and image/ folders where they are missing, and
// copies into image/ each sample image of `installedSamples` that image/
// lacks. A file already in image/ is never replaced, whatever it holds. The
// folders it makes are the user's alone (0700, no access list inherited
// from a folder above). The root is checked before anything is made or
// written inside it, and then held: it, its bin/ and its image/ must be the
// user's own (owned by the user, writable by no one else, by mode bits or
// access list, the user's group included: an account whose primary group
// is the user's is another user; reached through no link another user
// planted in a shared folder, bin/ and image/ through no link at all), every
// entry of the three must belong to the user (what another user put there
// while a folder let them write stays when that access goes), and every
// folder above it must belong to the user or to the superuser and, where
// others may write in it, be sticky (a group write there only for a group
// that is the user's alone). Another user could otherwise swap the samples
// or the dump. Everything under the held root is then opened beneath it,
// following no link (OpenBeneath). The program goes on either way: what
// could not be made is only missing, as for any root.
PreparedRoot PrepareUserRootHeld(const std::string& root, const std::string& installedSamples);
// As PrepareUserRootHeld; true when the root is safe and complete.
bool PrepareUserRoot(const std::string& root, const std::string& installedSamples);

// A root that holds nothing: Random finds no file, SaveInfo writes nothing.
std::string NoProjectRoot();

// Prepares `root` and returns it held, or, when it is unsafe, says so on
// standard error (one line naming the folder and why) and returns
// NoProjectRoot() with no folder.
HeldRoot SettleUserRoot(const std::string& root, const std::string& installedSamples);

// The root a starting program uses: the built-in root, or for a program
// built for installing the per-user root of the environment, prepared from
// the sample images installed beside the program.
HeldRoot StartupProjectRoot();
