// Races an appending writer against `crc -a FILE`, run after run, and counts the runs whose
// outcome breaks what crc's status promises: 0 with a file that does not end in the trailer of
// what came before it, 248 with a file other than the content and the writer's line, or any of
// the writer's bytes lost. The writer either opens the file for its line alone (as
// `echo LINE >> FILE`) or holds it open for a while before and after its line (as a logger). It
// times nothing and passes only when every run is sound.
// With `checking`, `crc -c` runs instead beside a writer that rewrites two pages over and over,
// each time in one write, between two states whose trailers never match; only a read that took
// the pages at different moments could match, and such a read must not give 0.
// Usage: crc_append_race RUNS reopening|holding|checking [CRC]; CRC_TEST_SEED replays a seed
// that the output names.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "crc_reference.h"
#include "run_crc.h"

namespace {

const std::string line = "LINE\n";

// Returns the two trailer bytes that protect `bytes`, from the bit-at-a-time reference.
std::string trailer_of(const std::string& bytes)
{
    const std::uint16_t crc =
        reference_crc16(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return {static_cast<char>(crc >> 8), static_cast<char>(crc & 0xFF)};
}

enum class writer_style { reopening, holding };

// Starts a process that opens `file` after `open_delay` microseconds, appends `line` after
// `write_delay` more, and holds the file open for as long again before it closes it.
pid_t start_writer(const std::string& file, unsigned open_delay, unsigned write_delay)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::usleep(open_delay);
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
        ::usleep(write_delay);
        const bool written =
            fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::usleep(write_delay);
        ::_exit(written ? 0 : 1);
    }
    return pid;
}

enum class verdict { added, writer_first, refused, reported, unsound };

constexpr std::size_t page = 4096;

// Returns the two states the checking writer moves between: two pages each, whose trailers match
// only the other state's first page.
std::pair<std::string, std::string> torn_states(std::mt19937_64& random)
{
    const std::size_t trailer_at = 2 * page - 2;
    for (;;) {
        std::string first(2 * page, '\0');
        std::string second(2 * page, '\0');
        for (std::size_t i = 0; i < first.size(); ++i) {
            first[i] = static_cast<char>(random());
            second[i] = static_cast<char>(random());
        }
        first.replace(trailer_at, 2,
                      trailer_of(second.substr(0, page) + first.substr(page, page - 2)));
        second.replace(trailer_at, 2,
                       trailer_of(first.substr(0, page) + second.substr(page, page - 2)));
        // Once in 65,536 draws the two first pages differ by a multiple of the polynomial, and
        // then each state's trailer matches its own content too: drawn again, since a check of
        // a state the file did hold rightly passes.
        if (first.substr(trailer_at) != trailer_of(first.substr(0, trailer_at)) &&
            second.substr(trailer_at) != trailer_of(second.substr(0, trailer_at))) {
            return {first, second};
        }
    }
}

// Starts a process that writes `first` and `second` over `file` in turn, each in one write and
// `pause_us` microseconds apart, until it is killed.
pid_t start_rewriter(const std::string& file, const std::string& first, const std::string& second,
                     unsigned pause_us)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(file.c_str(), O_WRONLY);
        for (bool one = true;; one = !one) {
            const std::string& state = one ? first : second;
            if (::pwrite(fd, state.data(), state.size(), 0) != static_cast<ssize_t>(state.size())) {
                ::_exit(1);
            }
            ::usleep(pause_us);
        }
    }
    return pid;
}

