// crc when the system calls it depends on fail, are interrupted, or race another process that
// opens or changes the file. The oracle is the file's bytes: a failed status query or read never
// leads to a CRC, an interrupted call is retried, another writer's bytes are never lost, and the
// file is exactly what the status promises (0: content and its trailer; 248: as it was, or as
// the other process left it; 247: crc says it may not be). Every row also proves, from the
// interposer's log, that its fault or action reached crc.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <linux/userfaultfd.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <filesystem>
#include <functional>
#include <sstream>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "blocked_reader.h"
#include "case_table.h"
#include "crc_reference.h"
#include "crc_folder.h"
#include "expected_output.h"
#include "loop_mount.h"
#include "ci_fixture.h"
#include "run_crc.h"
#include "test_config.h"
#include "test_seed.h"

namespace {

using expected::abc;
using expected::abc_protected;
using expected::added;
using expected::checked;
using expected::length_error;
using expected::read_error;
using expected::restore_error;
using expected::write_error;

const std::string log_line = "log line\n";
const std::string new_image = "new image\n";
constexpr int killed = -1;

// What an action that renames something over the file's name puts there.
enum class replacement { none, new_file, dev_null };

// How another process holds the file while crc runs.
enum class holder {
    none,
    reader,         // open for reading, as a viewer or `tail -f`
    appender,       // open for appending, as a logger
    shared_mapping, // written through a shared mapping, its descriptor closed
    record_lock,    // open, with an fcntl write lock over the whole file, as lockf takes
    flock_lock,     // open, with an exclusive flock, as flock(1) takes
};

// Who runs crc: the file's owner (as the tests run, root), who is granted a lease; or the user
// nobody on root's file, open to all, whom the kernel refuses a lease (EACCES), as on a shared
// build folder.
enum class caller { owner, not_owner };

struct fault_case {
    const char* name;
    const char* option;
    const char* fault = "";     // failing calls, comma-separated, see fault_injection.cpp
    const char* action = "";    // another process's change, WHAT@WHEN
    const char* unreached = ""; // faults set too, that must not fire: the call must never be made
    replacement swapped_in = replacement::none;
    holder held = holder::none;
    rlim_t size_limit = 0; // RLIMIT_FSIZE in bytes; 0 for none
    caller runs_as = caller::owner;
    expected::result expected; // a status of `killed` for a signal
    // The file system is asked past its cache (statx's AT_STATX_FORCE_SYNC), which a kernel
    // without statx cannot do: there the write's result stands, crc(1)'s limit.
    bool asked_past_cache = false;
};

using case_table::PrintTo;

// Returns the non-empty words of `list` between `separator`s.
std::vector<std::string> words(const std::string& list, char separator)
{
    std::vector<std::string> found;
    std::istringstream in(list);
    for (std::string word; std::getline(in, word, separator);) {
        if (!word.empty()) {
            found.push_back(word);
        }
    }
    return found;
}

// Holds `file` open the way `how` says, from construction to destruction.
class held_file {
public:
    held_file(const std::string& file, holder how)
    {
        switch (how) {
        case holder::none: break;
        case holder::reader: fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); break;
        case holder::appender: fd_ = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC); break;
        case holder::shared_mapping: {
            const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
            EXPECT_GE(fd, 0);
            mapping_ = ::mmap(nullptr, 1, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            EXPECT_NE(mapping_, MAP_FAILED);
            // Written to, as an editor that maps the file does; its descriptor is gone.
            static_cast<char*>(mapping_)[0] = file_first_byte(fd);
            ::close(fd);
            break;
        }
        case holder::record_lock: {
            fd_ = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
            struct flock whole {};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            EXPECT_EQ(::fcntl(fd_, F_SETLK, &whole), 0);
            break;
        }
        case holder::flock_lock:
            fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
            break;
        }
        if (how != holder::none && how != holder::shared_mapping) {
            EXPECT_GE(fd_, 0);
        }
    }
    held_file(const held_file&) = delete;
    held_file& operator=(const held_file&) = delete;
    ~held_file()
    {
        if (mapping_ != MAP_FAILED) {
            ::munmap(mapping_, 1);
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

private:
    static char file_first_byte(int fd)
    {
        char first = 0;
        EXPECT_EQ(::pread(fd, &first, 1, 0), 1);
        return first;
    }

    int fd_ = -1;
    void* mapping_ = MAP_FAILED;
};

class Faults : public CrcFolder, public ::testing::WithParamInterface<fault_case> {
protected:
    void SetUp() override
    {
        if (sanitized_build || emulated_build || static_build) {
            GTEST_SKIP() << "faults are injected by preloading, which needs a plain dynamic build";
        }
        CrcFolder::SetUp();
    }

    // Runs crc with `faults`, `action` and `size_limit` on `target` and returns what it did.
    // `also` runs in crc's process last, before crc starts.
    run_result run_with(const char* option, const char* faults, const char* action,
                        rlim_t size_limit, const std::string& target,
                        const std::function<void()>& also = {}) const
    {
        const std::string settings[][2] = {{"LD_PRELOAD", interposer},
                                           {"CRC_TEST_FAULT", faults},
                                           {"CRC_TEST_ACTION", action},
                                           {"CRC_TEST_FILE", target},
                                           {"CRC_TEST_REPLACEMENT", replacement_path()},
                                           {"CRC_TEST_LOG", log_path()},
                                           {"CRC_TEST_RELEASE", release_path()}};
        return run_program(command_for(program), {option, target},
                           [settings, size_limit, also, become = become] {
                               for (const auto& setting : settings) {
                                   ::setenv(setting[0].c_str(), setting[1].c_str(), 1);
                               }
                               // Only the soft limit binds crc; another writer is not bound by it.
                               const rlimit cap{size_limit, RLIM_INFINITY};
                               if (size_limit != 0 && ::setrlimit(RLIMIT_FSIZE, &cap) != 0) {
                                   ::_exit(126);
                               }
                               if (become) {
                                   become();
                               }
                               if (also) {
                                   also();
                               }
                           });
    }

    // Has crc run as nobody from here on, on the file and its log left open to all (root only).
    // The build tree may be out of nobody's reach, and the loader
    // then skips the interposer without a word: crc and the interposer run as copies from the
    // test's own folder.
    void run_as_nobody()
    {
        program = folder + "/crc";
        interposer = folder + "/fault_injection.so";
        std::filesystem::copy_file(crc_path(), program);
        std::filesystem::copy_file(FAULT_INJECTION_LIBRARY, interposer);
        write_file(log_path(), "");
        EXPECT_EQ(::chmod(log_path().c_str(), 0666), 0);
        EXPECT_EQ(::chmod(file.c_str(), 0666), 0);
        become = [] {
            constexpr uid_t nobody = 65534;
            constexpr gid_t nogroup = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(nobody) != 0) {
                ::_exit(126);
            }
        };
    }

    // What the interposer says fired, one fault or action a line.
    std::vector<std::string> fired() const
    {
        return words(read_file(log_path()) == "<missing>" ? "" : read_file(log_path()), '\n');
    }

    // Returns whether the interposer says `name` fired.
    bool has_fired(const std::string& name) const
    {
        const std::vector<std::string> all = fired();
        return std::find(all.begin(), all.end(), name) != all.end();
    }

    // Where the interposer logs what fired, and where a replacement waits to be renamed over the
    // file.
    std::string log_path() const
    {
        return folder + "/fired.log";
    }
    std::string replacement_path() const
    {
        return folder + "/replacement";
    }
    // The file whose creation lets a crc held by the action `hold` go on.
    std::string release_path() const
    {
        return folder + "/release";
    }

    // Waits until the interposer says `name` fired; false if it has not within ten seconds.
    bool fired_within_ten_seconds(const std::string& name) const
    {
        for (int waited_ms = 0; waited_ms < 10000; waited_ms += 2) {
            if (has_fired(name)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // A second name for the file crc will open, which still leads to it once the file's own
    // name leads elsewhere.
    std::string original_path() const
    {
        return folder + "/original";
    }

    // The crc that runs, the interposer preloaded into it, and who it runs as.
    std::string program = crc_path();
    std::string interposer = FAULT_INJECTION_LIBRARY;
    std::function<void()> become;
};

TEST_P(Faults, LeaveTheFileAsTheStatusSays)
{
    const fault_case& c = GetParam();
    if (c.runs_as == caller::not_owner && ::geteuid() != 0) {
        SKIP_UNLESS_IN_CI("a caller refused a lease is staged as nobody on root's file: root");
    }
    const std::string before = c.option == std::string("-a") ? abc : abc_protected;
    write_file(file, before);
    if (c.runs_as == caller::not_owner) {
        run_as_nobody();
    }
    // A time long past, which a change during the run cannot give the file again.
    const timespec old_times[2] = {{1'000'000'000, 123}, {1'000'000'000, 123}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old_times, 0), 0);
    ASSERT_EQ(::link(file.c_str(), original_path().c_str()), 0);
    std::string name_after = c.expected.after;
    if (c.swapped_in == replacement::new_file) {
        write_file(replacement_path(), new_image);
        name_after = new_image;
    } else if (c.swapped_in == replacement::dev_null) {
        ASSERT_EQ(::symlink("/dev/null", replacement_path().c_str()), 0);
        name_after = "";
    }

    const std::string set_faults = std::string(c.fault) + "," + c.unreached;
    run_result result;
    struct stat at_start {};
    {
        const held_file other(file, c.held);
        ASSERT_EQ(::stat(file.c_str(), &at_start), 0);
        result = run_with(c.option, set_faults.c_str(), c.action, c.size_limit, file);
    }
    if (c.asked_past_cache && kernel_without_statx()) {
        // The file system answers from its cache, which the change never reaches.
        EXPECT_EQ(result.out, "crc=9738\r\n");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_file(original_path()), abc_protected);
        EXPECT_FALSE(has_fired("status_moves")) << "crc asked past the cache";
        return;
    }
    EXPECT_EQ(result.out, c.expected.out);
    EXPECT_EQ(result.status, c.expected.status);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(original_path()), c.expected.after);
    // 248: the file as it was, its modification time too; or as another writer left it, with
    // that writer's time, which a build tool must see.
    if (result.status == 248) {
        struct stat after {};
        ASSERT_EQ(::stat(original_path().c_str(), &after), 0);
        const bool old_time = after.st_mtim.tv_sec == at_start.st_mtim.tv_sec &&
                              after.st_mtim.tv_nsec == at_start.st_mtim.tv_nsec;
        EXPECT_EQ(old_time, c.expected.after == before)
            << "modification time " << after.st_mtim.tv_sec;
    }
    // Whatever was put under the name is left as it was put there.
    EXPECT_EQ(read_file(file), name_after);
    // A fault that never reached crc proves nothing: a misspelt name or a changed call fails.
    for (const std::string& fault : words(c.fault, ',')) {
        EXPECT_TRUE(has_fired(fault)) << fault << " never fired";
    }
    if (*c.action != '\0') {
        const std::string action = words(c.action, '#').front();
        EXPECT_TRUE(has_fired(action)) << action << " never happened";
    }
    for (const std::string& fault : words(c.unreached, ',')) {
        EXPECT_FALSE(has_fired(fault)) << fault << " fired: the call was made";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Injected, Faults,
    ::testing::Values(
        // Reading: never a CRC over bytes that were not read.
        fault_case{.name = "statx_check",
                   .option = "-c",
                   .fault = "statx",
                   .expected = {read_error, 249, abc_protected}},
        fault_case{.name = "statx_add",
                   .option = "-a",
                   .fault = "statx",
                   .expected = {read_error, 249, abc}},
        // Refused by the file system, not by an old kernel: an error, not a look at the cache.
        fault_case{.name = "statx_refused_by_the_file_system",
                   .option = "-a",
                   .fault = "statx_refused",
                   .expected = {read_error, 249, abc},
                   .asked_past_cache = true},
        fault_case{.name = "read_error",
                   .option = "-a",
                   .fault = "read_error",
                   .expected = {read_error, 249, abc}},
        fault_case{.name = "read_short_then_end",
                   .option = "-a",
                   .fault = "read_short_then_end",
                   .expected = {read_error, 249, abc}},
        fault_case{.name = "read_interrupted",
                   .option = "-a",
                   .fault = "read_interrupted",
                   .expected = {added, 0, abc_protected}},
        fault_case{.name = "read_in_pieces",
                   .option = "-c",
                   .fault = "read_in_pieces",
                   .expected = {checked, 0, abc_protected}},
        // Writing and flushing: a failure takes crc's bytes back.
        fault_case{.name = "write_interrupted",
                   .option = "-a",
                   .fault = "write_interrupted",
                   .expected = {added, 0, abc_protected}},
        fault_case{.name = "write_one_byte_then_rest",
                   .option = "-a",
                   .fault = "write_one_byte_then_rest",
                   .expected = {added, 0, abc_protected}},
        fault_case{.name = "write_one_byte_then_error",
                   .option = "-a",
                   .fault = "write_one_byte_then_error",
                   .expected = {write_error, 248, abc}},
        fault_case{.name = "flush",
                   .option = "-a",
                   .fault = "fdatasync",
                   .expected = {write_error, 248, abc}},
        // Under a lease, an append begun as crc takes its bytes back waits, and follows the cut.
        fault_case{.name = "appended_during_cut",
                   .option = "-a",
                   .fault = "fdatasync",
                   .action = "append@cut",
                   .expected = {write_error, 248, abc + log_line}},
        // Double faults: what crc wrote cannot be taken back for sure, and it says so.
        fault_case{.name = "flush_always",
                   .option = "-a",
                   .fault = "fdatasync_always",
                   .expected = {restore_error, 247, abc}},
        fault_case{.name = "cut_back_fails",
                   .option = "-a",
                   .fault = "write_one_byte_then_error,ftruncate",
                   .expected = {restore_error, 247, abc + "\x97"}},
        // Where the file system cannot search for data, a check still reads from the start.
        fault_case{.name = "search_unsupported_while_checked",
                   .option = "-c",
                   .fault = "lseek",
                   .expected = {checked, 0, abc_protected}},
        // A file-size limit that the trailer would cross, at the file's size (no trailer byte
        // fits) or one byte past it (only the high byte would): refused before anything is
        // written, so there is nothing to cut back. One byte more and it fits.
        fault_case{.name = "over_size_limit_by_two_bytes",
                   .option = "-a",
                   .unreached = "write_error,ftruncate",
                   .size_limit = 3,
                   .expected = {write_error, 248, abc}},
        fault_case{.name = "over_size_limit",
                   .option = "-a",
                   .unreached = "write_error,ftruncate",
                   .size_limit = 4,
                   .expected = {write_error, 248, abc}},
        fault_case{.name = "at_size_limit",
                   .option = "-a",
                   .size_limit = 5,
                   .expected = {added, 0, abc_protected}},
        // Another process has the file open: no lease, nothing written.
        fault_case{.name = "held_open_for_reading",
                   .option = "-a",
                   .unreached = "write_error",
                   .held = holder::reader,
                   .expected = {write_error, 248, abc}},
        fault_case{.name = "held_open_for_appending",
                   .option = "-a",
                   .unreached = "write_error",
                   .held = holder::appender,
                   .expected = {write_error, 248, abc}},
        fault_case{.name = "held_through_shared_mapping",
                   .option = "-a",
                   .unreached = "write_error",
                   .held = holder::shared_mapping,
                   .expected = {write_error, 248, abc}},
        fault_case{.name = "held_open_while_checked",
                   .option = "-c",
                   .held = holder::reader,
                   .expected = {checked, 0, abc_protected}},
        // Check mode writes nothing and takes no lock, so another process's lock is no matter.
        fault_case{.name = "flock_held_while_checked",
                   .option = "-c",
                   .held = holder::flock_lock,
                   .expected = {checked, 0, abc_protected}},
        // A file written while it is checked may have been read part old, part new: its status
        // after the read is not the one before it.
        fault_case{.name = "rewritten_while_checked",
                   .option = "-c",
                   .action = "patch@read",
                   .expected = {read_error, 249, "Xbc\x97\x38"}},
        fault_case{.name = "appended_while_checked",
                   .option = "-c",
                   .action = "append@read",
                   .expected = {read_error, 249, abc_protected + log_line}},
        // Under the lease, another process's open or truncate waits for crc. Begun before the
        // trailer's write, it leaves the file to that process: nothing written.
        fault_case{.name = "appended_during_read",
                   .option = "-a",
                   .action = "append@read",
                   .expected = {write_error, 248, abc + log_line}},
        fault_case{.name = "rewritten_during_read",
                   .option = "-a",
                   .action = "patch@read",
                   .expected = {write_error, 248, "Xbc"}},
        fault_case{.name = "shrunk_during_read",
                   .option = "-a",
                   .action = "shrink@read",
                   .expected = {write_error, 248, "ab"}},
        fault_case{.name = "break_pending_before_write",
                   .option = "-a",
                   .action = "append@lease",
                   .unreached = "write_error",
                   .expected = {write_error, 248, abc + log_line}},
        // Begun after the write, it waits until crc is done: its line follows the trailer.
        fault_case{.name = "opened_after_write",
                   .option = "-a",
                   .action = "append@flush",
                   .expected = {added, 0, abc_protected + log_line}},
        // Unless crc was held up past the lease-break time (stopped, or a slow flush): then the
        // kernel took the lease from its record of crc's descriptor and let that process in
        // unseen, and crc cannot vouch for the file, nor cut it, whatever the setting says
        // (here still 45 s). Without /proc that record cannot be read: any break counts.
        fault_case{.name = "lease_ran_out_after_write",
                   .option = "-a",
                   .fault = "lease_expired",
                   .unreached = "ftruncate",
                   .expected = {restore_error, 247, abc_protected}},
        fault_case{.name = "lease_ran_out_before_a_short_write_failed",
                   .option = "-a",
                   .fault = "lease_expired,write_one_byte_then_error",
                   .unreached = "ftruncate",
                   .expected = {restore_error, 247, abc + "\x97"}},
        // A look at the file after the write fails: crc cannot tell where its bytes went.
        fault_case{.name = "look_after_write_fails",
                   .option = "-a",
                   .fault = "statx_after_write",
                   .unreached = "ftruncate",
                   .expected = {restore_error, 247, abc_protected}},
        fault_case{.name = "no_lease_look_after_write_fails",
                   .option = "-a",
                   .fault = "lease_refused,statx_after_write",
                   .unreached = "ftruncate",
                   .runs_as = caller::not_owner,
                   .expected = {restore_error, 247, abc_protected}},
        fault_case{.name = "no_proc_opened_after_write",
                   .option = "-a",
                   .fault = "no_proc",
                   .action = "append@flush",
                   .unreached = "ftruncate",
                   .expected = {restore_error, 247, abc_protected + log_line}},
        // On FUSE, overlayfs and network file systems a writer can reach the file around the
        // lease: the file's status, asked past any cache, must still be what crc's write left.
        fault_case{.name = "on_fuse",
                   .option = "-a",
                   .fault = "on_fuse",
                   .expected = {added, 0, abc_protected}},
        fault_case{.name = "on_fuse_changed_after_write",
                   .option = "-a",
                   .fault = "on_fuse,status_moves",
                   .unreached = "ftruncate",
                   .expected = {restore_error, 247, abc_protected},
                   .asked_past_cache = true},
        fault_case{.name = "no_lease_changed_after_write",
                   .option = "-a",
                   .fault = "lease_refused,status_moves",
                   .unreached = "ftruncate",
                   .runs_as = caller::not_owner,
                   .expected = {restore_error, 247, abc_protected},
                   .asked_past_cache = true},
        // A rename needs no open: the name check catches it.
        fault_case{.name = "renamed_over_during_read",
                   .option = "-a",
                   .action = "replace@read",
                   .swapped_in = replacement::new_file,
                   .expected = {write_error, 248, abc}},
        fault_case{.name = "renamed_over_before_flush",
                   .option = "-a",
                   .action = "replace@flush",
                   .swapped_in = replacement::new_file,
                   .expected = {write_error, 248, abc}},
        // A signal during the write waits until the file is whole, or as it was.
        fault_case{.name = "sigterm_during_write",
                   .option = "-a",
                   .action = "sigterm@write",
                   .expected = {"", killed, abc_protected}},
        fault_case{.name = "sigterm_after_short_write",
                   .option = "-a",
                   .fault = "write_one_byte_then_error",
                   .action = "sigterm@write#2",
                   .expected = {"", killed, abc}},
        // A signal at a short write whose cut then fails: crc still settles first, and the
        // file keeps the content and the trailer's one byte that landed, as 247 would say.
        fault_case{.name = "sigterm_after_short_write_whose_cut_fails",
                   .option = "-a",
                   .fault = "write_one_byte_then_error,ftruncate",
                   .action = "sigterm@write#2",
                   .expected = {"", killed, abc + "\x97"}},
        // The C library's two reserved signals too, whose default action ends crc as well.
        fault_case{.name = "signal_32_during_failed_flush",
                   .option = "-a",
                   .fault = "fdatasync",
                   .action = "signal_32@flush",
                   .expected = {"", killed, abc}},
        fault_case{.name = "signal_33_during_failed_flush",
                   .option = "-a",
                   .fault = "fdatasync",
                   .action = "signal_33@flush",
                   .expected = {"", killed, abc}},
        // Ctrl-C, a hang-up and a real-time signal alike, at the write and at the look at the
        // file's end that comes before a cut.
        fault_case{.name = "sigint_during_write",
                   .option = "-a",
                   .action = "sigint@write",
                   .expected = {"", killed, abc_protected}},
        fault_case{.name = "sighup_during_write",
                   .option = "-a",
                   .action = "sighup@write",
                   .expected = {"", killed, abc_protected}},
        fault_case{.name = "realtime_signal_during_write",
                   .option = "-a",
                   .action = "sigrt@write",
                   .expected = {"", killed, abc_protected}},
        fault_case{.name = "sigint_during_read_back_before_cut",
                   .option = "-a",
                   .fault = "fdatasync",
                   .action = "sigint@read_back",
                   .expected = {"", killed, abc}},
        fault_case{.name = "sighup_during_read_back_before_cut",
                   .option = "-a",
                   .fault = "fdatasync",
                   .action = "sighup@read_back",
                   .expected = {"", killed, abc}},
        fault_case{.name = "realtime_signal_during_read_back_before_cut",
                   .option = "-a",
                   .fault = "fdatasync",
                   .action = "sigrt@read_back",
                   .expected = {"", killed, abc}},
        // Without a lease, refused by the kernel to a caller who does not own the file: locks of
        // both kinds, the checks of the file's size, times and name, and no cut once another
        // writer has been seen.
        fault_case{.name = "no_lease",
                   .option = "-a",
                   .fault = "lease_refused",
                   .runs_as = caller::not_owner,
                   .expected = {added, 0, abc_protected}},
        fault_case{.name = "no_lease_no_locks",
                   .option = "-a",
                   .fault = "lease_refused,no_locks",
                   .runs_as = caller::not_owner,
                   .expected = {added, 0, abc_protected}},
        fault_case{.name = "no_lease_record_lock_held",
                   .option = "-a",
                   .fault = "lease_refused",
                   .unreached = "write_error",
                   .held = holder::record_lock,
                   .runs_as = caller::not_owner,
                   .expected = {write_error, 248, abc}},
        fault_case{.name = "no_lease_flock_held",
                   .option = "-a",
                   .fault = "lease_refused",
                   .unreached = "write_error",
                   .held = holder::flock_lock,
                   .runs_as = caller::not_owner,
                   .expected = {write_error, 248, abc}},
        // A reader or `tail -f` holds the file: with no lease to tell of it, crc goes on.
        fault_case{.name = "no_lease_held_open_for_reading_is_unseen",
                   .option = "-a",
                   .fault = "lease_refused",
                   .held = holder::reader,
                   .runs_as = caller::not_owner,
                   .expected = {added, 0, abc_protected}},
        fault_case{.name = "no_lease_grows_before_lock",
                   .option = "-a",
                   .fault = "lease_refused",
                   .action = "append@lock",
                   .runs_as = caller::not_owner,
                   .expected = {write_error, 248, abc + log_line}},
        fault_case{.name = "no_lease_no_locks_grows_before_lock",
                   .option = "-a",
                   .fault = "lease_refused,no_locks",
                   .action = "append@lock",
                   .runs_as = caller::not_owner,
                   .expected = {write_error, 248, abc + log_line}},
        fault_case{.name = "no_lease_shrinks_before_lock",
                   .option = "-a",
                   .fault = "lease_refused",
                   .action = "shrink@lock",
                   .runs_as = caller::not_owner,
                   .expected = {write_error, 248, "ab"}},
        fault_case{.name = "no_lease_rewritten_after_read",
                   .option = "-a",
                   .fault = "lease_refused",
                   .action = "patch@read",
                   .runs_as = caller::not_owner,
                   .expected = {write_error, 248, "Xbc"}},
        // The file rewritten just before a write that fails: crc's cut leaves that writer's
        // bytes, and its time.
        fault_case{.name = "no_lease_rewritten_before_failed_write",
                   .option = "-a",
                   .fault = "lease_refused,write_error",
                   .action = "patch@write",
                   .runs_as = caller::not_owner,
                   .expected = {write_error, 248, "Xbc"}},
        fault_case{.name = "no_lease_rewritten_before_short_write",
                   .option = "-a",
                   .fault = "lease_refused,write_one_byte_then_error",
                   .action = "patch@write",
                   .runs_as = caller::not_owner,
                   .expected = {write_error, 248, "Xbc"}},
        // The same for the file's owner, who could set the time back, with no lease as over
        // NFS: the kernel would grant the owner one here, so its refusal is the interposer's.
        fault_case{.name = "no_lease_for_the_owner_rewritten_before_failed_write",
                   .option = "-a",
                   .fault = "no_lease,write_error",
                   .action = "patch@write",
                   .expected = {write_error, 248, "Xbc"}},
        fault_case{.name = "no_lease_for_the_owner_rewritten_before_short_write",
                   .option = "-a",
                   .fault = "no_lease,write_one_byte_then_error",
                   .action = "patch@write",
                   .expected = {write_error, 248, "Xbc"}},
        fault_case{.name = "no_lease_appended_before_write",
                   .option = "-a",
                   .fault = "lease_refused",
                   .action = "append@write",
                   .unreached = "ftruncate",
                   .runs_as = caller::not_owner,
                   .expected = {restore_error, 247, abc + log_line + "\x97\x38"}},
        fault_case{.name = "no_lease_appended_before_write_at_limit",
                   .option = "-a",
                   .fault = "lease_refused",
                   .action = "append@write",
                   .size_limit = 5,
                   .runs_as = caller::not_owner,
                   .expected = {write_error, 248, abc + log_line}},
        fault_case{.name = "no_lease_appended_after_trailer",
                   .option = "-a",
                   .fault = "lease_refused",
                   .action = "append@flush",
                   .runs_as = caller::not_owner,
                   .expected = {restore_error, 247, abc_protected + log_line}},
        // Rewritten once crc has read the content back, over bytes it has already compared.
        fault_case{.name = "no_lease_rewritten_during_read_back",
                   .option = "-a",
                   .fault = "lease_refused",
                   .action = "patch@read_back#2",
                   .runs_as = caller::not_owner,
                   .expected = {restore_error, 247, "Xbc\x97\x38"}},
        fault_case{.name = "no_lease_appended_after_trailer_flush_fails",
                   .option = "-a",
                   .fault = "lease_refused,fdatasync",
                   .action = "append@flush",
                   .unreached = "ftruncate",
                   .runs_as = caller::not_owner,
                   .expected = {restore_error, 247, abc_protected + log_line}},
        // A device is swapped in right after crc's first look: crc holds on to the file it
        // looked at and never opens the device.
        fault_case{.name = "device_after_look_check",
                   .option = "-c",
                   .action = "replace@open",
                   .swapped_in = replacement::dev_null,
                   .expected = {checked, 0, abc_protected}},
        fault_case{.name = "device_after_look_add",
                   .option = "-a",
                   .action = "replace@open",
                   .swapped_in = replacement::dev_null,
                   .expected = {write_error, 248, abc}},
        // Without /proc, crc opens by name again and compares what it opened with what it saw.
        fault_case{.name = "no_proc",
                   .option = "-a",
                   .fault = "no_proc",
                   .expected = {added, 0, abc_protected}},
        fault_case{.name = "no_proc_device_after_look",
                   .option = "-c",
                   .fault = "no_proc",
                   .action = "replace@open",
                   .swapped_in = replacement::dev_null,
                   .expected = {length_error, 251, abc_protected}},
        fault_case{.name = "no_proc_renamed_over_after_look",
                   .option = "-a",
                   .fault = "no_proc",
                   .action = "replace@open",
                   .swapped_in = replacement::new_file,
                   .expected = {length_error, 251, abc}},
        // A regular file on a file system that is no storage (sysfs here) is never opened to be
        // written, in either mode.
        fault_case{.name = "pseudo_file_system_check",
                   .option = "-c",
                   .fault = "pseudo_fs",
                   .expected = {length_error, 251, abc_protected}},
        fault_case{.name = "pseudo_file_system_add",
                   .option = "-a",
                   .fault = "pseudo_fs",
                   .unreached = "write_error",
                   .expected = {length_error, 251, abc}}),
    case_table::name_of);

TEST_F(Faults, FifoSwappedInAfterTheLookIsNeverOpened)
{
    const std::string fifo = replacement_path();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const BlockedReader reader(fifo);
    write_file(file, abc_protected);
    ASSERT_EQ(::link(file.c_str(), original_path().c_str()), 0);
    const run_result result = run_with("-c", "", "replace@open", 0, file);
    EXPECT_EQ(result.out, checked);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(original_path()), abc_protected);
    EXPECT_TRUE(has_fired("replace@open"));
    // Had crc opened the FIFO, the reader's open would have returned before crc exited.
    EXPECT_FALSE(reader.woken_within(200)) << "the waiting reader was woken";
}

TEST_F(Faults, OpenWaitingOnAnotherLeaseGivesUpAtTheBound)
{
    // Another process's lease that is never given up, with a lease-break time of 0, would keep
    // the open waiting for ever: each refused open here passes a second of crc's clock.
    for (const char* option : {"-c", "-a"}) {
        write_file(file, abc_protected);
        ::unlink(log_path().c_str());
        const run_result result = run_with(option, "open_would_block", "", 0, file);
        EXPECT_EQ(result.out, "file open error(file:" + file + ")") << option;
        EXPECT_EQ(result.status, 252) << option;
        EXPECT_EQ(read_file(file), abc_protected) << option;
        const std::vector<std::string> all = fired();
        const auto refused = std::count(all.begin(), all.end(), "open_would_block");
        // Tried again until 45 seconds have passed: not given up early, not waited on longer.
        EXPECT_EQ(refused, 45) << option;
    }
}

// Returns what the standard descriptors 0, 1 and 2 of the one process that has `file` open lead
// to, as the kernel says; empty when no process or more than one has it open.
std::vector<std::string> standard_descriptors_of_the_opener(const std::string& file)
{
    namespace fs = std::filesystem;
    std::vector<std::string> found;
    int openers = 0;
    for (const fs::directory_entry& process : fs::directory_iterator("/proc")) {
        const std::string pid = process.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code error;
        bool opens_it = false;
        for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", error)) {
            opens_it = opens_it || fs::read_symlink(fd.path(), error) == file;
        }
        if (!opens_it) {
            continue;
        }
        ++openers;
        found.clear();
        for (const char* fd : {"0", "1", "2"}) {
            const fs::path target = fs::read_symlink(process.path() / "fd" / fd, error);
            found.push_back(error ? "<closed>" : target.string());
        }
    }
    return openers == 1 ? found : std::vector<std::string>{};
}

