// The seed of the random test input: fresh on every run, so that each run covers new inputs, and
// printed with every failed test, so that the failure can be replayed with CRC_TEST_SEED.
#pragma once

#include <cstdint>

// Returns this run's seed: CRC_TEST_SEED when it is set, otherwise one drawn once per run.
std::uint64_t test_seed();
