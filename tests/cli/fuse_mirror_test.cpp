// crc on a FUSE server of the tests' own (fuse_mirror.c) that behaves as servers in the field do:
// one that keeps a file's cached pages across opens, one that leaves the link count at 0, and
// another writer whose bytes land after crc's last look at the file and before its trailer.
// Mounting needs root and /dev/fuse; elsewhere each test says why it skips.
#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ci_fixture.h"
#include "crc_folder.h"
#include "crc_reference.h"
#include "descriptor.h"
#include "expected_output.h"
#include "run_crc.h"

namespace {

using expected::abc;
using expected::abc_protected;
using expected::added;
using expected::checked;
using expected::length_error;
using expected::restore_error;

// "Xbc": abc with its first byte rewritten by the other writer.
const std::string patched = "Xbc";

// The result line and trailer for `content`, from the bit-at-a-time reference.
std::uint16_t reference_of(const std::string& content)
{
    return reference_crc16(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
}

std::string hex4(std::uint16_t value)
{
    char text[5];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
    return text;
}

std::string trailer_of(const std::string& content)
{
    const std::uint16_t crc = reference_of(content);
    return {static_cast<char>(crc >> 8), static_cast<char>(crc & 0xFF)};
}

// Rewrites the first byte of the file at `path` in place, as `dd conv=notrunc` does.
void patch_first_byte(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::pwrite(fd, "X", 1, 0), 1) << path;
    ::close(fd);
}

// A folder mirrored by fuse_mirror with `options` on a mount point beside it.
class OnFuseMirror : public CrcFolder {
protected:
    void mount(const std::vector<std::string>& options)
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "mounting a FUSE file system needs root";
        }
        if (*FUSE_MIRROR == '\0') {
            SKIP_UNLESS_IN_CI("no FUSE test server: it is built in host builds where libfuse3-dev "
                              "is installed (scripts/setup --ci installs it)");
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            SKIP_UNLESS_IN_CI("/dev/fuse is not there (the fuse3 package and the kernel's fuse "
                              "module provide it)");
        }
        below = folder + "/below";
        mounted = folder + "/mounted";
        ASSERT_EQ(::mkdir(below.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(mounted.c_str(), 0755), 0);
        std::vector<std::string> args = options;
        args.push_back(below);
        args.push_back(mounted);
        const run_result started = run_program({FUSE_MIRROR}, args);
        ASSERT_EQ(started.status, 0) << started.err;
        is_mounted = true;
    }
    void TearDown() override
    {
        if (is_mounted) {
            // FUSE's own unmount, so that the server ends with it.
            EXPECT_EQ(run_program({"fusermount3"}, {"-u", mounted}).status, 0);
        }
        CrcFolder::TearDown();
    }

    std::string below;
    std::string mounted;
    bool is_mounted = false;
};

// A server that keeps cached pages across opens and takes no hint from a changed modification
// time: the file is read once through the mount, then rewritten in place below it, before crc
// starts. What crc sums must be the file's bytes, not the cache's.
TEST_F(OnFuseMirror, AKeptCacheIsNotSummed)
{
    mount({"--keep-cache"});
    if (IsSkipped()) {
        return;
    }
    struct kept_case {
        const char* option;
        std::string before; // the file as read through the mount, then patched below
        std::string expected_out;
        int expected_status;
        std::string expected_after;
    };
    const std::string patched_protected = patched + trailer_of(abc);
    const kept_case cases[] = {
        {"-a", abc, "crc=" + hex4(reference_of(patched)) + "\r\n", 0,
         patched + trailer_of(patched)},
        {"-c", abc_protected,
         "crc=" + hex4(reference_of(patched)) + ",crc_file=" + hex4(reference_of(abc)) + "\r\n",
         250, patched_protected},
    };
    for (const kept_case& c : cases) {
        const std::string name = std::string("image") + c.option + ".bin";
        write_file(below + "/" + name, c.before);
        EXPECT_EQ(read_file(mounted + "/" + name), c.before) << c.option;
        patch_first_byte(below + "/" + name);
        // The fault is there: a reader through the mount still gets the old bytes.
        ASSERT_EQ(read_file(mounted + "/" + name), c.before)
            << "the server dropped its cache; the test shows nothing";

        const run_result result = run_crc({c.option, mounted + "/" + name});
        EXPECT_EQ(result.out, c.expected_out) << c.option;
        EXPECT_EQ(result.status, c.expected_status) << c.option;
        EXPECT_EQ(read_file(below + "/" + name), c.expected_after) << c.option;
    }
}

// A server whose every status says 0 links: the file still has the name crc was given, and is
// protected and checked as any other. A file that no name leads to any more, reached through
// /proc, is still refused.
TEST_F(OnFuseMirror, ALinkCountOf0AloneLeavesANamedFileNamed)
{
    mount({"--no-link-count"});
    if (IsSkipped()) {
        return;
    }
    write_file(below + "/raw.bin", abc);
    write_file(below + "/protected.bin", abc_protected);
    ASSERT_EQ(::symlink("raw.bin", (below + "/link.bin").c_str()), 0);
    struct stat status {};
    ASSERT_EQ(::stat((mounted + "/raw.bin").c_str(), &status), 0);
    ASSERT_EQ(status.st_nlink, 0u) << "the server reports links; the test shows nothing";

    struct named_case {
        const char* option;
        std::string file;
        std::string expected_out;
        std::string expected_after;
    };
    const named_case cases[] = {
        {"-a", "raw.bin", added, abc_protected},
        {"-c", "protected.bin", checked, abc_protected},
        // A symbolic link on the mount leads to the very file too.
        {"-c", "link.bin", checked, abc_protected},
    };
    for (const named_case& c : cases) {
        const run_result result = run_crc({c.option, mounted + "/" + c.file});
        EXPECT_EQ(result.out, c.expected_out) << c.option << ' ' << c.file;
        EXPECT_EQ(result.status, 0) << c.option << ' ' << c.file;
        EXPECT_EQ(read_file(below + "/" + c.file), c.expected_after) << c.option << ' ' << c.file;
    }

    // Deleted while this test holds it open: only /proc still leads to it.
    const std::string doomed = mounted + "/deleted.bin";
    write_file(below + "/deleted.bin", abc);
    // Closed however the test ends, so that the mount can be taken down.
    const unique_fd held(::open(doomed.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(held.valid());
    ASSERT_EQ(::unlink(doomed.c_str()), 0);
    const std::string through_proc =
        "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(held.get());
    for (const char* option : {"-a", "-c"}) {
        const run_result result = run_crc({option, through_proc});
        EXPECT_EQ(result.out, length_error) << option;
        EXPECT_EQ(result.status, 251) << option;
    }
}

// Another writer rewrites the file below the mount after crc's last look at it and before its
// trailer lands: the server itself plays it, as the first write reaches it. No lease reaches
// that writer, and the status crc reads after its write shows only its own; only the content
// read back shows the change.
TEST_F(OnFuseMirror, AWriteBeforeTheTrailerLandsIsNeverA0)
{
    const std::string log = folder + "/patched.log";
    mount({"--patch-before-write", log});
    if (IsSkipped()) {
        return;
    }
    write_file(below + "/image.bin", abc);
    const run_result result = run_crc({"-a", mounted + "/image.bin"});
    EXPECT_EQ(read_file(log), "patched\n") << "the other writer never wrote";
    EXPECT_EQ(result.out, restore_error);
    EXPECT_EQ(result.status, 247);
    EXPECT_EQ(read_file(below + "/image.bin"), patched + trailer_of(abc));
}

} // namespace
