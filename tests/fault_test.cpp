// crc when the system calls it depends on fail, are interrupted, or race another process that
// changes the file. The oracle is the file's bytes: a failed status query or read never leads to
// a CRC, an interrupted call is retried, another writer's bytes are never lost, and the file is
// exactly what the status promises (0: content and its trailer; 248: as it was, or as the other
// writer left it; 247: crc says it may not be).
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "blocked_reader.h"
#include "crc_folder.h"
#include "run_crc.h"
#include "sanitizer.h"

namespace {

const std::string abc = "abc";
const std::string abc_protected = "abc\x97\x38";
const std::string log_line = "log line\n";
const std::string new_image = "new image\n";
const std::string write_error = "file write error!\r\n";
const std::string restore_error = "file restore error!\r\n";

// What an action that renames something over the file's name puts there.
enum class replacement { none, new_file, dev_null };

struct fault_case {
    const char* name;
    const char* option;
    const char* fault;  // a failing call, see fault_injection.cpp; "" for none
    const char* action; // another process's change, WHAT@WHEN; "" for none
    replacement swapped_in;
    rlim_t size_limit; // RLIMIT_FSIZE in bytes; 0 for none
    std::string expected_out;
    int expected_status;
    std::string expected_after; // the bytes of the file crc opened, after the run
};

void PrintTo(const fault_case& c, std::ostream* os)
{
    *os << c.name;
}

class Faults : public CrcFolder, public ::testing::WithParamInterface<fault_case> {
protected:
    void SetUp() override
    {
        if (sanitized || emulated() || CRC_STATIC_BUILD) {
            GTEST_SKIP() << "faults are injected by preloading, which needs a plain dynamic build";
        }
        CrcFolder::SetUp();
    }

    // Runs crc with `fault`, `action` and `size_limit` on `file` and returns what it did.
    run_result run_with(const char* option, const char* fault, const char* action,
                        rlim_t size_limit) const
    {
        const std::string settings[][2] = {{"LD_PRELOAD", FAULT_INJECTION_LIBRARY},
                                           {"CRC_TEST_FAULT", fault},
                                           {"CRC_TEST_ACTION", action},
                                           {"CRC_TEST_FILE", file},
                                           {"CRC_TEST_REPLACEMENT", replacement_path()}};
        return run_crc({option, file}, [settings, size_limit] {
            for (const auto& setting : settings) {
                ::setenv(setting[0].c_str(), setting[1].c_str(), 1);
            }
            // Only the soft limit binds crc; another writer is not bound by it.
            const rlimit cap{size_limit, RLIM_INFINITY};
            if (size_limit != 0 && ::setrlimit(RLIMIT_FSIZE, &cap) != 0) {
                ::_exit(126);
            }
        });
    }

    std::string replacement_path() const
    {
        return folder + "/replacement";
    }
    // A second name for the file crc will open, which still leads to it once the file's own
    // name leads elsewhere.
    std::string original_path() const
    {
        return folder + "/original";
    }
};

TEST_P(Faults, LeaveTheFileAsTheStatusSays)
{
    const fault_case& c = GetParam();
    write_file(file, c.option == std::string("-a") ? abc : abc_protected);
    ASSERT_EQ(::link(file.c_str(), original_path().c_str()), 0);
    std::string name_after = c.expected_after;
    if (c.swapped_in == replacement::new_file) {
        write_file(replacement_path(), new_image);
        name_after = new_image;
    } else if (c.swapped_in == replacement::dev_null) {
        ASSERT_EQ(::symlink("/dev/null", replacement_path().c_str()), 0);
        name_after = "";
    }

    const run_result result = run_with(c.option, c.fault, c.action, c.size_limit);
    EXPECT_EQ(result.out, c.expected_out);
    EXPECT_EQ(result.status, c.expected_status);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(original_path()), c.expected_after);
    // Whatever was put under the name is left as it was put there.
    EXPECT_EQ(read_file(file), name_after);
}

constexpr auto none = replacement::none;

