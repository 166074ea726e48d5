#include <cstdio>

#include "app/run.h"
#include "host/process.h"

int main(int argc, char **argv)
{
    bool output_lost = open_standard_descriptors();
    buffer_standard_output();
    handle_signals();
    int status = run(argc, argv);
    output_lost = std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || output_lost;
    return status == status_done && output_lost ? status_output_lost : status;
}
