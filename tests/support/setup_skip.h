// A test whose set-up cannot be made here (no cc1541, no Wine, no root, no
// loop device or FUSE mount, a launcher in the way) never passes quietly:
// outside CI it is skipped and the reason is reported; under CI (CI=true)
// the same test fails, since a check that did not run is no check.
#pragma once

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

inline bool running_under_ci()
{
    const char *ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// Use as a statement in a test body or SetUp: SKIP_SETUP("why") << more;
// it returns from the function, as GTEST_SKIP() and GTEST_FAIL() do. One
// result, a skip or a fatal failure, takes the whole message, "more" too
// (the helper that GTEST_SKIP() and GTEST_FAIL() use themselves).
#define SKIP_SETUP(why)                                                                  \
    return ::testing::internal::AssertHelper(running_under_ci()                          \
                                                 ? ::testing::TestPartResult::kFatalFailure \
                                                 : ::testing::TestPartResult::kSkip,     \
                                             __FILE__, __LINE__,                         \
                                             running_under_ci() ? "Failed" : "") =        \
               ::testing::Message()                                                      \
               << (running_under_ci() ? "cannot set up under CI=true, so this check fails: " : "") \
               << why
