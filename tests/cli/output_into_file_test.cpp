// crc run with its standard output or standard error appended to the very file it is to protect
// or check (crc -a f >> f), by the file's owner (who could hold a lease) and by another user who
// may write the file (who cannot): crc refuses before it opens the file to write, prints nothing
// into the file, and leaves it byte for byte as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "case_table.h"
#include "crc_folder.h"
#include "expected_output.h"
#include "ci_fixture.h"
#include "run_crc.h"
#include "test_config.h"

namespace {

using expected::abc;
using expected::abc_protected;

struct into_file_case {
    const char* name;
    const char* option;
    int stream;   // the standard descriptor the caller's shell points at the file
    bool as_user; // run as nobody, who may write the file but does not own it
};

using case_table::PrintTo;

class OutputIntoTheFile : public CrcFolder, public ::testing::WithParamInterface<into_file_case> {};

TEST_P(OutputIntoTheFile, IsRefusedAndTheFileLeftAlone)
{
    const into_file_case& c = GetParam();
    if (c.as_user && ::geteuid() != 0) {
        SKIP_UNLESS_IN_CI("running crc as another user needs root");
    }
    const std::string before = c.option == std::string("-a") ? abc : abc_protected;
    write_file(file, before);
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    // The folder under test may sit where nobody cannot reach, so run a copy from ours.
    const std::string program = folder + "/crc";
    std::filesystem::copy_file(crc_path(), program);
    const std::string target = file;
    const int stream = c.stream;
    const bool as_user = c.as_user;
    // Where the build lets a library be preloaded, crc's every read-write open is recorded, and
    // refused, so that one made before the refusal shows. The build tree may be out of nobody's
    // reach, where the loader would skip the library without a word: a copy from ours.
    const bool recorded = !sanitized_build && !emulated_build && !static_build;
    const std::string interposer = folder + "/fault_injection.so";
    const std::string log = folder + "/fired.log";
    if (recorded) {
        std::filesystem::copy_file(FAULT_INJECTION_LIBRARY, interposer);
        write_file(log, "");
        ASSERT_EQ(::chmod(log.c_str(), 0666), 0);
    }
    // As the caller's shell does for `crc -a FILE >> FILE`: as the caller, open for appending.
    const run_result result = run_program(command_for(program), {c.option, file}, [=] {
        if (recorded) {
            ::setenv("LD_PRELOAD", interposer.c_str(), 1);
            ::setenv("CRC_TEST_FAULT", "read_write_open", 1);
            ::setenv("CRC_TEST_LOG", log.c_str(), 1);
        }
        constexpr uid_t nobody = 65534;
        if (as_user &&
            (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
            ::_exit(126);
        }
        const int appending = ::open(target.c_str(), O_WRONLY | O_APPEND);
        if (appending < 0 || ::dup2(appending, stream) != stream) {
            ::_exit(125);
        }
        ::close(appending);
    });
    EXPECT_EQ(result.status, 252);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(file), before);
    if (recorded) {
        EXPECT_EQ(read_file(log), "") << "crc opened the file to read and write";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputIntoTheFile,
                         ::testing::Values(into_file_case{.name = "add_output_by_owner",
                                                          .option = "-a",
                                                          .stream = STDOUT_FILENO,
                                                          .as_user = false},
                                           into_file_case{.name = "add_output_by_another_writer",
                                                          .option = "-a",
                                                          .stream = STDOUT_FILENO,
                                                          .as_user = true},
                                           into_file_case{.name = "check_output_by_owner",
                                                          .option = "-c",
                                                          .stream = STDOUT_FILENO,
                                                          .as_user = false},
                                           into_file_case{.name = "check_output_by_another_writer",
                                                          .option = "-c",
                                                          .stream = STDOUT_FILENO,
                                                          .as_user = true},
                                           into_file_case{.name = "add_errors_by_owner",
                                                          .option = "-a",
                                                          .stream = STDERR_FILENO,
                                                          .as_user = false},
                                           into_file_case{.name = "add_errors_by_another_writer",
                                                          .option = "-a",
                                                          .stream = STDERR_FILENO,
                                                          .as_user = true},
                                           into_file_case{.name = "check_errors_by_owner",
                                                          .option = "-c",
                                                          .stream = STDERR_FILENO,
                                                          .as_user = false},
                                           into_file_case{.name = "check_errors_by_another_writer",
                                                          .option = "-c",
                                                          .stream = STDERR_FILENO,
                                                          .as_user = true}),
                         case_table::name_of);

} // namespace
