// Runs the built crc as a separate process, as a script would.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct run_result {
    int status = -1; // the exit status as a shell sees it, 0 to 255; -1 if killed by a signal
    std::string out; // everything written to standard output
    std::string err; // everything written to standard error
};

// Runs `command` followed by `args`, with SIGPIPE and SIGXFSZ at their default actions and no
// signal blocked, after `setup` has run in the child (limits, user), and waits for it; the first
// word of `command` is looked up in PATH when it has no slash.
run_result run_program(const std::vector<std::string>& command,
                       const std::vector<std::string>& args,
                       const std::function<void()>& setup = {});

// Returns the path of the crc executable under test.
std::string crc_path();

// Returns the command that starts the executable at `program`: just its path, or its path
// behind the emulator when the tests run a cross-built program, behind the words of the
// environment's CRC_TEST_LAUNCHER where it is set.
std::vector<std::string> command_for(const std::string& program);

// Returns whether the crc under test runs as on a kernel without statx (before Linux 4.11):
// CRC_TEST_LAUNCHER names tests/support/old_kernel.c's program.
bool kernel_without_statx();

// Runs the crc under test with `args`, as run_program does.
run_result run_crc(const std::vector<std::string>& args, const std::function<void()>& setup = {});

// Returns the bytes of the file at `path`, or "<missing>" when it cannot be read.
std::string read_file(const std::string& path);

// Creates or replaces the file at `path` with `bytes`.
void write_file(const std::string& path, const std::string& bytes);

// Returns a new folder that every user may enter, removed again by remove_folder.
std::string make_folder();
void remove_folder(const std::string& path);
