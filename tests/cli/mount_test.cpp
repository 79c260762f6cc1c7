// crc on real FUSE (bindfs) and overlayfs mounts, where a file can be written around the inode
// crc holds its lease on: through the directory a FUSE file system mirrors, through another name
// on the same mount, or in an overlay's upper layer. The other writer is staged at one of crc's
// calls by the fault interposer and writes through such a path; whatever it does, crc never says
// 0 unless the file ends in the trailer of its content. Output sent into an overlay's file by its
// upper layer's path is refused. The mounts need root (as CI has); elsewhere each test says why
// it skips.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "case_table.h"
#include "ci_fixture.h"
#include "crc_folder.h"
#include "expected_output.h"
#include "loop_mount.h"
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
    below,     // the mirrored directory of a FUSE mount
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

    // Expects the interposer to have played `action`, or, where that is "", nothing at all.
    void expect_staged(const char* action) const
    {
        if (*action != '\0') {
            EXPECT_TRUE(action_fired(action)) << action << " never happened";
        } else {
            EXPECT_EQ(read_file(folder + "/fired.log"), "<missing>") << "something was staged";
        }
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
    expect_staged(c.action);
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
        // Another writer's bytes after crc's trailer: the file is no longer content and trailer.
        mounted_case{.name = "appended_below_after_write",
                     .option = "-a",
                     .action = "append@flush",
                     .expected = {restore_error, 247, abc_protected + log_line}},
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
        local.emplace(folder, GetParam());
        switch (local->result()) {
        case loop_mount::state::mounted: return;
        case loop_mount::state::no_such_file_system:
            // No package adds a file system to a kernel built without it.
            GTEST_SKIP() << local->why();
        case loop_mount::state::no_tool: SKIP_UNLESS_IN_CI(local->why());
        case loop_mount::state::failed: FAIL() << local->why();
        }
    }
    void TearDown() override
    {
        local.reset();
        Mounted::TearDown();
    }

    std::optional<loop_mount> local;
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
    const std::string name = local->path("image.bin");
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

