// crc on real FUSE (bindfs) and overlayfs mounts, where a file can be written around the inode
// crc holds its lease on: through the directory a FUSE file system mirrors, through another name
// on the same mount, or in the layer beneath an overlay. The other writer is staged at one of
// crc's calls by the fault interposer and writes through such a path; whatever it does, crc never
// says 0 unless the file ends in the trailer of its content. The mounts need root (as CI has);
// elsewhere each test says why it skips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "case_table.h"
#include "ci_fixture.h"
#include "crc_folder.h"
#include "expected_output.h"
#include "run_crc.h"
#include "test_config.h"
#include "unique_fd.h"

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
    same_name, // the very name crc was given, through the mount: the lease covers it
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
    bool through_overlay = false; // the other writer uses the overlay's path instead
    // Where the other writer's change may also show in the file's times before crc's write, the
    // outcome then (a write through a mapping whose page the kernel wrote back meanwhile, for
    // another process's sync, faults and moves the times); crc must give one of the two.
    std::optional<expected::result> if_seen_before_write = {};
};

// Returns the outcome of `c` that `result` must match in full: its other one where it has one
// and crc's status is that one's.
const expected::result& outcome_for(const upper_layer_case& c, const run_result& result)
{
    const auto& other = c.if_seen_before_write;
    return other && result.status == other->status ? *other : c.expected;
}

// A file still in the lower layer, which crc's read-write open copies up.
struct copied_up_case {
    const char* name;
    const char* option;
    const char* file; // its name in the lower layer and on the overlay
    expected::result expected;
};

using case_table::PrintTo;

// Returns whether this build lets another writer be staged inside crc by preloading.
bool can_stage()
{
    return !sanitized_build && !emulated_build && !static_build;
}

// A folder with a file system mounted on `mounted` over `below`, unmounted again at the end.
class Mounted : public CrcFolder {
protected:
    void SetUp() override
    {
        if (!can_stage()) {
            GTEST_SKIP() << "staging the other writer needs a plain dynamic build";
        }
        if (::geteuid() != 0) {
            SKIP_UNLESS_IN_CI("mounting needs root");
        }
        CrcFolder::SetUp();
        below = folder + "/below";
        mounted = folder + "/" + mount_point;
        ASSERT_EQ(::mkdir(below.c_str(), 0755), 0);
        ASSERT_TRUE(std::filesystem::create_directories(mounted));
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

    std::string mount_point = "mounted"; // where the file system is mounted, below the folder
    std::string below;
    std::string mounted;
    bool is_mounted = false;
};

class OnFuse : public Mounted, public ::testing::WithParamInterface<mounted_case> {
protected:
    void SetUp() override
    {
        Mounted::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            SKIP_UNLESS_IN_CI("/dev/fuse is not there (the fuse3 package and the kernel's fuse "
                              "module provide it)");
        }
        const run_result mount = run_program({"bindfs"}, {below, mounted});
        if (mount.status == 127) {
            SKIP_UNLESS_IN_CI("bindfs is not installed (scripts/setup --ci installs it)");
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
    const std::string other = c.path == around::below       ? backing
                              : c.path == around::hard_link ? mounted + "/link"
                                                            : mounted + "/image.bin";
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
        // Through this mount the lease covers every opener: the same append, begun through the
        // name crc was given, waits until crc is done, and its line follows the trailer.
        mounted_case{.name = "appended_through_the_mount_before_write",
                     .option = "-a",
                     .action = "append@write",
                     .path = around::same_name,
                     .expected = {added, 0, abc_protected + log_line}},
        // Check mode: a change while it reads is a read error, past the cache too.
        mounted_case{
            .name = "checked_untouched", .option = "-c", .expected = {checked, 0, abc_protected}},
        mounted_case{.name = "rewritten_below_while_checked",
                     .option = "-c",
                     .action = "patch@read",
                     .expected = {read_error, 249, "Xbc\x97\x38"}}),
    case_table::name_of);

TEST_F(OnFuse, HeldOpenThroughTheMountIsLeftAlone)
{
    // A viewer that has the file open through this mount: no lease, nothing written.
    write_file(below + "/image.bin", abc);
    const std::string name = mounted + "/image.bin";
    const int viewer = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(viewer, 0);
    const run_result result = run_crc({"-a", name});
    ::close(viewer);
    EXPECT_EQ(result.out, write_error);
    EXPECT_EQ(result.status, 248);
    EXPECT_EQ(read_file(below + "/image.bin"), abc);
}

// A local file system of the row's type, made in a sparse image in the test's folder and
// loop-mounted there.
class OnLoopMount : public Mounted, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        Mounted::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        const std::string type = GetParam();
        if (!kernel_has(type)) {
            // No package adds a file system to a kernel built without it.
            GTEST_SKIP() << "this kernel has no " << type;
        }
        const std::string image = folder + "/" + type + ".img";
        // The smallest size every one of the file systems' tools accepts.
        write_file(image, "");
        ASSERT_EQ(::truncate(image.c_str(), off_t{320} << 20), 0);
        const run_result made =
            run_program({"mkfs." + type}, {type == "vfat" ? "-v" : "-f", image});
        if (made.status == 127) {
            SKIP_UNLESS_IN_CI("mkfs." << type
                                      << " is not installed (scripts/setup --ci installs it)");
        }
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        const run_result mount = run_program({"mount"}, {"-o", "loop", image, mounted});
        ASSERT_EQ(mount.status, 0) << mount.err;
        is_mounted = true;
    }

    // Returns whether the running kernel knows file systems of `type`.
    static bool kernel_has(const std::string& type)
    {
        std::ifstream known("/proc/filesystems");
        for (std::string line; std::getline(known, line);) {
            if (line.size() > type.size() && line.ends_with("\t" + type)) {
                return true;
            }
        }
        return false;
    }
};

