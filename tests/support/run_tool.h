// Runs the built tool as a user would, in a folder of the test's own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"
#include "scratch_folder.h"

// Runs the tool with `args` (argv[1] on) in `folder`, with standard input
// empty and a time limit, and returns its output and status.
run_result run_tool(const std::filesystem::path &folder, const std::vector<std::string> &args,
                    run_options options = {});
