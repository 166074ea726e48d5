#include "collection/run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "image_run/settings.h"
#include "image_run/standard_output.h"
#include "collection/collection.h"
#include "collection/compaction.h"
#include "collection/dat_files.h"
#include "collection/dat_images.h"
#include "collection/dat_records.h"
#include "collection/dat_verdicts.h"
#include "collection/health_records.h"
#include "collection/dest_folders.h"
#include "collection/dest_paths.h"
#include "collection/options.h"
#include "collection/plan.h"
#include "collection/record_origin.h"
#include "collection/report.h"
#include "collection/source_walk.h"
#include "collection/text.h"
#include "collection/worker_threads.h"
#include "host/files.h"
#include "host/folders.h"
#include "host/hashing.h"
#include "host/platform.h"
#include "host/process.h"

#ifndef IMGSIEVE_VERSION
#define IMGSIEVE_VERSION "unknown"
#endif

namespace {

// What a run holds from its command line to its summary: what it gives
// its workers, what they share, and what only its steps need.
struct collection_steps {
    collection_given given;
    collection_state shared{given};
    unsigned jobs = 0;
    std::string source_path;  // resolved
    std::string dest_path;    // resolved; a DEST not there yet as it will be
    // A dry run's DEST that is not there: the folder above it that is.
    folder_handle dest_above = current_folder();
    // What making DEST makes, the outermost first: taken back when the
    // run is refused after all.
    std::vector<std::string> made_folders;
    source_walk walked;
    long long manifest_start = 0;
    long long sums_start = 0;
    summary_facts facts;
};

// The number of cores the program may use.
unsigned core_count()
{
    unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

// Each step below returns true to go on, or false with the reason the run
// is refused in `why`.

// The DATs of --dat, each read whole before anything else is done.
bool read_dats(collection_steps &run, std::string &why)
{
    for (const std::string &path : run.given.options.dats)
        if (!read_dat_file(path, run.given.dats.emplace_back(), why))
            return false;
    return true;
}

bool hold_source(collection_steps &run, std::string &why)
{
    const std::string &source = run.given.options.source;
    int error = resolved_folder(source, run.source_path);
    if (error == 0)
        error = open_folder(run.source_path, run.given.source);
    if (error != 0) {
        why = "cannot enter " + escaped(source) + ": " + std::strerror(error);
        return false;
    }
    run.facts.shown_source = escaped(run.source_path);
    return true;
}

// A DEST that is not there, for a dry run: how it will be named, and why
// a run would refuse to make it, as make_folders would find.
bool look_at_dest_to_be(collection_steps &run, std::string &why)
{
    std::string existing, rest;
    split_at_existing(run.given.options.dest, existing, rest);
    std::string resolved;
    if (resolved_folder(existing, resolved) != 0 || open_folder(resolved, run.dest_above) != 0) {
        why = "cannot enter " + escaped(existing);
        return false;
    }
    run.dest_path = resolved;
    if (!rest.empty() && std::strchr(path_separators, run.dest_path.back()) == nullptr)
        run.dest_path += host_separator;
    for (char c : rest)
        run.dest_path += std::strchr(path_separators, c) != nullptr ? host_separator : c;
    std::string first = rest.substr(0, rest.find_first_of(path_separators));
    if (!first.empty() && kind_at(run.dest_above, first) != name_kind::none) {
        why = "cannot make the folder " + escaped(run.given.options.dest) + ": " + std::strerror(ENOTDIR);
        return false;
    }
    return true;
}

bool enter_dest(collection_steps &run, std::string &why)
{
    if (resolved_folder(run.given.options.dest, run.dest_path) != 0 || open_folder(run.dest_path, run.given.dest) != 0) {
        why = "cannot enter " + escaped(run.given.options.dest);
        return false;
    }
    return true;
}

// A record file of DEST as the messages name it.
std::string shown_record(const collection_steps &run, const char *name)
{
    return escaped(run.dest_path + host_separator + name);
}

// The first bytes of the file `name` in `in`, up to `capacity`, read
// without changing it; `whole` when that is all of it. 0 (`length` 0 and
// `whole` when it is not there) or an errno.
int read_file_start(folder_handle in, const char *name, char *buffer, std::size_t capacity, std::size_t &length,
                    bool &whole)
{
    length = 0;
    whole = true;
    int descriptor = -1;
    if (int error = open_file_in(in, name, open_kind::reading, descriptor); error != 0)
        return error == ENOENT ? 0 : error;
    long long size = 0;
    int error = size_of_file(descriptor, size);
    if (error == 0)
        error = read_file(descriptor, buffer, capacity, length);
    if (error == 0)
        whole = static_cast<long long>(length) == size;
    close_file(descriptor);
    return error;
}

// MANIFEST.tsv and SHA256SUMS in DEST, when there, are the program's own.
bool records_are_the_programs(const collection_steps &run, std::string &why)
{
    static char start[record_start_size];
    for (const char *name : {"MANIFEST.tsv", "SHA256SUMS"}) {
        std::size_t length = 0;
        bool whole = false;
        const std::string shown = shown_record(run, name);
        if (int error = read_file_start(run.given.dest, name, start, sizeof start, length, whole); error != 0) {
            why = "cannot read " + shown + ": " + std::strerror(error);
            return false;
        }
        std::string_view text(start, length);
        bool own = name[0] == 'M' ? manifest_is_the_programs(text, whole) : sums_are_the_programs(text, whole);
        if (own && name[0] == 'S' && kind_at(run.given.dest, "MANIFEST.tsv") == name_kind::none)
            own = sums_alone_are_the_programs(text);
        if (!own) {
            why = shown + " is not one that imgsieve-collection writes: left as it is";
            return false;
        }
    }
    return true;
}

// DEST as it is before anything is written: held when it is there, and
// its record files looked at.
bool look_at_dest(collection_steps &run, std::string &why)
{
    run.given.dest_there = is_existing_folder(run.given.options.dest);
    if (!run.given.dest_there) {
        if (run.given.options.dry_run && !look_at_dest_to_be(run, why))
            return false;
    } else if (!enter_dest(run, why) || !records_are_the_programs(run, why)) {
        return false;
    }
    run.facts.shown_dest = escaped(run.dest_path);
    return true;
}

bool find_images(collection_steps &run, std::string &why)
{
    const folder_handle *dest = run.given.dest_there ? &run.given.dest : nullptr;
    if (int error = walk_source(run.given.source, dest, run.given.options.follow, run.walked); error != 0) {
        why = "cannot read " + run.facts.shown_source + ": " + std::strerror(error);
        return false;
    }
    run.facts.others = run.walked.others;
    run.facts.unreadable = run.walked.unreadable;
    run.facts.passed = run.walked.passed;
    return true;
}

// DEST made when it is missing, held for this run alone, and its file
// system's case rule and the settings found by a probe there. A dry run
// only looks: at DEST, or at the folder above it that is there.
bool take_dest(collection_steps &run, std::string &why)
{
    if (run.given.options.dry_run) {
        run.given.fold_case = folds_case_by_looking(run.given.dest_there ? run.given.dest : run.dest_above);
        run.given.rules = folder_rules_of(run.given.dest_there ? run.given.dest : run.dest_above, false);
        return true;
    }
    if (!run.given.dest_there) {
        // Its ".." parts resolved first where the host resolves them by
        // their text: no folder is made that they would leave.
        std::string to_make;
        int error = full_path(run.given.options.dest, to_make);
        if (error == 0) {
            run.made_folders = folders_to_make(to_make);
            error = make_folders(to_make);
        }
        if (error != 0) {
            why = "cannot make the folder " + escaped(run.given.options.dest) + ": " + std::strerror(error);
            return false;
        }
        if (!enter_dest(run, why))
            return false;
        run.given.dest_there = true;
        run.facts.shown_dest = escaped(run.dest_path);
    }
    if (lock_folder(run.given.dest) != 0) {
        why = "another run is extracting into " + run.facts.shown_dest;
        return false;
    }
    remove_probes_left(run.given.dest);
    if (int error = folds_case(run.given.dest, run.given.fold_case); error != 0) {
        why = "cannot write into " + run.facts.shown_dest + ": " + std::strerror(error);
        return false;
    }
    run.given.rules = folder_rules_of(run.given.dest, true);
    run.given.settings = settings_for(run.given.options.mode_letters.c_str(), run.given.dest, tool_probe_prefix);
    return true;
}

// What a refused run made of DEST goes again, the innermost first; a
// folder that holds anything stays.
void take_back_dest(collection_steps &run)
{
    close_folder(run.given.dest);
    run.given.dest = current_folder();
    for (auto folder = run.made_folders.rbegin(); folder != run.made_folders.rend(); ++folder)
        static_cast<void>(remove_folder_at_path(*folder));
}

// MANIFEST.tsv read into the index, and both record files opened for the
// lines to come; a dry run reads MANIFEST.tsv, when there, and no more.
bool open_records(collection_steps &run, std::string &why)
{
    if (!run.given.dest_there && run.given.options.dry_run)
        return true;
    const bool writing = !run.given.options.dry_run;
    std::string content;
    if (int error = open_record_file(run.given.dest, "MANIFEST.tsv", writing, run.shared.manifest, &content); error != 0) {
        why = "cannot open " + shown_record(run, "MANIFEST.tsv") + ": " + std::strerror(error);
        return false;
    }
    run.given.index = manifest_index(std::make_shared<const std::string>(std::move(content)));
    // A dry run opens SHA256SUMS only to read which files it lists.
    if (int error = open_record_file(run.given.dest, "SHA256SUMS", writing, run.shared.sums, nullptr); error != 0) {
        why = "cannot open " + shown_record(run, "SHA256SUMS") + ": " + std::strerror(error);
        return false;
    }
    run.given.listed = listed_files(run.shared.sums, run.given.index);
    if (writing) {
        if (int error = open_health_records(run.given.dest, run.shared.health); error != 0) {
            why = "cannot open " + shown_record(run, "HEALTH.tsv") + ": " + std::strerror(error);
            return false;
        }
    }
    run.manifest_start = run.shared.manifest.size;
    run.sums_start = run.shared.sums.size;
    if (writing) {
        const std::string mark(running_mark);
        run.given.after_a_kill = kind_at(run.given.dest, mark) != name_kind::none;
        if (!run.given.after_a_kill)
            static_cast<void>(write_whole_file(run.given.dest, mark, ""));
    }
    return true;
}

// The main thread at work where no worker thread could start: after each
// image, a signal taken and the status line drawn.
// Both record files written anew, one line per image and per file, and the
// summary printed: whether every image is done and both files are whole.
bool finish_records_and_report(collection_steps &run)
{
    collection_state &state = run.shared;
    settle_waiting_lines(state);
    run.given.index = manifest_index();  // the records are read again from the file
    const bool sums_in_shape = run.given.listed.in_shape(run.given.dest);
    run.given.listed = listed_files();
    compaction_result compacted = compact_records(state, run.manifest_start, run.sums_start, sums_in_shape);
    close_record_file(state.manifest);
    close_record_file(state.sums);
    close_record_file(state.health);
    // A run stopped before it read every image leaves DAT.tsv and fixdat.dat as they were.
    const bool judging = !run.given.dats.empty() && run.facts.signal_number == 0 && !run.facts.out_of_memory;
    dat_judgement judgement;
    dat_records_result dat_written;
    if (judging) {
        const std::vector<dat_image> images = dat_images_of_manifest(state);
        judgement = judge_images(run.given.dats, images);
        dat_written = write_dat_records(run.given.dest, dat_table(run.given.dats, images, judgement),
                                        fixdat_text(run.given.dats, judgement));
    }
    remove_tree(run.given.dest, std::string(running_mark));
    bool whole = print_summary(state, run.facts, compacted);
    if (judging)
        whole = print_dat_summary(run.given.dats, judgement, dat_written) && whole;
    else if (!run.given.dats.empty())
        std::printf("DAT.tsv and fixdat.dat left as they were: the run stopped before it read every image\n");
    return whole;
}

// What a dry run would write to DAT.tsv, after its own lines.
void print_dat_table(collection_steps &run)
{
    if (run.given.dats.empty() || run.facts.signal_number != 0 || run.facts.out_of_memory)
        return;
    const std::vector<dat_image> images = dat_images_of_manifest(run.shared);
    const std::string table = dat_table(run.given.dats, images, judge_images(run.given.dats, images));
    std::fwrite(table.data(), 1, table.size(), stdout);
}

// The status at the end, once standard output is sent.
int final_status(int status, bool output_closed)
{
    if (standard_output_written("imgsieve-collection", output_closed))
        return status;
    if (status == status_all_done)
        return status_output_lost;
    if (status == status_some_failed)
        return status_output_and_images_lost;
    return status;
}

int refuse(const std::string &why, bool output_closed)
{
    std::fprintf(stderr, "imgsieve-collection: %s\n", why.c_str());
    return final_status(status_refused, output_closed);
}

int take_steps(int argc, char **argv, bool output_closed)
{
    block_ending_signals();
    collection_steps run;
    std::string why;
    if (read_options(argc, argv, std::getenv("JOBS"), run.given.options, why) != options_result::run)
        return refuse(why + "\nTry 'imgsieve-collection --help'.", output_closed);
    if (run.given.options.help || run.given.options.version) {
        if (run.given.options.help)
            std::printf("%s%s", usage_text, usage_see_also);
        else
            std::printf("imgsieve-collection %s\n", IMGSIEVE_VERSION);
        return final_status(status_all_done, output_closed);
    }
    run.jobs = run.given.options.jobs != 0 ? run.given.options.jobs : core_count();
    prepare_digests();
    if (!read_dats(run, why))
        return refuse(why, output_closed);

    // DEST is made only once all else is known good, so that a refused run makes none.
    if (!hold_source(run, why) || !look_at_dest(run, why) || !find_images(run, why))
        return refuse(why, output_closed);
    if (!take_dest(run, why) || !open_records(run, why)) {
        take_back_dest(run);
        return refuse(why, output_closed);
    }

    pass_over_decoded_disks(run.walked, run.given.index);
    run.given.plan = plan_images(run.walked.found, run.given.fold_case, run.given.rules);
    run.walked.found.clear();
    run.walked.found.shrink_to_fit();
    run.given.mode = canonical_mode(run.given.options.mode_letters);
    if (run.given.fold_case)
        run.given.gone_images = lines_of_gone_images(run.given.index, run.given.plan);
    collection_state &state = run.shared;
    state.results.resize(run.given.plan.size());

    run.facts.signal_number = work_through_plan(state, run.jobs);
    run.facts.out_of_memory = state.out_of_memory.load();
    const int stopped = run.facts.signal_number != 0 ? 128 + run.facts.signal_number : 0;
    if (run.given.options.dry_run) {
        close_record_file(state.sums);
        // The status the run would end with.
        const bool none_would_fail = print_dry_run(state, run.facts);
        print_dat_table(run);
        if (stopped != 0)
            return final_status(stopped, output_closed);
        return final_status(run.facts.out_of_memory || !none_would_fail ? status_some_failed : status_all_done,
                            output_closed);
    }

    bool all_done = finish_records_and_report(run);
    if (stopped != 0)
        return final_status(stopped, output_closed);
    return final_status(all_done ? status_all_done : status_some_failed, output_closed);
}

}  // namespace

int run_collection(int argc, char **argv, bool output_closed)
{
    // The bookkeeping allocates: where it finds no memory, the run ends as
    // a kill would end it, its records as they were appended, which the
    // next run resumes from.
    try {
        return take_steps(argc, argv, output_closed);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "imgsieve-collection: out of memory: the run stopped; run again to resume\n");
        return final_status(status_some_failed, output_closed);
    }
}
