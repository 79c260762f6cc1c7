// What a test does when this machine lacks what it stages its case with: root, a tool, a device
// or a kernel feature. CI (CI=true) runs as root with everything scripts/setup --ci installs, so
// there a missing fixture is a failure, never a skip that hides an unstaged case; elsewhere the
// test skips, and its message names what to install or why.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace missing_fixture {

// Returns whether the tests run in CI, where every fixture must be there.
inline bool in_ci()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

// Returns what a missing fixture makes of the test here: a fatal failure in CI, a skip elsewhere.
inline ::testing::TestPartResult::Type verdict()
{
    return in_ci() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

// Returns the words that open the message: in CI, why a missing fixture fails there.
inline const char* preamble()
{
    return in_ci() ? "CI=true: every fixture must be there; missing: " : "";
}

} // namespace missing_fixture

// Ends the test, or its SetUp, as GTEST_SKIP() does, or as a failure in CI; the reason follows
// with <<. A subclass's SetUp that calls its base's checks IsSkipped() || HasFatalFailure().
#define SKIP_FOR_MISSING_FIXTURE()                                                                 \
    return GTEST_MESSAGE_(::missing_fixture::preamble(), ::missing_fixture::verdict())