TEST_F(Faults, ClosedStandardDescriptorsAreNeverTheFile)
{
    // A caller that closed standard input and output (`crc -c f <&- >&-`) leaves descriptors 0
    // and 1 free: the file's first descriptor would take 0 and its read-write one 1, where the
    // result line is written. Held in its read, crc must have /dev/null there, not the file.
    const auto close_input_and_output = [] {
        ::close(STDIN_FILENO);
        ::close(STDOUT_FILENO);
    };
    for (const char* option : {"-c", "-a"}) {
        write_file(file, option == std::string("-c") ? abc_protected : abc);
        ::unlink(log_path().c_str());
        ::unlink(release_path().c_str());
        run_result held;
        std::thread run(
            [&] { held = run_with(option, "", "hold@read", 0, file, close_input_and_output); });
        const bool holding = fired_within_ten_seconds("hold@read");
        const std::vector<std::string> descriptors =
            holding ? standard_descriptors_of_the_opener(file) : std::vector<std::string>{};
        write_file(release_path(), "");
        run.join();
        // The interposer holds only a read past standard error: a file read as 0, 1 or 2 is
        // never held.
        ASSERT_TRUE(holding) << option << ": crc never read the file past standard error";
        ASSERT_EQ(descriptors.size(), 3u) << option << ": crc was not the file's one opener";
        EXPECT_EQ(descriptors[0], "/dev/null") << option;
        EXPECT_EQ(descriptors[1], "/dev/null") << option;
        EXPECT_EQ(descriptors[2].rfind("pipe:", 0), 0u) << option << ": " << descriptors[2];
        EXPECT_EQ(held.status, 0) << option;
        EXPECT_EQ(held.err, "") << option;
        EXPECT_EQ(read_file(file), abc_protected) << option;
    }
}

