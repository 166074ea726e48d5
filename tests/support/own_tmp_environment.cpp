// Linked into a test program, gives the whole program a /tmp of its own
// before its first test (see own_tmp.h). Each test that ctest runs is a
// process of its own, so each one starts with an empty /tmp.
#include <gtest/gtest.h>

#include "own_tmp.h"
#include "run_tool.h"

namespace {

struct own_tmp_environment : ::testing::Environment {
    // The program under test and the launcher stay where they are.
    void SetUp() override { enter_own_tmp(tool_command({})); }
};

[[maybe_unused]] ::testing::Environment *const registered =
    ::testing::AddGlobalTestEnvironment(new own_tmp_environment);

}  // namespace
