// Runs the built imgsieve-collection in a folder of the test's own, in the
// foreground or in the background (for the signals), and the small images
// and records its tests compare against.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "image_builder.h"
#include "run_program.h"

std::vector<std::string> collection_command(const std::vector<std::string> &args);

// Runs the program, then checks DEST's records against its folders and
// SOURCE's images (records_faults), and that nothing outside DEST changed
// (below SOURCE, beside DEST): a fault fails the test. `foreign` names folders below DEST
// that the test put there or took from the program, and files the test put
// into an image's folder.
run_result run_collection(const std::filesystem::path &folder, const std::vector<std::string> &args,
                          run_options options = {}, const std::vector<std::string> &foreign = {});

// The same under strace with `strace_options` (-P, -e inject=...); false in
// `traced` when strace is missing.
run_result run_collection_traced(const std::filesystem::path &folder, const std::vector<std::string> &strace_options,
                                 const std::vector<std::string> &args, bool &traced,
                                 const std::vector<std::string> &foreign = {});

// How a run ended, for what records_faults can ask of it.
enum class run_end {
    whole,        // status 0 or 1: every image of SOURCE was reached
    interrupted,  // stopped by a signal it handles: the records hold, not every image was reached
};

// What is wrong with the records of DEST after a run, "" when nothing:
// every folder of an image (a folder below DEST that holds files, or none
// at all, and is no parent of another) is named by exactly one line of
// MANIFEST.tsv, and every line's folder is there; SHA256SUMS names each
// file of those folders once (not those kept as .imgsieve-failed.*), each
// with its digest, and nothing else; no staging or old folder is left.
// With `source` and a whole run, each image below it has a line or is named
// as failed in `summary` (an archive: lines below its path, or it is
// counted there as one without an image). Folders and files in `foreign` (below DEST) are passed over.
// With `follow_links` (a run with -L), links to folders below SOURCE are
// walked too, but those that `summary` names (left alone, a loop).
std::string records_faults(const std::filesystem::path &dest, const std::filesystem::path *source, run_end end,
                           const std::string &summary, const std::vector<std::string> &foreign = {},
                           bool follow_links = false);

// Runs the program on `source` with `options` twice, with -j 1 and with
// -j 15, each into a fresh DEST below `folder` (jobs.1, jobs.15): "" when
// both runs end alike and MANIFEST.tsv and SHA256SUMS have the same bytes
// in both, else what differs.
std::string records_by_jobs_differences(const std::filesystem::path &folder, const std::filesystem::path &source,
                                        const std::vector<std::string> &options = {});

// What a run of the program drew on a terminal: a pane of `columns` columns
// of a tmux server of its own (`socket`), started in `folder` with `args`
// (words without blanks). `started` false when tmux could not start it,
// `ended` false when it did not end within `seconds`; `log` is every byte
// it wrote to the terminal, `screen` the pane at its end.
struct terminal_run {
    bool started = false;
    bool ended = false;
    std::string log;
    std::string screen;
};
terminal_run run_collection_on_terminal(const std::filesystem::path &folder, const std::vector<std::string> &args,
                                        int columns, int seconds, const std::string &socket);

// A run started in the background, its standard output and error read
// into `out` when it is waited for.
struct background_run {
    pid_t pid = -1;
    int out_fd = -1;
    std::string out;
    std::filesystem::path folder;
    std::vector<std::string> args;
    bool check = true;  // false where the test damages DEST while it runs
    bool signaled = false;  // it ended by a signal (not by exit)
    // The exit status, 128 + the signal that ended it, or -1 when it did
    // not end within `seconds` (it is killed then). A run that ended by
    // itself or by a signal it handles gets its records checked.
    int wait(int seconds = 60);
    ~background_run();
};

// Started in `folder` with `env` set; standard input empty.
void start_collection(background_run &run, const std::filesystem::path &folder,
                      const std::vector<std::string> &args,
                      const std::vector<std::pair<std::string, std::string>> &env = {});

// `all` in byte order.
std::vector<std::string> sorted(std::vector<std::string> all);

// Saves `disk` at `path`, making the folders above it.
void save(const std::filesystem::path &path, const d64_image &disk);

// A disk named `name` with `files` one-block PRG files of its own content.
d64_image disk_with_files(const std::string &name, int files, std::uint8_t seed);

// The files of disk_with_files(.., files, ..) in `folder`.
std::vector<std::string> files_of(const std::string &folder, int files);

// A disk of 101 one-block files of one name, "same": the last finds every
// number (SAME.P00 to SAME.P99) taken.
d64_image crowded_disk();

// A 1581 disk with a file and a partition of three tracks holding one.
d64_image parted(std::uint8_t seed = 0x33);

// The SHA-256 of bytes, in hexadecimal.
std::string sha256_hex(const std::string &content);

// The name the program gives a folder of its own beside the folder `leaf`:
// `prefix` (".imgsieve-staging.", ".imgsieve-failed.", ".imgsieve-old.")
// and the first 32 hexadecimal digits of the SHA-256 of `leaf`.
std::string beside_folder(const std::string &prefix, const std::string &leaf);

// A manifest line of the program (mode C unless given).
std::string manifest_line(const std::string &path, const std::string &sha, const std::string &folder,
                          const std::string &outcome, const std::string &mode = "C");

// The lines of DEST/MANIFEST.tsv, sorted, each without its last field
// (what the image's file below SOURCE was, which the host decides) once
// that field is checked to be "-" or of its form (six numbers); a line
// where it is not keeps it, so that it differs.
std::vector<std::string> manifest_of(const std::filesystem::path &dest);

// The lines of a file, sorted.
std::vector<std::string> sorted_lines(const std::filesystem::path &file);

// Whether `sha256sum --quiet --strict -c SHA256SUMS` passes in `dest`, and
// names every file below it but the records and the .imgsieve-* folders
// once: "" or what is wrong.
std::string sums_check(const std::filesystem::path &dest);

// "" when the two folders hold the same names with the same bytes, else
// what differs.
std::string tree_differences(const std::filesystem::path &a, const std::filesystem::path &b);

// The files the tool itself writes from `image` in mode `mode`, run alone
// in a fresh folder below `work`: the folder.
std::filesystem::path extracted_alone(const std::filesystem::path &work, const std::filesystem::path &image,
                                      const std::string &mode = "C");