// An overlay mounted over a lower layer, with its upper layer beside it.
class OverlayMount : public Mounted {
protected:
    void SetUp() override
    {
        Mounted::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        upper = folder + "/upper";
        ASSERT_EQ(::mkdir(upper.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((folder + "/work").c_str(), 0755), 0);
        fill_lower_layer();
        // Named relative to the folder, the layers are named so in the mount table too.
        const std::string at = named_relatively ? "" : folder + "/";
        const std::string options =
            "lowerdir=" + at + "below,upperdir=" + at + "upper,workdir=" + at + "work";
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

    bool named_relatively = false; // the layers are mounted by names relative to the folder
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
    const expected::result& outcome = outcome_for(c, result);
    EXPECT_EQ(result.out, outcome.out);
    EXPECT_EQ(result.status, outcome.status);
    EXPECT_EQ(read_file(name), outcome.after);
    expect_staged(c.action);
}

// The upper layer's file is the overlay's file: a write there goes around the overlay's inode
// and its lease, and crc does not look there. It is seen as any writer around the lease is: by
// the status before crc's write (248) and after it, and by the content read back (247). Through
// the overlay, the other writer's open waits on crc's lease.
INSTANTIATE_TEST_SUITE_P(
    UpperLayer, OnOverlay,
    ::testing::Values(
        upper_layer_case{"untouched", "", {added, 0, abc_protected}},
        upper_layer_case{"rewritten_during_read", "patch@read", {write_error, 248, "Xbc"}},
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
        upper_layer_case{"mapped_after_write", "mapped@flush", {restore_error, 247, "Xbc\x97\x38"}},
        // Appended to through the overlay while crc reads: the lease makes that writer wait,
        // and crc leaves the file to it.
        upper_layer_case{.name = "appended_through_the_overlay_during_read",
                         .action = "append@read",
                         .expected = {write_error, 248, abc + log_line},
                         .through_overlay = true}),
    case_table::name_of);

// Where another process holds the file open through the overlay, or crc's output goes into it
// by the overlay's path.
struct opener_case {
    const char* name;
    const char* option;
    int flags;  // how the other process holds the file open; -1 when none does
    int stream; // the standard descriptor that the caller's shell points at the file; -1 for none
    std::string expected_out;
    int expected_status;
};

class OverlayOpener : public OverlayMount, public ::testing::WithParamInterface<opener_case> {};

TEST_P(OverlayOpener, IsRefusedAndTheFileLeftAlone)
{
    const opener_case& c = GetParam();
    const std::string name = mounted + "/image.bin";
    const std::string before = c.option == std::string("-a") ? abc : abc_protected;
    write_file(name, before); // through the overlay: the file is in the upper layer
    // The other process is this test: its descriptor stays open over crc's whole run.
    const int holder = c.flags < 0 ? -1 : ::open(name.c_str(), c.flags | O_CLOEXEC);
    ASSERT_TRUE(c.flags < 0 || holder >= 0);
    const int stream = c.stream;
    // As the caller's shell does for `crc -a FILE >> FILE`: open for appending.
    const run_result result = run_crc({c.option, name}, [name, stream] {
        if (stream < 0) {
            return;
        }
        const int appending = ::open(name.c_str(), O_WRONLY | O_APPEND);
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

INSTANTIATE_TEST_SUITE_P(Overlay, OverlayOpener,
                         ::testing::Values(opener_case{.name = "read_through_the_overlay",
                                                       .option = "-a",
                                                       .flags = O_RDONLY,
                                                       .stream = -1,
                                                       .expected_out = write_error,
                                                       .expected_status = 248},
                                           opener_case{.name = "appended_through_the_overlay",
                                                       .option = "-a",
                                                       .flags = O_WRONLY | O_APPEND,
                                                       .stream = -1,
                                                       .expected_out = write_error,
                                                       .expected_status = 248},
                                           opener_case{.name = "add_output_into_the_overlay",
                                                       .option = "-a",
                                                       .flags = -1,
                                                       .stream = STDOUT_FILENO,
                                                       .expected_out = "",
                                                       .expected_status = 252}),
                         case_table::name_of);

// `crc -a merged/f >> upper/f`: standard output or error is the overlay's file by its upper
// layer's path, another inode, which the overlay's size and times alone tell.
struct upper_output_case {
    const char* name;
    const char* option;
    int stream;            // the standard descriptor the shell points at the upper layer's file
    bool named_relatively; // the layers, crc's file and the stream all named from the folder
};

class OutputIntoTheUpperLayer : public OverlayMount,
                                public ::testing::WithParamInterface<upper_output_case> {
protected:
    OutputIntoTheUpperLayer()
    {
        named_relatively = GetParam().named_relatively;
    }
};

TEST_P(OutputIntoTheUpperLayer, IsRefusedAndTheFileNeverOpened)
{
    const upper_output_case& c = GetParam();
    const std::string name = mounted + "/image.bin";
    const std::string before = c.option == std::string("-a") ? abc : abc_protected;
    write_file(name, before);
    ASSERT_EQ(read_file(upper + "/image.bin"), before) << "the file is not in the upper layer";
    // The kernel's own report of every open of the overlay's file: the stream is opened through
    // the layer's folder, never through the overlay.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, name.c_str(), IN_OPEN), 0);
    const std::string at = c.named_relatively ? "" : folder + "/";
    const std::string argument = at + mount_point + "/image.bin";
    const std::string layer_file = at + "upper/image.bin";
    const std::string here = folder;
    const int stream = c.stream;
    const run_result result = run_crc({c.option, argument}, [here, layer_file, stream] {
        const int appending =
            ::chdir(here.c_str()) == 0 ? ::open(layer_file.c_str(), O_WRONLY | O_APPEND) : -1;
        if (appending < 0 || ::dup2(appending, stream) != stream) {
            ::_exit(125);
        }
        ::close(appending);
    });
    alignas(inotify_event) char events[sizeof(inotify_event) + NAME_MAX + 1];
    const ssize_t got = ::read(watch, events, sizeof events);
    ::close(watch);
    EXPECT_LT(got, 0) << "crc opened the file";
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 252);
    EXPECT_EQ(read_file(name), before);
    EXPECT_EQ(read_file(upper + "/image.bin"), before);
}

INSTANTIATE_TEST_SUITE_P(
    Overlay, OutputIntoTheUpperLayer,
    ::testing::Values(upper_output_case{"add_output", "-a", STDOUT_FILENO, false},
                      upper_output_case{"add_errors", "-a", STDERR_FILENO, false},
                      upper_output_case{"check_output", "-c", STDOUT_FILENO, false},
                      upper_output_case{"check_errors", "-c", STDERR_FILENO, false},
                      upper_output_case{"add_output_named_relatively", "-a", STDOUT_FILENO, true},
                      upper_output_case{"add_errors_named_relatively", "-a", STDERR_FILENO, true},
                      upper_output_case{"check_output_named_relatively", "-c", STDOUT_FILENO, true},
                      upper_output_case{"check_errors_named_relatively", "-c", STDERR_FILENO,
                                        true}),
    case_table::name_of);

// `crc -a upper/f >> merged/f`: the other way round, crc is given the upper layer's file and the
// stream is the overlay's file, which the overlay reports with that file's size and times. The
// stream's open through the overlay holds the layer's file open too, so without the refusal add
// mode finds another opener (248) and check mode compares (0 or 250), each line into the file.
struct overlay_output_case {
    const char* name;
    const char* option;
    int stream; // the standard descriptor the shell points at the overlay's file
};

class OutputThroughTheOverlay : public OverlayMount,
                                public ::testing::WithParamInterface<overlay_output_case> {};

TEST_P(OutputThroughTheOverlay, IsRefusedAndTheFileLeftAlone)
{
    const overlay_output_case& c = GetParam();
    const std::string name = mounted + "/image.bin";
    const std::string before = c.option == std::string("-a") ? abc : abc_protected;
    write_file(name, before);
    const std::string layer_file = upper + "/image.bin";
    ASSERT_EQ(read_file(layer_file), before) << "the file is not in the upper layer";
    const int stream = c.stream;
    const run_result result = run_crc({c.option, layer_file}, [name, stream] {
        const int appending = ::open(name.c_str(), O_WRONLY | O_APPEND);
        if (appending < 0 || ::dup2(appending, stream) != stream) {
            ::_exit(125);
        }
        ::close(appending);
    });
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 252);
    EXPECT_EQ(read_file(layer_file), before);
    EXPECT_EQ(read_file(name), before);
}

INSTANTIATE_TEST_SUITE_P(Overlay, OutputThroughTheOverlay,
                         ::testing::Values(overlay_output_case{"add_output", "-a", STDOUT_FILENO},
                                           overlay_output_case{"add_errors", "-a", STDERR_FILENO},
                                           overlay_output_case{"check_output", "-c", STDOUT_FILENO},
                                           overlay_output_case{"check_errors", "-c",
                                                               STDERR_FILENO}),
                         case_table::name_of);

// Returns the status of `path`, every field zero where it cannot be had.
struct stat status_of(const std::string& path)
{
    struct stat found {};
    ::stat(path.c_str(), &found);
    return found;
}

// Returns whether `a` and `b` are the same moment, to the nanosecond.
bool same_moment(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// An ordinary run with standard output a regular file elsewhere, even one of the file's own
// size and modification time, is not refused: its change time is its own.
TEST_F(OverlayMount, OutputIntoAnotherFileIsNotRefused)
{
    const std::string name = mounted + "/image.bin";
    const std::string log = folder + "/log";
    for (const bool same_size_and_mtime : {false, true}) {
        write_file(log, same_size_and_mtime ? std::string(abc.size(), '-') : "");
        write_file(name, abc);
        if (same_size_and_mtime) {
            // Until the clock has moved on from the file's change time, as a coarse one may not
            // have: the log's own is then another.
            struct stat looked = status_of(name);
            for (;;) {
                const timespec times[2] = {looked.st_atim, looked.st_mtim};
                ASSERT_EQ(::utimensat(AT_FDCWD, log.c_str(), times, 0), 0);
                if (!same_moment(status_of(log).st_ctim, looked.st_ctim)) {
                    break;
                }
                write_file(name, abc);
                looked = status_of(name);
            }
            const struct stat written = status_of(log);
            ASSERT_EQ(written.st_size, looked.st_size);
            ASSERT_TRUE(same_moment(written.st_mtim, looked.st_mtim));
        }
        const run_result result = run_crc({"-a", name}, [log] {
            const int appending = ::open(log.c_str(), O_WRONLY | O_APPEND);
            if (appending < 0 || ::dup2(appending, STDOUT_FILENO) != STDOUT_FILENO) {
                ::_exit(125);
            }
            ::close(appending);
        });
        EXPECT_EQ(result.status, 0) << same_size_and_mtime;
        EXPECT_EQ(read_file(log),
                  (same_size_and_mtime ? std::string(abc.size(), '-') : "") + std::string(added))
            << same_size_and_mtime;
        EXPECT_EQ(read_file(name), abc_protected) << same_size_and_mtime;
    }
}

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
    const ino_t before = status_of(name).st_ino;
    const run_result result = run_crc({c.option, name});
    EXPECT_EQ(result.out, c.expected.out);
    EXPECT_EQ(result.status, c.expected.status);
    EXPECT_EQ(read_file(name), c.expected.after);
    // Opened for writing, in check mode too, the file was copied up to the upper layer, and the
    // overlay now reports another inode number for it.
    EXPECT_EQ(read_file(upper + "/" + c.file), c.expected.after);
    EXPECT_NE(status_of(name).st_ino, before) << "the copy-up kept the inode number";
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
