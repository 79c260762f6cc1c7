// crc when the system calls it depends on fail or are interrupted: a failed status query or read
// must never lead to a CRC, an interrupted call must be retried, and a failed append must leave
// the file as it was.
#include <gtest/gtest.h>

#include <cstdlib>

#include "run_crc.h"
#include "sanitizer.h"

namespace {

struct fault_case {
    const char* fault; // what fault_injection.cpp makes fail
    const char* option;
    std::string expected_out;
    int expected_status;
    std::string expected_after; // the file's bytes after the run
};

void PrintTo(const fault_case& c, std::ostream* os)
{
    *os << c.fault << " " << c.option;
}

const std::string abc = "abc";
const std::string abc_protected = "abc\x97\x38";

class Faults : public ::testing::TestWithParam<fault_case> {
protected:
    void SetUp() override
    {
        if (sanitized || emulated() || CRC_STATIC_BUILD) {
            GTEST_SKIP() << "faults are injected by preloading, which needs a plain dynamic build";
        }
        folder = make_folder();
    }
    void TearDown() override
    {
        if (!folder.empty()) {
            remove_folder(folder);
        }
    }
    std::string folder;
};

TEST_P(Faults, AreReportedOrRetried)
{
    const fault_case& c = GetParam();
    const std::string file = folder + "/data.bin";
    const std::string before = c.option == std::string("-a") ? abc : abc_protected;
    write_file(file, before);
    const std::string fault = c.fault;
    const run_result result = run_crc({c.option, file}, [fault] {
        ::setenv("LD_PRELOAD", FAULT_INJECTION_LIBRARY, 1);
        ::setenv("CRC_TEST_FAULT", fault.c_str(), 1);
    });
    EXPECT_EQ(result.out, c.expected_out);
    EXPECT_EQ(result.status, c.expected_status);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(file), c.expected_after);
}

INSTANTIATE_TEST_SUITE_P(
    Injected, Faults,
    ::testing::Values(
        fault_case{"fstat", "-c", "file read error!\r\n", 249, abc_protected},
        fault_case{"fstat", "-a", "file read error!\r\n", 249, abc},
        fault_case{"read_error", "-a", "file read error!\r\n", 249, abc},
        fault_case{"read_short_then_end", "-a", "file read error!\r\n", 249, abc},
        fault_case{"read_interrupted", "-a", "crc=9738\r\n", 0, abc_protected},
        fault_case{"read_in_pieces", "-c", "crc=9738,crc_file=9738\r\n", 0, abc_protected},
        fault_case{"write_interrupted", "-a", "crc=9738\r\n", 0, abc_protected},
        fault_case{"write_one_byte_then_rest", "-a", "crc=9738\r\n", 0, abc_protected},
        fault_case{"write_one_byte_then_error", "-a", "file write error!\r\n", 248, abc},
        fault_case{"flush", "-a", "file write error!\r\n", 248, abc},
        fault_case{"seek", "-a", "file write error!\r\n", 248, abc},
        // Another writer's bytes stay as they are, and no trailer is added.
        fault_case{"file_grows", "-a", "file write error!\r\n", 248, abc + "log line\n"},
        fault_case{"file_shrinks", "-a", "file write error!\r\n", 248, "ab"},
        // The name now leads to /dev/null, whose content reads as empty.
        fault_case{"swapped_for_device", "-c", "file length error!\r\n", 251, ""}),
    [](const auto& test_info) {
        return std::string(test_info.param.fault) +
               (test_info.param.option[1] == 'a' ? "_add" : "_check");
    });

} // namespace
