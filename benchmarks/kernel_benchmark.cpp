// Bytes per second of each CRC kernel from 16 B to 64 MiB, against the byte-wise table and,
// when ISA-L is installed, its crc16_t10dif; ends with the speed ratios at 1 MiB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crc16_kernels.h"

#if defined(CRC_HAVE_ISAL)
#include <isa-l/crc.h>
#endif

namespace {

constexpr std::int64_t smallest = 16;
constexpr std::int64_t largest = std::int64_t{64} << 20;
constexpr std::int64_t ratio_size = std::int64_t{1} << 20;

// Random bytes on a 64-byte boundary, as crc's own buffers for large files are (they are
// huge-page aligned); every kernel and the peer read the same buffer.
const std::uint8_t* input()
{
    static const std::uint8_t* const bytes = [] {
        auto* data = static_cast<std::uint8_t*>(std::aligned_alloc(64, largest));
        std::mt19937_64 random(2024);
        for (std::int64_t i = 0; i < largest; ++i) {
            data[i] = static_cast<std::uint8_t>(random());
        }
        return data;
    }();
    return bytes;
}

template <typename Checksum>
void run(benchmark::State& state, Checksum checksum)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::uint8_t* data = input();
    for (auto _ : state) {
        benchmark::DoNotOptimize(checksum(data, size));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Collects bytes per second at the ratio size while printing the usual table, and ends with
// the median speed of each kernel there and its ratios to the byte-wise table and to ISA-L.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        const std::string suffix = "/" + std::to_string(ratio_size);
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            if (run.run_type == Run::RT_Iteration && name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                samples_by_name[name.substr(0, name.size() - suffix.size())].push_back(
                    run.counters.at("bytes_per_second"));
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::map<std::string, double> speed;
        for (auto& [name, samples] : samples_by_name) {
            std::sort(samples.begin(), samples.end());
            speed[name] = samples[samples.size() / 2];
        }
        const double bytewise = speed.count("bytewise") ? speed["bytewise"] : 0;
        const double isal = speed.count("isal_crc16_t10dif") ? speed["isal_crc16_t10dif"] : 0;
        std::printf("\nAt 1 MiB, median GB/s and ratios to the byte-wise table and to ISA-L "
                    "crc16_t10dif:\n");
        for (const auto& [name, speed] : speed) {
            std::printf("%-20s %8.2f GB/s  %7.2fx bytewise", name.c_str(), speed / 1e9,
                        bytewise > 0 ? speed / bytewise : 0.0);
            if (isal > 0) {
                std::printf("  %5.2fx isal", speed / isal);
            }
            std::printf("\n");
        }
    }

private:
    std::map<std::string, std::vector<double>> samples_by_name;
};

} // namespace

int main(int argc, char** argv)
{
    for (const crc16_kernel kernel : all_crc16_kernels) {
        if (!crc16_kernel_available(kernel)) {
            continue;
        }
        benchmark::RegisterBenchmark(crc16_kernel_name(kernel),
                                     [kernel](benchmark::State& state) {
                                         run(state,
                                             [kernel](const std::uint8_t* data, std::size_t size) {
                                                 return crc16_update_with(kernel, 0, data, size);
                                             });
                                     })
            ->RangeMultiplier(4)
            ->Range(smallest, largest);
    }
#if defined(CRC_HAVE_ISAL)
    benchmark::RegisterBenchmark("isal_crc16_t10dif",
                                 [](benchmark::State& state) {
                                     run(state, [](const std::uint8_t* data, std::size_t size) {
                                         return crc16_t10dif(0, data, size);
                                     });
                                 })
        ->RangeMultiplier(4)
        ->Range(smallest, largest);
#endif
    input();
    // Repetitions in random order by default, so that a burst of noise does not favour one
    // kernel; flags given on the command line come later and win.
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=5";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, {repetitions, interleave});
    int arg_count = static_cast<int>(args.size());
    benchmark::Initialize(&arg_count, args.data());
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
