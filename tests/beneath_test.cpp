// Opening beneath a held folder: nothing is reached through a link, on the
// way or as the last part, and nothing outside the folder, with openat2 and
// with the part-by-part way used where the kernel lacks it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "files/Beneath.h"
#include "TestSupport.h"

namespace {

TEST(OpenBeneath, FollowsNoLinkAndLeavesNotTheFolder) {
    TempDir dir;
    const std::string root = dir.File("root");
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((root + "/bin").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.File("elsewhere").c_str(), 0700), 0);
    WriteFileBytes(root + "/bin/info.sss", {'d'});
    WriteFileBytes(dir.File("thesis.txt"), {'t'});
    ASSERT_EQ(::symlink(dir.File("thesis.txt").c_str(), (root + "/bin/link.sss").c_str()), 0);
    ASSERT_EQ(::symlink("info.sss", (root + "/bin/relative.sss").c_str()), 0);
    ASSERT_EQ(::symlink(dir.File("elsewhere").c_str(), (root + "/out").c_str()), 0);
    WriteFileBytes(dir.File("elsewhere/info.sss"), {'e'});
    const UniqueFd held(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held);

    struct Case {
        const char* path;
        int flags;
        int error;  // 0: opens
    };
    const Case cases[] = {
        {"bin/info.sss", O_RDONLY, 0},
        {"bin//./info.sss", O_RDONLY, 0},
        {"bin", O_PATH | O_DIRECTORY, 0},
        {"bin/link.sss", O_RDONLY, ELOOP},                 // a link as the last part
        {"bin/link.sss", O_PATH, ELOOP},                   // not even as a path
        {"bin/link.sss", O_WRONLY | O_TRUNC, ELOOP},       // nor for writing
        {"bin/relative.sss", O_RDONLY, ELOOP},             // a link that stays inside
        {"out/info.sss", O_RDONLY, ELOOP},                 // a link on the way
        {"out", O_PATH | O_DIRECTORY, ELOOP},
        {"../thesis.txt", O_RDONLY, EXDEV},
        {"bin/../../thesis.txt", O_RDONLY, EXDEV},
        {"/etc/hostname", O_RDONLY, EXDEV},
        {"bin/missing", O_RDONLY, ENOENT},
    };
    const struct {
        const char* name;
        UniqueFd (*open)(int, const std::string&, int, mode_t);
    } openers[] = {
        {"openat2", &OpenBeneath},
        {"part by part", [](int folder, const std::string& path, int flags, mode_t mode) {
             if (!path.empty() && path.front() == '/') {
                 errno = EXDEV;
                 return UniqueFd();
             }
             return beneath_detail::OpenPartByPart(folder, path, flags, mode);
         }},
    };
    for (const auto& opener : openers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(opener.name) + ": " + c.path + " flags " + std::to_string(c.flags));
            errno = 0;
            const UniqueFd fd = opener.open(held.Get(), c.path, c.flags, 0);
            if (c.error == 0) {
                EXPECT_TRUE(fd) << std::strerror(errno);
            } else {
                EXPECT_FALSE(fd);
                EXPECT_EQ(errno, c.error) << std::strerror(errno);
            }
        }
    }
    EXPECT_EQ(ReadFileBytes(dir.File("thesis.txt")), Bytes{'t'}) << "written through a link";
}

}  // namespace
