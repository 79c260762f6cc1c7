// crc on a FUSE server of the tests' own (fuse_mirror.c) that behaves as servers in the field do:
// one that keeps a file's cached pages across opens, one that leaves the link count at 0, and
// another writer whose bytes land after crc's last look at the file and before its trailer, with
// the cache kept or not, and before a write of crc's that fails. Mounting needs root and
// /dev/fuse; elsewhere each test says why it skips.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "case_table.h"
#include "ci_fixture.h"
#include "close_watch.h"
#include "crc_folder.h"
#include "crc_reference.h"
#include "unique_fd.h"
#include "expected_output.h"
#include "run_crc.h"
#include "test_config.h"

namespace {

using expected::abc;
using expected::abc_protected;
using expected::added;
using expected::checked;
using expected::length_error;
using expected::restore_error;
using expected::write_error;

using case_table::PrintTo;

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
            SKIP_UNLESS_IN_CI("mounting a FUSE file system needs root");
        }
        if (emulated_build) {
            GTEST_SKIP() << "the FUSE test server is built for the host only";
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
    // Unmounts the mirror and removes the mirrored folder, so that mount can be called again.
    void unmount()
    {
        // FUSE's own unmount, so that the server ends with it.
        EXPECT_EQ(run_program({"fusermount3"}, {"-u", mounted}).status, 0);
        is_mounted = false;
        std::filesystem::remove_all(below);
        std::filesystem::remove(mounted);
    }
    void TearDown() override
    {
        if (is_mounted) {
            unmount();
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
struct kept_case {
    const char* name;
    const char* option;
    std::string before; // the file as read through the mount, then patched below
    expected::result expected;
};

class KeptCacheMirror : public OnFuseMirror, public ::testing::WithParamInterface<kept_case> {};

TEST_P(KeptCacheMirror, AKeptCacheIsNotSummed)
{
    mount({"--keep-cache"});
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    const kept_case& c = GetParam();
    const std::string name = std::string("image") + c.option + ".bin";
    write_file(below + "/" + name, c.before);
    EXPECT_EQ(read_file(mounted + "/" + name), c.before);
    patch_first_byte(below + "/" + name);
    // The fault is there: a reader through the mount still gets the old bytes.
    ASSERT_EQ(read_file(mounted + "/" + name), c.before)
        << "the server dropped its cache; the test shows nothing";

    const run_result result = run_crc({c.option, mounted + "/" + name});
    EXPECT_EQ(result.out, c.expected.out);
    EXPECT_EQ(result.status, c.expected.status);
    EXPECT_EQ(read_file(below + "/" + name), c.expected.after);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, KeptCacheMirror,
    ::testing::Values(kept_case{.name = "added",
                                .option = "-a",
                                .before = abc,
                                .expected = {"crc=" + hex4(reference_of(patched)) + "\r\n", 0,
                                             patched + trailer_of(patched)}},
                      kept_case{.name = "checked",
                                .option = "-c",
                                .before = abc_protected,
                                .expected = {"crc=" + hex4(reference_of(patched)) +
                                                 ",crc_file=" + hex4(reference_of(abc)) + "\r\n",
                                             250, patched + trailer_of(abc)}}),
    case_table::name_of);

// A server whose every status says 0 links: the file still has the name crc was given, and is
// protected and checked as any other.
struct named_case {
    const char* name;
    const char* option;
    const char* file; // on the mount
    expected::result expected;
};

class NoLinkCountMirror : public OnFuseMirror, public ::testing::WithParamInterface<named_case> {
protected:
    // Mounts the server with no link counts over a raw file, a protected one and a symbolic link
    // to the protected one.
    void mount_without_link_counts()
    {
        mount({"--no-link-count"});
        if (IsSkipped()) {
            return;
        }
        write_file(below + "/raw.bin", abc);
        write_file(below + "/protected.bin", abc_protected);
        ASSERT_EQ(::symlink("protected.bin", (below + "/link.bin").c_str()), 0);
        struct stat status {};
        ASSERT_EQ(::stat((mounted + "/raw.bin").c_str(), &status), 0);
        ASSERT_EQ(status.st_nlink, 0u) << "the server reports links; the test shows nothing";
    }
};

TEST_P(NoLinkCountMirror, ALinkCountOf0AloneLeavesANamedFileNamed)
{
    mount_without_link_counts();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    const named_case& c = GetParam();
    const run_result result = run_crc({c.option, mounted + "/" + c.file});
    EXPECT_EQ(result.out, c.expected.out);
    EXPECT_EQ(result.status, c.expected.status);
    EXPECT_EQ(read_file(below + "/" + c.file), c.expected.after);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NoLinkCountMirror,
    ::testing::Values(named_case{.name = "added",
                                 .option = "-a",
                                 .file = "raw.bin",
                                 .expected = {added, 0, abc_protected}},
                      named_case{.name = "checked",
                                 .option = "-c",
                                 .file = "protected.bin",
                                 .expected = {checked, 0, abc_protected}},
                      // A symbolic link on the mount leads to the very file too.
                      named_case{.name = "checked_through_a_link",
                                 .option = "-c",
                                 .file = "link.bin",
                                 .expected = {checked, 0, abc_protected}}),
    case_table::name_of);

// The same server: a file that no name leads to any more, reached through /proc, is still
// refused, before it is ever opened to write.
TEST_F(OnFuseMirror, ALinkCountOf0AndNoNameIsRefused)
{
    mount({"--no-link-count"});
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    // Deleted while this test holds it open: only /proc still leads to it.
    const std::string doomed = mounted + "/deleted.bin";
    write_file(below + "/deleted.bin", abc);
    struct stat status {};
    ASSERT_EQ(::stat(doomed.c_str(), &status), 0);
    ASSERT_EQ(status.st_nlink, 0u) << "the server reports links; the test shows nothing";
    // Closed however the test ends, so that the mount can be taken down.
    const unique_fd held(::open(doomed.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(held.valid());
    ASSERT_EQ(::unlink(doomed.c_str()), 0);
    const std::string through_proc =
        "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(held.get());
    // Held open here, the file is closed after writing only if crc opened it to write.
    const close_watch watch(through_proc);
    for (const char* option : {"-a", "-c"}) {
        const run_result result = run_crc({option, through_proc});
        EXPECT_EQ(result.out, length_error) << option;
        EXPECT_EQ(result.status, 251) << option;
        EXPECT_EQ(watch.closes_after_writing(), 0) << option << ": crc opened the file to write";
    }
}

// Another writer appends to the file below the mount after crc's last look at it, and the server
// writes crc's trailer where the kernel says, at the size the mount last saw: over that writer's
// first bytes. More than two of them, and the content read back shows the rest; one or two,
// and crc's two bytes cover them exactly, unseen (a limit crc(1) states).
TEST_F(OnFuseMirror, AServerThatWritesWhereItIsToldOverwritesAnAppend)
{
    struct appended {
        long bytes;
        std::string expected_out;
        int expected_status;
        std::string expected_after;
    };
    const std::string protected_abc = abc + trailer_of(abc);
    const appended cases[] = {
        {1, added, 0, protected_abc},
        {2, added, 0, protected_abc},
        {3, restore_error, 247, protected_abc + "L"},
        {9, restore_error, 247, protected_abc + "LLLLLLL"},
    };
    for (const appended& c : cases) {
        const std::string log = folder + "/appended" + std::to_string(c.bytes) + ".log";
        if (is_mounted) {
            unmount();
        }
        mount({"--at-offset", "--append-before-write", log, std::to_string(c.bytes)});
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        write_file(below + "/image.bin", abc);
        const run_result result = run_crc({"-a", mounted + "/image.bin"});
        EXPECT_EQ(read_file(log), "appended\n") << c.bytes << ": the other writer never wrote";
        EXPECT_EQ(result.out, c.expected_out) << c.bytes;
        EXPECT_EQ(result.status, c.expected_status) << c.bytes;
        EXPECT_EQ(read_file(below + "/image.bin"), c.expected_after) << c.bytes;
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
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    write_file(below + "/image.bin", abc);
    const run_result result = run_crc({"-a", mounted + "/image.bin"});
    EXPECT_EQ(read_file(log), "patched\n") << "the other writer never wrote";
    EXPECT_EQ(result.out, restore_error);
    EXPECT_EQ(result.status, 247);
    EXPECT_EQ(read_file(below + "/image.bin"), patched + trailer_of(abc));
}

// The same writer on a server that keeps cached pages, which then still hold the bytes from
// before the rewrite: only the file system's own bytes, read back past that cache, show it.
TEST_F(OnFuseMirror, AWriteBeforeTheTrailerLandsIsSeenPastAKeptCache)
{
    const std::string log = folder + "/patched.log";
    mount({"--keep-cache", "--patch-before-write", log});
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    // The fault is there: a file beside crc's, read through the mount and rewritten below it,
    // still reads as it was.
    write_file(below + "/witness.bin", abc);
    EXPECT_EQ(read_file(mounted + "/witness.bin"), abc);
    patch_first_byte(below + "/witness.bin");
    ASSERT_EQ(read_file(mounted + "/witness.bin"), abc)
        << "the server dropped its cache; the test shows nothing";

    write_file(below + "/image.bin", abc);
    const run_result result = run_crc({"-a", mounted + "/image.bin"});
    EXPECT_EQ(read_file(log), "patched\n") << "the other writer never wrote";
    EXPECT_EQ(result.out, restore_error);
    EXPECT_EQ(result.status, 247);
    EXPECT_EQ(read_file(below + "/image.bin"), patched + trailer_of(abc));
}

// The file rewritten below the mount just before a write of crc's that fails, on a server that
// keeps cached pages: the page crc summed is still cached with the bytes from before, and only
// the content read back past that cache shows that the file is that writer's now. It keeps
// that writer's time; crc sets back no time of its own. The write's failure is the
// interposer's, the writer is real.
TEST_F(OnFuseMirror, AWriteBeforeAFailedWriteKeepsItsTimePastAKeptCache)
{
    if (sanitized_build || emulated_build || static_build) {
        GTEST_SKIP() << "failing crc's write needs a plain dynamic build";
    }
    mount({"--keep-cache"});
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    const std::string backing = below + "/image.bin";
    write_file(backing, abc);
    const timespec found[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, backing.c_str(), found, 0), 0);
    const std::string log = folder + "/fired.log";
    const std::string settings[][2] = {{"LD_PRELOAD", FAULT_INJECTION_LIBRARY},
                                       {"CRC_TEST_FAULT", "write_error"},
                                       {"CRC_TEST_ACTION", "patch@write"},
                                       {"CRC_TEST_FILE", backing},
                                       {"CRC_TEST_LOG", log}};
    const run_result result = run_crc({"-a", mounted + "/image.bin"}, [settings] {
        for (const auto& setting : settings) {
            ::setenv(setting[0].c_str(), setting[1].c_str(), 1);
        }
    });
    const std::string fired = read_file(log);
    EXPECT_NE(fired.find("patch@write"), std::string::npos) << "the other writer never wrote";
    EXPECT_NE(fired.find("write_error"), std::string::npos) << "crc's write never failed";
    EXPECT_EQ(result.out, write_error);
    EXPECT_EQ(result.status, 248);
    EXPECT_EQ(read_file(backing), patched);
    struct stat status {};
    ASSERT_EQ(::stat(backing.c_str(), &status), 0);
    EXPECT_NE(status.st_mtim.tv_sec, found[1].tv_sec) << "the writer's time was set back";
}

} // namespace
