// Bytes per second of each CRC kernel from 16 B to 64 MiB, against the byte-wise table and,
// when ISA-L is installed, its crc16_t10dif, on inputs that start on a cache line and on inputs
// that start 1 to 63 bytes past one (names ending in _misaligned); the same for the public
// crc16 and for crc16_update fed 4 KiB and 64 KiB pieces. Ends with a table of the median speeds
// and their ratios to ISA-L from 16 B to 1 MiB, at the same alignment, and the pieces' speed
// against one call's.
// --benchmark_format=json writes the runs as JSON.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernels.h"

#if defined(CRC_HAVE_ISAL)
#include <isa-l/crc.h>
#endif

namespace {

constexpr std::int64_t smallest = 16;
constexpr std::int64_t largest = std::int64_t{64} << 20;
constexpr std::int64_t ratio_size = std::int64_t{1} << 20;

constexpr std::size_t cache_line = 64;
constexpr const char* misaligned_suffix = "_misaligned";

// The public crc16 over the whole input, and crc16_update over it in pieces of each size.
constexpr const char* one_call = "crc16";
struct pieces {
    const char* name;
    std::size_t size;
};
constexpr pieces piece_sizes[] = {{"crc16_update_4KiB_pieces", 4096},
                                  {"crc16_update_64KiB_pieces", 65536}};

// Random bytes on a cache-line boundary, as crc's own buffers for large files are (they are
// huge-page aligned), with one line to spare for misaligned starts; every kernel and the peer
// read the same buffer. The content does not change the speed, so its seed is fixed.
const std::uint8_t* input()
{
    static const std::uint8_t* const bytes = [] {
        const std::size_t size = static_cast<std::size_t>(largest) + cache_line;
        auto* data = static_cast<std::uint8_t*>(std::aligned_alloc(cache_line, size));
        std::mt19937_64 random(2024);
        for (std::size_t i = 0; i < size; ++i) {
            data[i] = static_cast<std::uint8_t>(random());
        }
        return data;
    }();
    return bytes;
}

// Times `checksum` over the benchmark's size; a misaligned run starts each call 1 to 63 bytes
// past the cache line, a different offset from one call to the next.
template <typename Checksum>
void run(benchmark::State& state, bool misaligned, Checksum checksum)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::uint8_t* data = input();
    std::size_t offset = 0;
    for (auto _ : state) {
        if (misaligned) {
            offset = offset % (cache_line - 1) + 1;
        }
        benchmark::DoNotOptimize(checksum(data + offset, size));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Registers `checksum` as `name`, aligned, and as `name` with the misaligned suffix.
template <typename Checksum>
void register_both_alignments(const std::string& name, Checksum checksum)
{
    for (const bool misaligned : {false, true}) {
        benchmark::RegisterBenchmark(
            (name + (misaligned ? misaligned_suffix : "")).c_str(),
            [misaligned, checksum](benchmark::State& state) { run(state, misaligned, checksum); })
            ->RangeMultiplier(4)
            ->Range(smallest, largest);
    }
}

// The sizes of the closing table: short inputs, where fixed costs dominate, up to 1 MiB.
constexpr std::int64_t table_sizes[] = {16, 64, 256, 1024, 4096, ratio_size};
constexpr const char* table_size_names[] = {"16 B", "64 B", "256 B", "1 KiB", "4 KiB", "1 MiB"};

// Wraps a reporter (the console table, or JSON for --benchmark_format=json) and, once all runs
// are done, prints each kernel's median GB/s at each table size with its ratio to ISA-L
// crc16_t10dif, and its ratio to the byte-wise table at 1 MiB. The closing table goes to
// standard output after the console table, and to standard error after JSON, which must stay
// the whole of standard output.
template <typename Base>
class ratio_reporter : public Base {
public:
    using Run = benchmark::BenchmarkReporter::Run;

    explicit ratio_reporter(std::FILE* table_stream) : table(table_stream) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        Base::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            const auto slash = name.rfind('/');
            if (run.run_type != Run::RT_Iteration || slash == std::string::npos) {
                continue;
            }
            const std::int64_t size = std::stoll(name.substr(slash + 1));
            samples[name.substr(0, slash)][size].push_back(run.counters.at("bytes_per_second"));
        }
    }

