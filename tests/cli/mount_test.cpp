// crc on real FUSE (bindfs) and overlayfs mounts, where a file can be written around the inode
// crc holds its lease on: through the directory a FUSE file system mirrors, through another name
// on the same mount, or in the layer beneath an overlay. The other writer is staged at one of
// crc's calls by the fault interposer and writes through such a path; whatever it does, crc never
// says 0 unless the file ends in the trailer of its content. The mounts need root (as CI has);
// elsewhere each test says why it skips.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

#include "case_table.h"
#include "crc_folder.h"
#include "expected_output.h"
#include "run_crc.h"
#include "test_config.h"

namespace {

using expected::abc;
using expected::abc_protected;
using expected::added;
using expected::checked;
using expected::read_error;
using expected::restore_error;
using expected::write_error;

const std::string log_line = "log line\n";

// Where the other writer reaches the file.
enum class around {
    below,     // the mirrored directory of a FUSE mount, or an overlay's upper layer
    hard_link, // another name for the file on the same FUSE mount
};

struct mounted_case {
    const char* name;
    const char* option;
    // The other writer's change, WHAT@WHEN, as fault_injection.cpp reads it; "" for none.
    const char* action = "";
    around path = around::below;
    // The file's bytes after the run are "" where crc may not say: it only keeps the content.
    expected::result expected;
};

// An overlay's file written in the upper layer, around the overlay's inode and its lease.
struct upper_layer_case {
    const char* name;
    const char* action; // the other writer's change in the upper layer; "" for none
    expected::result expected;
};

// A file still in the lower layer, which crc's read-write open copies up.
struct copied_up_case {
    const char* name;
    const char* option;
    const char* file; // its name in the lower layer and on the overlay
    expected::result expected;
};

using case_table::PrintTo;

// Returns whether this run may mount file systems and stage another writer inside crc.
bool can_mount()
{
    return ::geteuid() == 0 && !sanitized_build && !emulated_build && !static_build;
}

// A folder with a file system mounted on `mounted` over `below`, unmounted again at the end.
class Mounted : public CrcFolder {
protected:
    void SetUp() override
    {
        if (!can_mount()) {
            GTEST_SKIP() << "mounting needs root, and staging the other writer needs a plain "
                            "dynamic build";
        }
        CrcFolder::SetUp();
        below = folder + "/below";
        mounted = folder + "/mounted";
        ASSERT_EQ(::mkdir(below.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(mounted.c_str(), 0755), 0);
    }
    void TearDown() override
    {
        if (is_mounted) {
            EXPECT_EQ(::umount2(mounted.c_str(), MNT_DETACH), 0);
        }
        if (!folder.empty()) {
            CrcFolder::TearDown();
        }
    }

    // Runs crc with `option` on `target` while the interposer plays `action` on `other`.
    run_result run_staged(const char* option, const std::string& target, const char* action,
                          const std::string& other) const
    {
        const std::string settings[][2] = {{"LD_PRELOAD", FAULT_INJECTION_LIBRARY},
                                           {"CRC_TEST_ACTION", action},
                                           {"CRC_TEST_FILE", other},
                                           {"CRC_TEST_LOG", folder + "/fired.log"}};
        return run_crc({option, target}, [settings] {
            for (const auto& setting : settings) {
                ::setenv(setting[0].c_str(), setting[1].c_str(), 1);
            }
        });
    }

    bool action_fired(const char* action) const
    {
        return read_file(folder + "/fired.log").find(action) != std::string::npos;
    }

    std::string below;
    std::string mounted;
    bool is_mounted = false;
};

class OnFuse : public Mounted, public ::testing::WithParamInterface<mounted_case> {
protected:
    void SetUp() override
    {
        Mounted::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            GTEST_SKIP() << "/dev/fuse is not there";
        }
        const run_result mount = run_program({"bindfs"}, {below, mounted});
        if (mount.status == 127) {
            GTEST_SKIP() << "bindfs is not installed (scripts/setup --ci installs it)";
        }
        ASSERT_EQ(mount.status, 0) << mount.err;
        is_mounted = true;
    }
    void TearDown() override
    {
        if (is_mounted) {
            // FUSE's own unmount, so that bindfs ends with it.
            EXPECT_EQ(run_program({"fusermount3"}, {"-u", mounted}).status, 0);
            is_mounted = false;
        }
        Mounted::TearDown();
    }
};

TEST_P(OnFuse, AnotherWriterAroundTheLeaseNeverGetsA0)
{
    const mounted_case& c = GetParam();
    const std::string backing = below + "/image.bin";
    write_file(backing, c.option == std::string("-a") ? abc : abc_protected);
    ASSERT_EQ(::link(backing.c_str(), (below + "/link").c_str()), 0);
    const std::string other = c.path == around::below ? backing : mounted + "/link";
    // The mount has seen the file, and caches its attributes, before crc runs.
    EXPECT_EQ(read_file(mounted + "/image.bin"), read_file(backing));

    const run_result result = run_staged(c.option, mounted + "/image.bin", c.action, other);
    EXPECT_EQ(result.out, c.expected.out);
    EXPECT_EQ(result.status, c.expected.status);
    const std::string after = read_file(backing);
    if (!c.expected.after.empty()) {
        EXPECT_EQ(after, c.expected.after);
    } else {
        EXPECT_EQ(after.substr(0, abc.size()), abc);
    }
    EXPECT_TRUE(action_fired(c.action)) << c.action << " never happened";
}

INSTANTIATE_TEST_SUITE_P(
    Bindfs, OnFuse,
    ::testing::Values(
        mounted_case{.name = "untouched", .option = "-a", .expected = {added, 0, abc_protected}},
        // Seen before the write, past the mount's cached attributes: nothing written.
        mounted_case{.name = "rewritten_below_during_read",
                     .option = "-a",
                     .action = "patch@read",
                     .expected = {write_error, 248, "Xbc"}},
        mounted_case{.name = "rewritten_through_a_hard_link_during_read",
                     .option = "-a",
                     .action = "patch@read",
                     .path = around::hard_link,
                     .expected = {write_error, 248, "Xbc"}},
        mounted_case{.name = "appended_below_during_read",
                     .option = "-a",
                     .action = "append@read",
                     .expected = {write_error, 248, abc + log_line}},
        // Seen after the write: crc's bytes stay, and it says it cannot vouch for the file.
        mounted_case{.name = "rewritten_below_after_write",
                     .option = "-a",
                     .action = "patch@flush",
                     .expected = {restore_error, 247, "Xbc\x97\x38"}},
        mounted_case{.name = "rewritten_through_a_hard_link_after_write",
                     .option = "-a",
                     .action = "patch@flush",
                     .path = around::hard_link,
                     .expected = {restore_error, 247, "Xbc\x97\x38"}},
        // Between crc's last look and its write: the status after the write shows only crc's
        // own, so only the content read back past the cache shows the other writer's.
        mounted_case{.name = "rewritten_below_before_write",
                     .option = "-a",
                     .action = "patch@write",
                     .expected = {restore_error, 247, "Xbc\x97\x38"}},
        mounted_case{.name = "rewritten_through_a_hard_link_before_write",
                     .option = "-a",
                     .action = "patch@write",
                     .path = around::hard_link,
                     .expected = {restore_error, 247, "Xbc\x97\x38"}},
        // Appended just before crc's own append, which the mount's cached size would place over
        // the other writer's first bytes were the file not opened for appending: its bytes stay,
        // crc's follow them, and crc says it cannot vouch for the file.
        mounted_case{.name = "appended_below_before_write",
                     .option = "-a",
                     .action = "append@write",
                     .expected = {restore_error, 247, abc + log_line + "\x97\x38"}},
        // Check mode: a change while it reads is a read error, past the cache too.
        mounted_case{
            .name = "checked_untouched", .option = "-c", .expected = {checked, 0, abc_protected}},
        mounted_case{.name = "rewritten_below_while_checked",
                     .option = "-c",
                     .action = "patch@read",
                     .expected = {read_error, 249, "Xbc\x97\x38"}}),
    case_table::name_of);

// An overlay mounted over a lower layer, with its upper layer beside it.
class OverlayMount : public Mounted {
protected:
    void SetUp() override
    {
        Mounted::SetUp();
        if (IsSkipped()) {
            return;
        }
        upper = folder + "/upper";
        const std::string work = folder + "/work";
        ASSERT_EQ(::mkdir(upper.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
        fill_lower_layer();
        const std::string options = "lowerdir=" + below + ",upperdir=" + upper + ",workdir=" + work;
        if (::mount("overlay", mounted.c_str(), "overlay", 0, options.c_str()) != 0) {
            GTEST_SKIP() << "overlayfs cannot be mounted here";
        }
        is_mounted = true;
    }

    // Puts files into the lower layer before it is mounted, for the tests that need some there.
    virtual void fill_lower_layer() {}

    std::string upper;
};

class OnOverlay : public OverlayMount, public ::testing::WithParamInterface<upper_layer_case> {};

TEST_P(OnOverlay, AWriterInTheUpperLayerNeverGetsA0)
{
    const upper_layer_case& c = GetParam();
    const std::string name = mounted + "/image.bin";
    write_file(name, abc); // written through the overlay: the file is in the upper layer
    const run_result result = run_staged("-a", name, c.action, upper + "/image.bin");
    EXPECT_EQ(result.out, c.expected.out);
    EXPECT_EQ(result.status, c.expected.status);
    EXPECT_EQ(read_file(name), c.expected.after);
    if (*c.action != '\0') {
        EXPECT_TRUE(action_fired(c.action)) << c.action << " never happened";
    }
}

// The upper layer's file is the overlay's file: a write there goes around the overlay's inode
// and its lease.
INSTANTIATE_TEST_SUITE_P(
    UpperLayer, OnOverlay,
    ::testing::Values(
        upper_layer_case{"untouched", "", {added, 0, abc_protected}},
        upper_layer_case{"rewritten_during_read", "patch@read", {write_error, 248, "Xbc"}},
        upper_layer_case{
            "rewritten_after_write", "patch@flush", {restore_error, 247, "Xbc\x97\x38"}},
        // A shared writable mapping made before crc opened the file holds the upper layer's
        // file, which the overlay's lease does not count: written during the run, before or
        // after crc's write, only the content itself shows it.
        upper_layer_case{"mapped_during_read", "mapped@read", {restore_error, 247, "Xbc\x97\x38"}},
        upper_layer_case{
            "mapped_after_write", "mapped@flush", {restore_error, 247, "Xbc\x97\x38"}}),
    case_table::name_of);

// Files still in the lower layer, each with a second name there: the read-write open copies the
// file up, and without an index of hard links the overlay then reports the upper file's inode
// number instead of the lower one's. The file crc opened is still the one its name led to.
class OnOverlayOverLinks : public OverlayMount,
                           public ::testing::WithParamInterface<copied_up_case> {
protected:
    void fill_lower_layer() override
    {
        write_file(below + "/raw.bin", abc);
        write_file(below + "/protected.bin", abc_protected);
        for (const char* name : {"raw.bin", "protected.bin"}) {
            const std::string path = below + "/" + name;
            ASSERT_EQ(::link(path.c_str(), (path + ".link").c_str()), 0);
        }
    }
};

TEST_P(OnOverlayOverLinks, AFileCopiedUpByItsOpenIsStillTheFileNamed)
{
    const copied_up_case& c = GetParam();
    const std::string name = mounted + "/" + c.file;
    const run_result result = run_crc({c.option, name});
    EXPECT_EQ(result.out, c.expected.out);
    EXPECT_EQ(result.status, c.expected.status);
    EXPECT_EQ(read_file(name), c.expected.after);
}

INSTANTIATE_TEST_SUITE_P(HardLinkedBelow, OnOverlayOverLinks,
                         ::testing::Values(copied_up_case{.name = "added",
                                                          .option = "-a",
                                                          .file = "raw.bin",
                                                          .expected = {added, 0, abc_protected}},
                                           copied_up_case{.name = "checked",
                                                          .option = "-c",
                                                          .file = "protected.bin",
                                                          .expected = {checked, 0, abc_protected}}),
                         case_table::name_of);

} // namespace