TEST_F(Faults, TwoChecksSideBySideBothGiveAResult)
{
    // Check mode takes no lease and no lock: a second check runs while the first is held in its
    // read, and both give their result.
    write_file(file, abc_protected);
    run_result held;
    std::thread first([&] { held = run_with("-c", "", "hold@read", 0, file); });
    const bool holding = fired_within_ten_seconds("hold@read");
    const run_result second = holding ? run_crc({"-c", file}) : run_result{};
    write_file(release_path(), "");
    first.join();
    ASSERT_TRUE(holding) << "the first check was never held in its read";
    EXPECT_EQ(second.out, checked);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(held.out, checked);
    EXPECT_EQ(held.status, 0);
    EXPECT_EQ(read_file(file), abc_protected);
}

TEST_F(Faults, OverlappingAppendsActAsOneAfterTheOther)
{
    // The first run is held at one of its steps, chosen at random, while a second starts on the
    // same file; every time, the pair ends in one of the three outcomes crc(1) names.
    const char* const moments[] = {"open", "read", "lease", "write", "flush", "read_back"};
    const std::string twice_protected = abc_protected + "\x8c\x3d";
    std::mt19937_64 random(test_seed());
    int first_refused = 0, both_added = 0, both_refused = 0;
    for (int run = 0; run < 30; ++run) {
        const std::string hold = std::string("hold@") + moments[random() % std::size(moments)];
        write_file(file, abc);
        ::unlink(log_path().c_str());
        ::unlink(release_path().c_str());
        run_result first;
        run_result second;
        std::thread held([&] { first = run_with("-a", "", hold.c_str(), 0, file); });
        const bool holding = fired_within_ten_seconds(hold);
        std::thread other([&] {
            if (holding) {
                second = run_crc({"-a", file});
            }
        });
        // Time for the second run's open to begin waiting on the first one's lease.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        write_file(release_path(), "");
        held.join();
        other.join();
        ASSERT_TRUE(holding) << hold << " never happened";
        const std::string after = read_file(file);
        const int lower = std::min(first.status, second.status);
        const int higher = std::max(first.status, second.status);
        if (lower == 0 && higher == 248 && after == abc_protected) {
            ++first_refused;
        } else if (lower == 0 && higher == 0 && after == twice_protected) {
            ++both_added;
        } else if (lower == 248 && higher == 248 && after == abc) {
            ++both_refused;
        } else {
            ADD_FAILURE() << hold << ": statuses " << first.status << " (held) and "
                          << second.status << ", file of " << after.size() << " bytes";
        }
        EXPECT_EQ(first.err + second.err, "") << hold;
    }
    std::printf("overlapping appends: %d one refused, %d both added, %d both refused\n",
                first_refused, both_added, both_refused);
}

