#include "run_tool.h"

#include <cstdlib>
#include <sstream>

#ifndef IMGSIEVE_BINARY
#error "IMGSIEVE_BINARY must name the tool under test"
#endif

std::vector<std::string> tool_command(const std::vector<std::string> &args)
{
    // IMGSIEVE_TEST_LAUNCHER (read by this harness only, never by the tool)
    // names a command that runs the tool, such as valgrind and its options,
    // split at blanks.
    std::vector<std::string> argv;
    if (const char *words = std::getenv("IMGSIEVE_TEST_LAUNCHER")) {
        std::istringstream in(words);
        for (std::string word; in >> word;)
            argv.push_back(word);
    }
    argv.push_back(IMGSIEVE_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

run_result run_tool(const std::filesystem::path &folder, const std::vector<std::string> &args,
                    run_options options)
{
    return run_program(folder, tool_command(args), options);
}
