// What a test does when a fixture it needs (a program, a library, a device) is missing: where CI
// is set (CI=true, as .ci/run runs), scripts/setup --ci has installed every fixture, so a missing
// one is a failure; elsewhere the test is skipped, saying what to install.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

// Returns whether the tests run in CI.
inline bool in_ci()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// Fails the test in CI, and skips it elsewhere, for want of the fixture `why` names; either way
// the rest of the test does not run.
#define SKIP_UNLESS_IN_CI(why)                                                                     \
    do {                                                                                           \
        if (in_ci()) {                                                                             \
            FAIL() << why << " (CI=true: scripts/setup --ci installs every fixture)";              \
        }                                                                                          \
        GTEST_SKIP() << why;                                                                       \
    } while (false)