// Returns a regular file under /sys that its owner may write, or "" when there is none here.
std::string writable_sysfs_file()
{
    namespace fs = std::filesystem;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator("/sys/kernel", error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it.depth() > 3) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code status_error;
        const fs::file_status status = it->symlink_status(status_error);
        if (!status_error && fs::is_regular_file(status) &&
            (status.permissions() & fs::perms::owner_write) != fs::perms::none) {
            return it->path();
        }
    }
    return "";
}

// A file system of `type` mounted on a folder of its own for as long as it lives; mounted()
// says whether that could be done (root only).
class kernel_mount {
public:
    kernel_mount(const std::string& folder, const char* type) : at_(folder + "/" + type)
    {
        mounted_ = ::mkdir(at_.c_str(), 0700) == 0 &&
                   ::mount(type, at_.c_str(), type, MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
    }
    kernel_mount(const kernel_mount&) = delete;
    kernel_mount& operator=(const kernel_mount&) = delete;
    ~kernel_mount()
    {
        if (mounted_) {
            ::umount2(at_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const
    {
        return mounted_;
    }
    std::string path(const char* name) const
    {
        return at_ + "/" + name;
    }

private:
    std::string at_;
    bool mounted_ = false;
};

TEST_F(Faults, RealKernelInterfaceFilesAreNeverOpenedForWriting)
{
    // Every read-write open and every write crc might make fails in the interposer, and is
    // recorded, so nothing can ever reach the kernel even if the refusal broke.
    std::vector<std::string> targets;
    if (::access("/proc/self/ns/net", F_OK) == 0) {
        targets.push_back("/proc/self/ns/net"); // nsfs: crc's own namespace
    }
    if (const std::string sysfs = writable_sysfs_file(); !sysfs.empty()) {
        targets.push_back(sysfs);
    }
    const kernel_mount binfmt_misc(folder, "binfmt_misc");
    if (binfmt_misc.mounted()) {
        targets.push_back(binfmt_misc.path("status"));
    }
    const kernel_mount mqueue(folder, "mqueue");
    if (mqueue.mounted()) {
        const std::string queue = mqueue.path("queue");
        const int fd = ::open(queue.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ::close(fd);
        if (fd >= 0) {
            targets.push_back(queue);
        }
    }
    if (targets.empty()) {
        SKIP_UNLESS_IN_CI("no kernel-interface file could be had here");
    }
    for (const std::string& target : targets) {
        for (const char* option : {"-c", "-a"}) {
            ::unlink(log_path().c_str());
            const run_result result =
                run_with(option, "read_write_open,write_error", "", 0, target);
            EXPECT_EQ(result.out, length_error) << option << " " << target;
            EXPECT_EQ(result.status, 251) << option << " " << target;
            EXPECT_FALSE(has_fired("read_write_open")) << option << " opened " << target;
            EXPECT_FALSE(has_fired("write_error")) << option << " wrote to " << target;
        }
    }
    if (targets.size() < 4) {
        std::printf("only %zu kernel-interface files could be had here (binfmt_misc and mqueue "
                    "need root)\n",
                    targets.size());
    }
}

// A rewrite of a file in place by one write(2) that the kernel holds half done: its source
// buffer's last page is missing (userfaultfd), so the write stops there, the file's lock held,
// its time already moved and its earlier pages already new, until the test supplies that page.
class held_rewrite {
public:
    // Starts writing `bytes` over the start of the file `path`, and returns once the write waits.
    held_rewrite(const std::string& path, const std::string& bytes)
        : page_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))), bytes_(bytes)
    {
        faults_ = static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC));
        uffdio_api api{.api = UFFD_API, .features = 0, .ioctls = 0};
        if (faults_ < 0 || ::ioctl(faults_, UFFDIO_API, &api) != 0) {
            return;
        }
        length_ = (bytes.size() + page_ - 1) / page_ * page_;
        void* const mapped =
            ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            return;
        }
        buffer_ = static_cast<char*>(mapped);
        last_ = buffer_ + length_ - page_;
        std::memcpy(buffer_, bytes.data(), static_cast<std::size_t>(last_ - buffer_));
        uffdio_register missing{};
        missing.range = {reinterpret_cast<std::uintptr_t>(last_), page_};
        missing.mode = UFFDIO_REGISTER_MODE_MISSING;
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0 || ::ioctl(faults_, UFFDIO_REGISTER, &missing) != 0) {
            return;
        }
        writer_ = std::thread([this] { written_ = ::pwrite(fd_, buffer_, bytes_.size(), 0); });
        // The kernel reports the fault once the write has reached the missing page.
        uffd_msg message{};
        waiting_ = ::read(faults_, &message, sizeof message) == sizeof message &&
                   message.event == UFFD_EVENT_PAGEFAULT;
    }
    held_rewrite(const held_rewrite&) = delete;
    held_rewrite& operator=(const held_rewrite&) = delete;
    ~held_rewrite()
    {
        release();
        if (writer_.joinable()) {
            writer_.join();
        }
        if (buffer_ != nullptr) {
            ::munmap(buffer_, length_);
        }
        for (const int fd : {fd_, faults_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    // Returns whether the write is held in the middle.
    bool waiting() const
    {
        return waiting_;
    }
    // Supplies the missing page: the write ends.
    void release()
    {
        if (!waiting_) {
            return;
        }
        std::string tail(page_, '\0');
        const std::size_t done = static_cast<std::size_t>(last_ - buffer_);
        bytes_.copy(tail.data(), bytes_.size() - done, done);
        uffdio_copy copy{};
        copy.dst = reinterpret_cast<std::uintptr_t>(last_);
        copy.src = reinterpret_cast<std::uintptr_t>(tail.data());
        copy.len = page_;
        EXPECT_EQ(::ioctl(faults_, UFFDIO_COPY, &copy), 0);
        waiting_ = false;
    }
    // Returns what the write returned, once it has ended.
    ssize_t written()
    {
        writer_.join();
        return written_;
    }

private:
    std::size_t page_;
    std::string bytes_;
    int faults_ = -1;
    int fd_ = -1;
    char* buffer_ = nullptr;
    char* last_ = nullptr;
    std::size_t length_ = 0;
    std::thread writer_;
    ssize_t written_ = -1;
    bool waiting_ = false;
};

// Returns `length` bytes of `fill` (the last one a line end) followed by their trailer, from
// the reference CRC.
std::string protected_image(char fill, std::size_t length)
{
    std::string image(length, fill);
    image.back() = '\n';
    const std::uint16_t crc =
        reference_crc16(reinterpret_cast<const std::uint8_t*>(image.data()), image.size());
    image += static_cast<char>(crc >> 8);
    image += static_cast<char>(crc & 0xFF);
    return image;
}

// Returns what crc -c prints for a file whose trailer matches `image`'s content.
std::string checked_line(const std::string& image)
{
    const std::uint16_t crc =
        reference_crc16(reinterpret_cast<const std::uint8_t*>(image.data()), image.size() - 2);
    char line[64];
    std::snprintf(line, sizeof line, "crc=%04x,crc_file=%04x\r\n", crc, crc);
    return line;
}

struct under_way_case {
    const char* name;
    const char* mounted;   // a file system mounted for the test; nullptr for the test folder's
    bool in_image = false; // made by its mkfs tool in an image and loop-mounted, not mounted bare
};

class WriteUnderWay : public CrcFolder, public ::testing::WithParamInterface<under_way_case> {};

// A check that starts while a rewrite of the file is under way waits for it, on file systems that
// hold the file's lock over a write and over a search for data, and then gives the new content's
// result: read at once, it would see new pages and the old trailer, a state the file never held,
// under times that the write moved before crc looked.
TEST_P(WriteUnderWay, IsWaitedForBeforeACheckReads)
{
    const under_way_case& c = GetParam();
    if (emulated_build) {
        GTEST_SKIP() << "an emulator does not pass userfaultfd's hold on the test's own pages";
    }
    if (::geteuid() != 0) {
        SKIP_UNLESS_IN_CI("holding a write with userfaultfd and mounting need root");
    }
    std::optional<kernel_mount> mounted;
    std::optional<loop_mount> local;
    std::string name = file;
    if (c.in_image) {
        local.emplace(folder, c.mounted);
        switch (local->result()) {
        case loop_mount::state::mounted: break;
        case loop_mount::state::no_such_file_system: GTEST_SKIP() << local->why();
        case loop_mount::state::no_tool: SKIP_UNLESS_IN_CI(local->why());
        case loop_mount::state::failed: FAIL() << local->why();
        }
        name = local->path("image.bin");
    } else if (c.mounted != nullptr) {
        mounted.emplace(folder, c.mounted);
        ASSERT_TRUE(mounted->mounted()) << c.mounted << " cannot be mounted";
        name = mounted->path("image.bin");
    }
    const std::size_t length = 64 * 1024;
    const std::string before = protected_image('a', length);
    const std::string after = protected_image('b', length);
    write_file(name, before);
    held_rewrite rewrite(name, after);
    ASSERT_TRUE(rewrite.waiting()) << "userfaultfd cannot hold a write here";
    // Supplied a second after crc starts: long after it has looked and begun to wait.
    std::thread releaser([&rewrite] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        rewrite.release();
    });
    const run_result result = run_crc({"-c", name});
    releaser.join();
    EXPECT_EQ(rewrite.written(), static_cast<ssize_t>(after.size()));
    EXPECT_EQ(result.out, checked_line(after));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(name), after);
}

INSTANTIATE_TEST_SUITE_P(Checking, WriteUnderWay,
                         ::testing::Values(under_way_case{"test_folder", nullptr},
                                           under_way_case{"tmpfs", "tmpfs"},
                                           under_way_case{"btrfs", "btrfs", true}),
                         case_table::name_of);

} // namespace
