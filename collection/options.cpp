/*
 * Reads the words of the command line into the options in one pass, then checks what was gathered.
 * The pass only notes the text of the job count and the places of the operands; the count, the
 * operands and the mode are checked after it. A request for help or the version therefore succeeds
 * even without operands, while an unknown option ends the pass at once. After a usage error
 * `options` may be partly filled.
 */
#include "collection/options.h"

#include <cstring>

#include "collection/text.h"
#include "host/platform.h"

// The range of N and the letters of MODE stated here are enforced in read_jobs and read_options,
// so they change together.
const char *const usage_text =
    "usage: imgsieve-collection [OPTION]... SOURCE DEST [MODE]\n"
    "Extracts every D64, D71, D81, G64 and G71 image below SOURCE into a folder of\n"
    "its own below DEST.\n"
    "\n"
    "  -j, --jobs N   extract N images at once (1 to 9999; default: JOBS, else all cores)\n"
    "  -n, --dry-run  tell what would be extracted or skipped, and why; write nothing\n"
    "  -L, --follow   enter the links to folders below SOURCE (each folder once)\n"
    "      --listings keep each image's listing in DEST/LISTINGS/FOLDER.txt\n"
    "      --decoded  keep the D64 or D71 decoded from each G64 or G71 in its folder\n"
    "      --dat FILE match each image against the DAT FILE (again for more), into\n"
    "                 DEST/DAT.tsv and DEST/fixdat.dat\n"
    "      --help     show this and end\n"
    "      --version  show the version and end\n"
    "\n"
    "MODE is imgsieve's mode without L: the letters C, D and Z, in any order and case;\n"
    "C by default.\n";

const char *const usage_see_also =
    windows_host ? "See README.txt beside imgsieve-collection.exe.\n" : "See imgsieve-collection(1).\n";

namespace {

// Four digits at most keep the value within 9999 and from overflowing. The test for a leading zero
// refuses "0" as well as "08"; a sign or a space fails as no digit. On false `jobs` is unchanged.
bool read_jobs(const char *text, unsigned &jobs)
{
    std::size_t length = std::strlen(text);
    if (length == 0 || length > 4 || text[0] == '0')
        return false;
    unsigned value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    jobs = value;
    return true;
}

}  // namespace

options_result read_options(int argc, char **argv, const char *jobs_variable,
                            collection_options &options, std::string &why)
{
    // An empty JOBS counts as unset.
    const char *jobs_text = jobs_variable != nullptr && *jobs_variable != '\0' ? jobs_variable : nullptr;
    const char *jobs_from = "JOBS";
    // Indexes into argv, set only up to operand_count.
    int operands[3];
    int operand_count = 0;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const char *word = argv[i];
        // A lone "-" and an empty word are operands too, and after "--" so is every word.
        if (options_end || word[0] != '-' || word[1] == '\0') {
            if (operand_count == 3) {
                why = "too many arguments";
                return options_result::usage_error;
            }
            operands[operand_count++] = i;
        } else if (std::strcmp(word, "--") == 0) {
            options_end = true;
        } else if (std::strcmp(word, "-n") == 0 || std::strcmp(word, "--dry-run") == 0) {
            options.dry_run = true;
        } else if (std::strcmp(word, "-L") == 0 || std::strcmp(word, "--follow") == 0) {
            options.follow = true;
        } else if (std::strcmp(word, "--listings") == 0) {
            options.listings = true;
        } else if (std::strcmp(word, "--decoded") == 0) {
            options.decoded = true;
        } else if (std::strcmp(word, "--dat") == 0) {
            // The next word is taken as the file whatever it looks like, even one that begins with
            // a dash.
            if (i + 1 == argc) {
                why = "--dat needs a file";
                return options_result::usage_error;
            }
            options.dats.emplace_back(argv[++i]);
        } else if (std::strncmp(word, "--dat=", 6) == 0) {
            options.dats.emplace_back(word + 6);
        } else if (std::strcmp(word, "--help") == 0) {
            options.help = true;
        } else if (std::strcmp(word, "--version") == 0) {
            options.version = true;
        } else if (std::strcmp(word, "-j") == 0 || std::strcmp(word, "--jobs") == 0) {
            if (i + 1 == argc) {
                why = std::string(word) + " needs a number";
                return options_result::usage_error;
            }
            // Only the text is kept, so the last -j wins and an earlier one, or JOBS, is never
            // checked: "-j x -j 8" gives 8.
            jobs_text = argv[++i];
            jobs_from = "-j";
        } else if (std::strncmp(word, "-j", 2) == 0) {
            // A bare "-j" was taken above, so something follows here: "-j8" leaves "8".
            jobs_text = word + 2;
            jobs_from = "-j";
        } else if (std::strncmp(word, "--jobs=", 7) == 0) {
            jobs_text = word + 7;
            jobs_from = "-j";
        } else {
            why = "unknown option " + escaped(word);
            return options_result::usage_error;
        }
    }
    if (options.help || options.version)
        return options_result::run;
    // Without a text `jobs` keeps its value, where 0 stands for all cores.
    if (jobs_text != nullptr && !read_jobs(jobs_text, options.jobs)) {
        why = std::string(jobs_from) + " must be a whole number from 1 to 9999, not '" +
              escaped(jobs_text) + "'";
        return options_result::usage_error;
    }
    // The places of both operands are read below, so this test has to come before them.
    if (operand_count < 2) {
        why = "SOURCE and DEST are needed";
        return options_result::usage_error;
    }
    options.source = argv[operands[0]];
    options.dest = argv[operands[1]];
    if (operand_count == 3)
        options.mode_letters = argv[operands[2]];
    const std::string &mode = options.mode_letters;
    // Tested before the other letters so that L gets a message of its own, naming the options to
    // use instead.
    if (mode.find_first_of("Ll") != std::string::npos) {
        why = "the mode cannot list only (L): use --dry-run or --listings";
        return options_result::usage_error;
    }
    // An empty mode and repeated letters pass; canonical_mode turns them into "-" and single
    // letters.
    if (mode.find_first_not_of("CcDdZz") != std::string::npos) {
        why = "the mode takes only the letters C, D and Z, not '" + escaped(mode) + "'";
        return options_result::usage_error;
    }
    return options_result::run;
}
