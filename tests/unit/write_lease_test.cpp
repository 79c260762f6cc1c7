// Reading a lease's state from the kernel's record of a descriptor (/proc/self/fdinfo/N), on
// records taken from a real kernel (Linux 6.1): a lease held, broken by a reader or by a writer
// and still listed, and no lease, as after the break time ran out or with only a lock held.
#include "write_lease.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "case_table.h"

namespace {

using crc_tool::lists_a_lease;

const std::string record_head = "pos:\t0\nflags:\t02120002\nmnt_id:\t27\nino:\t11046210\n";

struct record_case {
    const char* name;
    std::string record; // the record's text after its head
    bool listed;        // whether it lists a lease, breaking or not
};

using case_table::PrintTo;

// Returns a descriptor that reads `text` from its start; -1 when none can be made.
int reading(const std::string& text)
{
    const int fd = ::memfd_create("fdinfo", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::lseek(fd, 0, SEEK_SET) != 0) {
        return -1;
    }
    return fd;
}

// Returns what lists_a_lease says of `text`.
bool listed_in(const std::string& text)
{
    const int fd = reading(text);
    EXPECT_GE(fd, 0);
    const bool listed = lists_a_lease(fd);
    ::close(fd);
    return listed;
}

class LeaseRecord : public ::testing::TestWithParam<record_case> {};

TEST_P(LeaseRecord, ListsALeaseOnlyWhereTheKernelDoes)
{
    EXPECT_EQ(listed_in(record_head + GetParam().record), GetParam().listed);
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, LeaseRecord,
    ::testing::Values(
        record_case{"held", "lock:\t1: LEASE  ACTIVE    WRITE 11571 fe:00:11046210 0 EOF\n", true},
        // Broken, and the opener still waits for crc: down to a read lease for a reader, to
        // none for a writer.
        record_case{"broken_by_a_reader",
                    "lock:\t1: LEASE  BREAKING  READ 11901 fe:00:11046210 0 EOF\n", true},
        record_case{"broken_by_a_writer",
                    "lock:\t1: LEASE  BREAKING  UNLCK 11901 fe:00:11046210 0 EOF\n", true},
        // Never held, or removed by the kernel once the break time ran out.
        record_case{"absent", "", false},
        // The locks crc takes where it has no lease are no lease.
        record_case{"flock_only", "lock:\t1: FLOCK  ADVISORY  WRITE 11901 fe:00:11046210 0 EOF\n",
                    false},
        record_case{"record_lock_only",
                    "lock:\t1: OFDLCK ADVISORY  WRITE -1 fe:00:11046210 0 EOF\n", false}),
    case_table::name_of);

TEST(LeaseRecord, FindsTheLeaseWhereverTheReadsSplitIt)
{
    // The record is read in pieces; the lease's line is moved past every place a piece can end
    // in a record of a few KiB, so that some of its mentions straddle two reads.
    const std::string lease = "lock:\t1: LEASE  BREAKING  READ 11901 fe:00:11046210 0 EOF\n";
    for (std::size_t padding = 0; padding < 4096; ++padding) {
        const std::string record = record_head + "x:\t" + std::string(padding, '0') + "\n" + lease;
        ASSERT_TRUE(listed_in(record)) << "padding " << padding;
    }
}

TEST(LeaseRecord, AnUnreadableRecordListsNone)
{
    EXPECT_FALSE(lists_a_lease(-1));
}

} // namespace