INSTANTIATE_TEST_SUITE_P(
    Injected, Faults,
    ::testing::Values(
        // Reading: never a CRC over bytes that were not read.
        fault_case{"fstat_check", "-c", "fstat", "", none, 0, "file read error!\r\n", 249,
                   abc_protected},
        fault_case{"fstat_add", "-a", "fstat", "", none, 0, "file read error!\r\n", 249, abc},
        fault_case{"read_error", "-a", "read_error", "", none, 0, "file read error!\r\n", 249, abc},
        fault_case{"read_short_then_end", "-a", "read_short_then_end", "", none, 0,
                   "file read error!\r\n", 249, abc},
        fault_case{"read_interrupted", "-a", "read_interrupted", "", none, 0, "crc=9738\r\n", 0,
                   abc_protected},
        fault_case{"read_in_pieces", "-c", "read_in_pieces", "", none, 0,
                   "crc=9738,crc_file=9738\r\n", 0, abc_protected},
        // Writing and flushing: a failure takes crc's bytes back.
        fault_case{"write_interrupted", "-a", "write_interrupted", "", none, 0, "crc=9738\r\n", 0,
                   abc_protected},
        fault_case{"write_one_byte_then_rest", "-a", "write_one_byte_then_rest", "", none, 0,
                   "crc=9738\r\n", 0, abc_protected},
        fault_case{"write_one_byte_then_error", "-a", "write_one_byte_then_error", "", none, 0,
                   write_error, 248, abc},
        fault_case{"flush", "-a", "flush", "", none, 0, write_error, 248, abc},
        // Double faults: what crc wrote cannot be taken back for sure, and it says so.
        fault_case{"flush_always", "-a", "flush_always", "", none, 0, restore_error, 247, abc},
        fault_case{"cut_back_fails", "-a", "cut_back", "", none, 4, restore_error, 247,
                   abc + "\x97"},
        fault_case{"position_unknown", "-a", "seek", "", none, 0, restore_error, 247,
                   abc_protected},
        // A file system without locks: the other checks guard the append.
        fault_case{"no_locks", "-a", "no_locks", "", none, 0, "crc=9738\r\n", 0, abc_protected},
        fault_case{"no_locks_grows_before_lock", "-a", "no_locks", "append@lock", none, 0,
                   write_error, 248, abc + log_line},
        // Another writer changes the file after crc has read it: nothing is written.
        fault_case{"grows_before_lock", "-a", "", "append@lock", none, 0, write_error, 248,
                   abc + log_line},
        fault_case{"shrinks_before_lock", "-a", "", "shrink@lock", none, 0, write_error, 248,
                   "ab"},
        fault_case{"rewritten_after_read", "-a", "", "patch@read", none, 0, write_error, 248,
                   "Xbc"},
        fault_case{"renamed_over_after_read", "-a", "", "replace@read", replacement::new_file, 0,
                   write_error, 248, abc},
        // Another writer appends right before the trailer's write: the trailer lands after its
        // bytes, never over them, and is taken back; or is refused by the size limit.
        fault_case{"appended_before_write", "-a", "", "append@write", none, 0, write_error, 248,
                   abc + log_line},
        fault_case{"appended_before_write_at_limit", "-a", "", "append@write", none, 4,
                   write_error, 248, abc + log_line},
        fault_case{"appended_before_write_cut_back_unflushed", "-a", "flush", "append@write", none,
                   0, restore_error, 247, abc + log_line},
        // Another writer appends after the trailer: it stays, so the file does not end in it.
        fault_case{"appended_after_trailer", "-a", "", "append@flush", none, 0, restore_error,
                   247, abc_protected + log_line},
        fault_case{"appended_after_trailer_flush_fails", "-a", "flush", "append@flush", none, 0,
                   restore_error, 247, abc_protected + log_line},
        // The name leads elsewhere once the trailer is flushed: it is taken back from the file
        // that no longer has the name.
        fault_case{"renamed_over_before_flush", "-a", "", "replace@flush", replacement::new_file,
                   0, write_error, 248, abc},
        // A device is swapped in right after crc's first look: crc holds on to the file it
        // looked at and never opens the device.
        fault_case{"device_after_look_check", "-c", "", "replace@open", replacement::dev_null, 0,
                   "crc=9738,crc_file=9738\r\n", 0, abc_protected},
        fault_case{"device_after_look_add", "-a", "", "replace@open", replacement::dev_null, 0,
                   write_error, 248, abc},
        // Without /proc, crc opens by name again and compares what it opened with what it saw.
        fault_case{"no_proc", "-a", "no_proc", "", none, 0, "crc=9738\r\n", 0, abc_protected},
        fault_case{"no_proc_device_after_look", "-c", "no_proc", "replace@open",
                   replacement::dev_null, 0, "file length error!\r\n", 251, abc_protected}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(Faults, FifoSwappedInAfterTheLookIsNeverOpened)
{
    const std::string fifo = replacement_path();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const BlockedReader reader(fifo);
    write_file(file, abc_protected);
    ASSERT_EQ(::link(file.c_str(), original_path().c_str()), 0);
    const run_result result = run_with("-c", "", "replace@open", 0);
    EXPECT_EQ(result.out, "crc=9738,crc_file=9738\r\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(original_path()), abc_protected);
    // Had crc opened the FIFO, the reader's open would have returned before crc exited.
    EXPECT_FALSE(reader.woken_within(200)) << "the waiting reader was woken";
}

} // namespace