// Races `crc -c` against the rewriter `runs` times; returns the number of unsound runs.
long race_checks(const std::vector<std::string>& crc, const std::string& file, long runs,
                 std::mt19937_64& random)
{
    long matched = 0;
    long mismatched = 0;
    long changed = 0;
    long other = 0;
    for (long run = 0; run < runs; ++run) {
        const auto [first, second] = torn_states(random);
        write_file(file, first);
        const pid_t writer = start_rewriter(
            file, first, second, static_cast<unsigned>(random() % 2 == 0 ? 0 : random() % 200));
        const run_result result = run_program(crc, {"-c", file});
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
        if (result.status == 0) {
            ++matched;
            std::printf("run %ld: unsound: 0 for a state the file never held\n", run);
        } else if (result.status == 250) {
            ++mismatched;
        } else if (result.status == 249) {
            ++changed;
        } else {
            ++other;
            std::printf("run %ld: unsound: status %d\n", run, result.status);
        }
    }
    std::printf("checking beside a rewriter, %ld runs: %ld mismatched (250), %ld changed while "
                "read (249), %ld unsound\n",
                runs, mismatched, changed, matched + other);
    return matched + other;
}

// Judges one run by the file's bytes alone, given the content before it and crc's status.
verdict judge(const std::string& content, int status, const std::string& after)
{
    if (status == 0 && after == content + trailer_of(content) + line) {
        return verdict::added; // the writer came after crc was done
    }
    if (status == 0 && after == content + line + trailer_of(content + line)) {
        return verdict::writer_first;
    }
    if (status == 248 && after == content + line) {
        return verdict::refused;
    }
    // 247 promises only that crc says the file is not as it was; the writer's line must still
    // be whole, after the content.
    if (status == 247 && after.compare(0, content.size(), content) == 0 &&
        after.find(line, content.size()) != std::string::npos &&
        after.size() <= content.size() + line.size() + 2) {
        return verdict::reported;
    }
    return verdict::unsound;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string kind = argc > 2 ? argv[2] : "";
    if (argc < 3 || (kind != "reopening" && kind != "holding" && kind != "checking")) {
        std::fprintf(stderr, "usage: crc_append_race RUNS reopening|holding|checking [CRC]\n");
        return 2;
    }
    const long runs = std::strtol(argv[1], nullptr, 10);
    const writer_style style = kind == "holding" ? writer_style::holding : writer_style::reopening;
    const std::vector<std::string> crc = command_for(argc > 3 ? argv[3] : crc_path());
    const char* replay = std::getenv("CRC_TEST_SEED");
    const std::uint64_t seed =
        replay != nullptr ? std::strtoull(replay, nullptr, 10) : std::random_device{}();
    std::printf("seed %llu (replay with CRC_TEST_SEED=%llu)\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
    std::mt19937_64 random(seed);

    const std::string folder = make_folder();
    const std::string file = folder + "/image.bin";
    if (kind == "checking") {
        const long unsound = race_checks(crc, file, runs, random);
        remove_folder(folder);
        return unsound == 0 ? 0 : 1;
    }
    long counts[5] = {};
    for (long run = 0; run < runs; ++run) {
        std::string content(1000, '\0');
        for (auto& byte : content) {
            byte = static_cast<char>(random());
        }
        write_file(file, content);
        // crc takes about a millisecond from fork to exit; the writer lands anywhere in it.
        const auto open_delay = static_cast<unsigned>(random() % 2000);
        const auto write_delay =
            style == writer_style::holding ? static_cast<unsigned>(random() % 1000) : 0u;
        const pid_t writer = start_writer(file, open_delay, write_delay);
        const run_result result = run_program(crc, {"-a", file});
        int writer_status = 0;
        ::waitpid(writer, &writer_status, 0);
        const std::string after = read_file(file);
        const verdict v = judge(content, result.status, after);
        ++counts[static_cast<int>(v)];
        if (v == verdict::unsound || writer_status != 0) {
            std::printf("run %ld: unsound: status %d, %zu bytes after, writer status %d\n", run,
                        result.status, after.size(), writer_status);
        }
    }
    remove_folder(folder);
    std::printf(
        "%s writer, %ld runs: %ld added (writer after crc), %ld added after the writer's line, "
        "%ld refused (248), %ld reported (247), %ld unsound\n",
        kind.c_str(), runs, counts[0], counts[1], counts[2], counts[3], counts[4]);
    return counts[4] == 0 ? 0 : 1;
}