    void Finalize() override
    {
        Base::Finalize();
        std::map<std::string, std::map<std::int64_t, double>> median;
        for (auto& [kernel, by_size] : samples) {
            for (auto& [size, values] : by_size) {
                std::sort(values.begin(), values.end());
                median[kernel][size] = values[values.size() / 2];
            }
        }
        const auto speed = [&](const std::string& kernel, std::int64_t size) {
            const auto k = median.find(kernel);
            if (k == median.end()) {
                return 0.0;
            }
            const auto s = k->second.find(size);
            return s == k->second.end() ? 0.0 : s->second;
        };
        std::fprintf(table, "\nMedian GB/s, and in brackets the ratio to ISA-L crc16_t10dif:\n");
        std::fprintf(table, "%-29s", "kernel");
        for (const char* size_name : table_size_names) {
            std::fprintf(table, "%16s", size_name);
        }
        std::fprintf(table, "   vs bytewise at 1 MiB\n");
        for (const auto& [kernel, by_size] : median) {
            // Each row is held to the peers at its own alignment.
            const std::string suffix = kernel.ends_with(misaligned_suffix) ? misaligned_suffix : "";
            std::fprintf(table, "%-29s", kernel.c_str());
            for (const std::int64_t size : table_sizes) {
                const double here = speed(kernel, size);
                const double isal = speed("isal_crc16_t10dif" + suffix, size);
                if (isal > 0) {
                    std::fprintf(table, "%8.2f (%4.2fx)", here / 1e9, here / isal);
                } else {
                    std::fprintf(table, "%16.2f", here / 1e9);
                }
            }
            const double bytewise = speed("bytewise" + suffix, ratio_size);
            std::fprintf(table, "   %7.2fx\n",
                         bytewise > 0 ? speed(kernel, ratio_size) / bytewise : 0.0);
        }
        std::fprintf(table, "\nMedian speed of crc16_update in pieces against one %s call:\n",
                     one_call);
        std::fprintf(table, "%-29s", "kernel");
        for (const char* size_name : table_size_names) {
            std::fprintf(table, "%16s", size_name);
        }
        std::fprintf(table, "\n");
        for (const pieces& piece : piece_sizes) {
            for (const std::string suffix : {"", misaligned_suffix}) {
                std::fprintf(table, "%-29s", (piece.name + suffix).c_str());
                for (const std::int64_t size : table_sizes) {
                    const double whole = speed(one_call + suffix, size);
                    std::fprintf(table, "%15.2fx",
                                 whole > 0 ? speed(piece.name + suffix, size) / whole : 0.0);
                }
                std::fprintf(table, "\n");
            }
        }
    }

private:
    std::FILE* table;
    std::map<std::string, std::map<std::int64_t, std::vector<double>>> samples;
};

} // namespace

int main(int argc, char** argv)
{
    for (const crc::kernel& k : crc::every_kernel()) {
        if (!k.runs_here()) {
            continue;
        }
        register_both_alignments(k.name,
                                 [update = k.update](const std::uint8_t* data, std::size_t size) {
                                     return update(0, data, size);
                                 });
    }
    // The public interface: one call over the whole input, and the same input in 4 KiB pieces
    // through crc16_update, as a program that streams its image would feed it.
    register_both_alignments(one_call, [](const std::uint8_t* data, std::size_t size) {
        return crc::crc16(data, size);
    });
    for (const pieces& piece : piece_sizes) {
        register_both_alignments(
            piece.name, [piece_size = piece.size](const std::uint8_t* data, std::size_t size) {
                crc::crc16_state state;
                for (std::size_t at = 0; at < size; at += piece_size) {
                    state = crc::crc16_update(state, data + at, std::min(piece_size, size - at));
                }
                return crc::crc16_final(state);
            });
    }
#if defined(CRC_HAVE_ISAL)
    register_both_alignments("isal_crc16_t10dif", [](const std::uint8_t* data, std::size_t size) {
        return crc16_t10dif(0, data, size);
    });
#endif
    input();
    // Repetitions in random order by default, so that a burst of noise does not favour one
    // kernel; flags given on the command line come later and win.
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=5";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, {repetitions, interleave});
    const bool json = std::find_if(args.begin(), args.end(), [](const char* arg) {
                          return std::string(arg) == "--benchmark_format=json";
                      }) != args.end();
    int arg_count = static_cast<int>(args.size());
    benchmark::Initialize(&arg_count, args.data());
    if (json) {
        ratio_reporter<benchmark::JSONReporter> reporter(stderr);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        ratio_reporter<benchmark::ConsoleReporter> reporter(stdout);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    benchmark::Shutdown();
    return 0;
}
