// The command line of imgsieve-collection and the JOBS variable.
#pragma once

#include <string>
#include <vector>

struct collection_options {
    std::string source;
    std::string dest;
    std::string mode_letters = "C";
    unsigned jobs = 0;  // 0: all cores
    bool dry_run = false;
    bool listings = false;
    bool follow = false;  // -L: links to folders below SOURCE entered
    bool decoded = false;  // a G64's or G71's decoded disk beside its files
    std::vector<std::string> dats;  // --dat: the DAT files each image is matched against, in order
    bool help = false;
    bool version = false;
};

enum class options_result {
    run,
    usage_error,  // the message is in `why`
};

// argv[1] on, and JOBS (null when unset); -j takes JOBS's place.
options_result read_options(int argc, char **argv, const char *jobs_variable,
                            collection_options &options, std::string &why);

// The help text, and the line that names the rest of the documents.
extern const char *const usage_text;
extern const char *const usage_see_also;