TEST_P(OnLoopMount, TheLeaseCoversEveryOpener)
{
    // Held open before crc starts: nothing written. Opened during the read: the opener waits,
    // and crc leaves the file to it. Opened just before the write: the opener waits until crc is
    // done, and its line follows the trailer.
    struct opener {
        const char* name;
        bool held_open = false;
        const char* action = "";
        expected::result expected;
    };
    const opener cases[] = {
        {.name = "held_open", .held_open = true, .expected = {write_error, 248, abc}},
        {.name = "opened_during_read",
         .action = "append@read",
         .expected = {write_error, 248, abc + log_line}},
        {.name = "opened_before_write",
         .action = "append@write",
         .expected = {added, 0, abc_protected + log_line}},
    };
    const std::string name = mounted + "/image.bin";
    for (const opener& c : cases) {
        write_file(name, abc);
        ::unlink((folder + "/fired.log").c_str());
        const int viewer = c.held_open ? ::open(name.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        const run_result result = run_staged("-a", name, c.action, name);
        if (viewer >= 0) {
            ::close(viewer);
        }
        EXPECT_EQ(result.out, c.expected.out) << c.name;
        EXPECT_EQ(result.status, c.expected.status) << c.name;
        EXPECT_EQ(read_file(name), c.expected.after) << c.name;
        if (*c.action != '\0') {
            EXPECT_TRUE(action_fired(c.action)) << c.name << ": " << c.action << " never happened";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Local, OnLoopMount, ::testing::Values("xfs", "btrfs", "vfat", "f2fs"),
                         [](const auto& row) { return std::string(row.param); });

// Mounts an overlay of `lower`, `upper` and `work` at `point` through the mount API, the upper
// layer's folder given as an open descriptor (as a container runtime may give it), the others
// as text. Returns 0, or -1 with errno set.
int mount_overlay_by_descriptor(const std::string& lower, const std::string& upper,
                                const std::string& work, const std::string& point)
{
    const unique_fd context(::fsopen("overlay", FSOPEN_CLOEXEC));
    const unique_fd layer(::open(upper.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!context.valid() || !layer.valid() ||
        ::fsconfig(context.get(), FSCONFIG_SET_STRING, "lowerdir", lower.c_str(), 0) != 0 ||
        ::fsconfig(context.get(), FSCONFIG_SET_FD, "upperdir", nullptr, layer.get()) != 0 ||
        ::fsconfig(context.get(), FSCONFIG_SET_STRING, "workdir", work.c_str(), 0) != 0 ||
        ::fsconfig(context.get(), FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) != 0) {
        return -1;
    }
    const unique_fd made(::fsmount(context.get(), FSMOUNT_CLOEXEC, 0));
    return made.valid()
               ? ::move_mount(made.get(), "", AT_FDCWD, point.c_str(), MOVE_MOUNT_F_EMPTY_PATH)
               : -1;
}

// An overlay mounted over a lower layer, with its upper layer beside it.
class OverlayMount : public Mounted {
protected:
    void SetUp() override
    {
        Mounted::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        upper = folder + "/" + upper_name;
        const std::string work = folder + "/work";
        ASSERT_EQ(::mkdir(upper.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
        fill_lower_layer();
        // Named relative to the folder, the layers are named so in the mount table too, and
        // crc cannot find them from there.
        const std::string at = named_relatively ? "" : folder + "/";
        const std::string options =
            "lowerdir=" + at + "below,upperdir=" + at + upper_option + ",workdir=" + at + "work";
        if (upper_by_descriptor) {
            if (mount_overlay_by_descriptor(folder + "/below", upper, work, mounted) != 0) {
                // The mount API, and a layer given to overlayfs by descriptor, are newer than
                // overlayfs itself (Linux 5.2 and 6.5) and than some emulators.
                GTEST_SKIP() << "no overlay with its upper layer given by descriptor here: "
                             << std::strerror(errno);
            }
            is_mounted = true;
            return;
        }
        const std::string here = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        const int mounting = ::mount("overlay", mounted.c_str(), "overlay", 0, options.c_str());
        std::filesystem::current_path(here);
        if (mounting != 0) {
            SKIP_UNLESS_IN_CI("overlayfs cannot be mounted here");
        }
        is_mounted = true;
    }

    // Puts files into the lower layer before it is mounted, for the tests that need some there.
    virtual void fill_lower_layer() {}

    bool named_relatively = false;      // the layers are mounted by names relative to the folder
    bool upper_by_descriptor = false;   // the upper layer is given to the mount as a descriptor
    std::string upper_name = "upper";   // the upper layer's folder in the test's folder
    std::string upper_option = "upper"; // that name as the mount's options give it

    std::string upper;
};

class OnOverlay : public OverlayMount, public ::testing::WithParamInterface<upper_layer_case> {};

TEST_P(OnOverlay, AWriterInTheUpperLayerNeverGetsA0)
{
    const upper_layer_case& c = GetParam();
    const std::string name = mounted + "/image.bin";
    write_file(name, abc); // written through the overlay: the file is in the upper layer
    const std::string other = c.through_overlay ? name : upper + "/image.bin";
    const run_result result = run_staged("-a", name, c.action, other);
    EXPECT_EQ(result.out, c.expected.out);
    EXPECT_EQ(result.status, c.expected.status);
    EXPECT_EQ(read_file(name), c.expected.after);
    if (*c.action != '\0') {
        EXPECT_TRUE(action_fired(c.action)) << c.action << " never happened";
    }
}

// The upper layer's file is the overlay's file: a write there goes around the overlay's inode
// and its lease. Through the overlay, the other writer's open waits on crc's lease.
INSTANTIATE_TEST_SUITE_P(
    UpperLayer, OnOverlay,
    ::testing::Values(
        upper_layer_case{"untouched", "", {added, 0, abc_protected}},
        upper_layer_case{"rewritten_during_read", "patch@read", {write_error, 248, "Xbc"}},
        upper_layer_case{
            "rewritten_after_write", "patch@flush", {restore_error, 247, "Xbc\x97\x38"}},
        // A shared writable mapping made before crc opened the file holds the upper layer's
        // file open, which the overlay's lease does not count but a look at the layer does.
        upper_layer_case{"mapped_before_open", "mapped@open", {write_error, 248, "Xbc"}},
        // Appended to through the overlay while crc reads: the lease makes that writer wait,
        // and crc leaves the file to it.
        upper_layer_case{.name = "appended_through_the_overlay_during_read",
                         .action = "append@read",
                         .expected = {write_error, 248, abc + log_line},
                         .through_overlay = true}),
    case_table::name_of);

// Layers named relative to where the mount was made: crc cannot find the upper layer's folder,
// and only what it checks after its write shows a writer there.
class OnOverlayNamedRelatively : public OnOverlay {
protected:
    OnOverlayNamedRelatively()
    {
        named_relatively = true;
    }
};

TEST_P(OnOverlayNamedRelatively, AWriterInTheUpperLayerNeverGetsA0)
{
    const upper_layer_case& c = GetParam();
    const std::string name = mounted + "/image.bin";
    write_file(name, abc);
    const run_result result = run_staged("-a", name, c.action, upper + "/image.bin");
    const expected::result& outcome = outcome_for(c, result);
    EXPECT_EQ(result.out, outcome.out);
    EXPECT_EQ(result.status, outcome.status);
    EXPECT_EQ(read_file(name), outcome.after);
    if (*c.action != '\0') {
        EXPECT_TRUE(action_fired(c.action)) << c.action << " never happened";
    }
}

INSTANTIATE_TEST_SUITE_P(
    UpperLayerUnseen, OnOverlayNamedRelatively,
    ::testing::Values(
        upper_layer_case{"untouched", "", {added, 0, abc_protected}},
        upper_layer_case{
            "rewritten_after_write", "patch@flush", {restore_error, 247, "Xbc\x97\x38"}},
        // A shared writable mapping made before crc opened the file holds the upper layer's
        // file, which the overlay's lease does not count: written during the run, before or
        // after crc's write, only the content itself shows it (or the times, where the kernel
        // wrote the mapped page back first and the write faulted).
        upper_layer_case{.name = "mapped_during_read",
                         .action = "mapped@read",
                         .expected = {restore_error, 247, "Xbc\x97\x38"},
                         .if_seen_before_write = expected::result{write_error, 248, "Xbc"}},
        upper_layer_case{
            "mapped_after_write", "mapped@flush", {restore_error, 247, "Xbc\x97\x38"}}),
    case_table::name_of);

// How an overlay's upper layer and mount point are named: `upper_name` in the test's folder,
// given to the mount as `upper_option`, with the overlay mounted on `mount_point` below it.
struct layer_names_case {
    const char* name;
    std::string upper_name;
    std::string upper_option; // unused for a layer given by descriptor
    std::string mount_point;
    std::size_t line_longer_than = 0; // the least length of the mount's line in the mount table
    bool by_descriptor = false;       // the upper layer given to the mount by a descriptor
    // A folder beside the layer's, named as the layer's name reads with overlayfs's escapes
    // undone, holding another file of the name; "" for none.
    std::string decoy = {};
    bool decoy_links_to_layer = false; // that name a symbolic link to the layer's folder instead
};

class OnOverlayNamedOddly : public OverlayMount,
                            public ::testing::WithParamInterface<layer_names_case> {
protected:
    OnOverlayNamedOddly()
    {
        upper_name = GetParam().upper_name;
        upper_option = GetParam().upper_option;
        mount_point = GetParam().mount_point;
        upper_by_descriptor = GetParam().by_descriptor;
    }
};

TEST_P(OnOverlayNamedOddly, AReaderOrOutputThroughTheUpperLayerIsSeen)
{
    std::size_t longest_line = 0;
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        longest_line = std::max(longest_line, line.size());
    }
    ASSERT_GT(longest_line, GetParam().line_longer_than) << "the mount's line is not that long";
    const std::string name = mounted + "/image.bin";
    write_file(name, abc);
    const std::string layer_file = upper + "/image.bin";
    ASSERT_EQ(read_file(layer_file), abc) << "the upper layer is not where the test means it";
    if (!GetParam().decoy.empty()) {
        const std::string decoy = folder + "/" + GetParam().decoy;
        if (GetParam().decoy_links_to_layer) {
            ASSERT_EQ(::symlink(upper.c_str(), decoy.c_str()), 0);
        } else {
            ASSERT_EQ(::mkdir(decoy.c_str(), 0755), 0);
            write_file(decoy + "/image.bin", "another file\n");
        }
    }
    {
        const int reader = ::open(layer_file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        const run_result result = run_crc({"-a", name});
        ::close(reader);
        EXPECT_EQ(result.out, write_error);
        EXPECT_EQ(result.status, 248);
    }
    const run_result result = run_crc({"-a", name}, [layer_file] {
        const int appending = ::open(layer_file.c_str(), O_WRONLY | O_APPEND);
        if (appending < 0 || ::dup2(appending, STDOUT_FILENO) != STDOUT_FILENO) {
            ::_exit(125);
        }
        ::close(appending);
    });
    EXPECT_EQ(result.status, 252);
    EXPECT_EQ(read_file(name), abc);
}

// A mount point nearly PATH_MAX long, each of its 16 levels named with 240 spaces.
std::string long_mount_point()
{
    std::string point = "mounted";
    for (int level = 0; level < 16; ++level) {
        point += "/" + std::string(240, ' ') + std::to_string(level);
    }
    return point;
}

INSTANTIATE_TEST_SUITE_P(
    LayerNames, OnOverlayNamedOddly,
    ::testing::Values(
        // Escaped twice in the mount table: overlayfs's own backslashes (for a comma and a
        // backslash) as given at the mount, then the kernel's octal escapes over them.
        layer_names_case{.name = "escaped_twice",
                         .upper_name = "upper, with\\ a\ttab",
                         .upper_option = "upper\\, with\\\\ a\ttab",
                         .mount_point = "mounted"},
        // The kernel writes each space as four characters: the overlay's line in the mount
        // table, longer than 16 KiB, is read whole all the same.
        layer_names_case{.name = "line_longer_than_16_KiB",
                         .upper_name = "upper" + std::string(250, ' '),
                         .upper_option = "upper" + std::string(250, ' '),
                         .mount_point = long_mount_point(),
                         .line_longer_than = 16 * 1024},
        // Given by a descriptor, the folder is written as its path, where a backslash is one
        // of the name, not overlayfs's escape as in a folder given as text: in the middle of a
        // name, and at its end.
        layer_names_case{.name = "backslash_given_by_descriptor",
                         .upper_name = "fw\\img",
                         .upper_option = "",
                         .mount_point = "mounted",
                         .by_descriptor = true},
        layer_names_case{.name = "backslash_given_by_descriptor_beside_its_unescaped_name",
                         .upper_name = "fw\\img",
                         .upper_option = "",
                         .mount_point = "mounted",
                         .by_descriptor = true,
                         .decoy = "fwimg"},
        layer_names_case{.name = "backslash_given_by_descriptor_and_linked_to_unescaped",
                         .upper_name = "fw\\img",
                         .upper_option = "",
                         .mount_point = "mounted",
                         .by_descriptor = true,
                         .decoy = "fwimg",
                         .decoy_links_to_layer = true},
        layer_names_case{.name = "trailing_backslash_given_by_descriptor",
                         .upper_name = "upper\\",
                         .upper_option = "",
                         .mount_point = "mounted",
                         .by_descriptor = true}),
    case_table::name_of);

// The upper layer's folder moved away after the mount, and another put in its place that holds a
// FIFO under the file's name: the overlay still writes the moved folder, and crc, finding the
// layer by its name, must not open what it finds there (the kernel's own report of an open, from
// inotify, tells), since opening a FIFO wakes its writer, as opening a watchdog device starts it.
TEST_F(OverlayMount, AFifoPutWhereTheUpperLayerWasIsNeverOpened)
{
    const std::string name = mounted + "/image.bin";
    write_file(name, abc);
    ASSERT_EQ(::rename(upper.c_str(), (upper + ".moved").c_str()), 0);
    ASSERT_EQ(::mkdir(upper.c_str(), 0755), 0);
    const std::string fifo = upper + "/image.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);
    const run_result result = run_crc({"-a", name});
    alignas(inotify_event) char events[sizeof(inotify_event) + NAME_MAX + 1];
    const ssize_t got = ::read(watch, events, sizeof events);
    ::close(watch);
    EXPECT_LT(got, 0) << "crc opened the FIFO in the upper layer's place";
    EXPECT_EQ(result.out, added);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(name), abc_protected);
}

// Where another process holds the file open, by either path, or crc's output goes into it.
enum class holder_path {
    upper_layer, // the upper layer's own folder, around the overlay's inode
    overlay,     // the overlay's path
};

struct opener_case {
    const char* name;
    const char* option;
    holder_path path;
    int flags;  // how the other process holds the file open; -1 when none does
    int stream; // the standard descriptor that the caller's shell points at the file; -1 for none
    std::string expected_out;
    int expected_status;
    // The file was in the lower layer first, and is copied up by the test's write: the overlay
    // then reports the lower file's inode number, not the upper layer file's.
    bool copied_up = false;
};

class OverlayOpener : public OverlayMount, public ::testing::WithParamInterface<opener_case> {
protected:
    void fill_lower_layer() override
    {
        if (GetParam().copied_up) {
            write_file(below + "/image.bin", "old");
        }
    }
};

TEST_P(OverlayOpener, IsRefusedAndTheFileLeftAlone)
{
    const opener_case& c = GetParam();
    const std::string name = mounted + "/image.bin";
    const std::string before = c.option == std::string("-a") ? abc : abc_protected;
    write_file(name, before); // through the overlay: the file is in the upper layer
    const std::string held =
        c.path == holder_path::upper_layer ? upper + "/image.bin" : mounted + "/image.bin";
    // The other process is this test: its descriptor stays open over crc's whole run.
    const int holder = c.flags < 0 ? -1 : ::open(held.c_str(), c.flags | O_CLOEXEC);
    ASSERT_TRUE(c.flags < 0 || holder >= 0);
    const int stream = c.stream;
    // As the caller's shell does for `crc -a FILE >> FILE`: open for appending.
    const run_result result = run_crc({c.option, name}, [held, stream] {
        if (stream < 0) {
            return;
        }
        const int appending = ::open(held.c_str(), O_WRONLY | O_APPEND);
        if (appending < 0 || ::dup2(appending, stream) != stream) {
            ::_exit(125);
        }
        ::close(appending);
    });
    if (holder >= 0) {
        ::close(holder);
    }
    EXPECT_EQ(result.out, c.expected_out);
    EXPECT_EQ(result.status, c.expected_status);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(name), before);
    EXPECT_EQ(read_file(upper + "/image.bin"), before);
}

constexpr auto upper_layer = holder_path::upper_layer;
constexpr auto through_overlay = holder_path::overlay;

INSTANTIATE_TEST_SUITE_P(
    Overlay, OverlayOpener,
    ::testing::Values(opener_case{.name = "read_through_the_upper_layer",
                                  .option = "-a",
                                  .path = upper_layer,
                                  .flags = O_RDONLY,
                                  .stream = -1,
                                  .expected_out = write_error,
                                  .expected_status = 248},
                      opener_case{.name = "appended_through_the_upper_layer",
                                  .option = "-a",
                                  .path = upper_layer,
                                  .flags = O_WRONLY | O_APPEND,
                                  .stream = -1,
                                  .expected_out = write_error,
                                  .expected_status = 248},
                      opener_case{.name = "read_through_the_overlay",
                                  .option = "-a",
                                  .path = through_overlay,
                                  .flags = O_RDONLY,
                                  .stream = -1,
                                  .expected_out = write_error,
                                  .expected_status = 248},
                      opener_case{.name = "appended_through_the_overlay",
                                  .option = "-a",
                                  .path = through_overlay,
                                  .flags = O_WRONLY | O_APPEND,
                                  .stream = -1,
                                  .expected_out = write_error,
                                  .expected_status = 248},
                      // crc -a merged/f >> upper/f: whatever crc printed would go into the file.
                      opener_case{.name = "add_output_into_the_upper_layer",
                                  .option = "-a",
                                  .path = upper_layer,
                                  .flags = -1,
                                  .stream = STDOUT_FILENO,
                                  .expected_out = "",
                                  .expected_status = 252},
                      opener_case{.name = "check_errors_into_the_upper_layer",
                                  .option = "-c",
                                  .path = upper_layer,
                                  .flags = -1,
                                  .stream = STDERR_FILENO,
                                  .expected_out = "",
                                  .expected_status = 252},
                      opener_case{.name = "add_output_into_the_overlay",
                                  .option = "-a",
                                  .path = through_overlay,
                                  .flags = -1,
                                  .stream = STDOUT_FILENO,
                                  .expected_out = "",
                                  .expected_status = 252},
                      opener_case{.name = "read_through_the_upper_layer_once_copied_up",
                                  .option = "-a",
                                  .path = upper_layer,
                                  .flags = O_RDONLY,
                                  .stream = -1,
                                  .expected_out = write_error,
                                  .expected_status = 248,
                                  .copied_up = true},
                      opener_case{.name = "add_output_into_the_upper_layer_once_copied_up",
                                  .option = "-a",
                                  .path = upper_layer,
                                  .flags = -1,
                                  .stream = STDOUT_FILENO,
                                  .expected_out = "",
                                  .expected_status = 252,
                                  .copied_up = true},
                      opener_case{.name = "check_output_into_the_upper_layer_once_copied_up",
                                  .option = "-c",
                                  .path = upper_layer,
                                  .flags = -1,
                                  .stream = STDOUT_FILENO,
                                  .expected_out = "",
                                  .expected_status = 252,
                                  .copied_up = true}),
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
    EXPECT_EQ(read_file(upper + "/" + c.file), "<missing>");
    const run_result result = run_crc({c.option, name});
    EXPECT_EQ(result.out, c.expected.out);
    EXPECT_EQ(result.status, c.expected.status);
    EXPECT_EQ(read_file(name), c.expected.after);
    // Opened for writing, in check mode too, the file was copied up to the upper layer.
    EXPECT_EQ(read_file(upper + "/" + c.file), c.expected.after);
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
