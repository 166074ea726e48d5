// Runs the built tool as a user would, in a folder of the test's own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"
#include "scratch_folder.h"

// The command line that runs the tool with `args`: the launcher's words,
// if any, the built tool, then `args`.
std::vector<std::string> tool_command(const std::vector<std::string> &args);

// Runs the tool with `args` (argv[1] on) in `folder`, with standard input
// empty and a time limit, and returns its output and status.
run_result run_tool(const std::filesystem::path &folder, const std::vector<std::string> &args,
                    run_options options = {});
