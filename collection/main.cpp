// imgsieve-collection: every D64 image below SOURCE extracted into a
// folder of its own below DEST, in worker threads, with a manifest that
// lets the next run resume by content. See man/imgsieve-collection.1.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "collection/collection.h"
#include "collection/compaction.h"
#include "collection/folder_names.h"
#include "collection/host.h"
#include "collection/options.h"
#include "collection/plan.h"
#include "collection/progress.h"
#include "collection/signals.h"
#include "collection/text.h"
#ifdef _WIN32
#include "host/process.h"
#include "host/windows_console.h"
#endif

#ifndef IMGSIEVE_VERSION
#define IMGSIEVE_VERSION "unknown"
#endif

namespace {

constexpr int status_all_done = 0;
constexpr int status_some_failed = 1;
constexpr int status_refused = 2;

int refuse(const std::string &why)
{
    std::fprintf(stderr, "imgsieve-collection: %s\n", why.c_str());
    return status_refused;
}

void print_dry_run(const collection_state &state, const std::string &shown_source,
                   const std::string &shown_dest)
{
    std::size_t extract = 0, skip = 0, fail = 0;
    for_each_image(state.plan, state.results, [&](const image_ref &image, const image_result &r) {
        std::string_view reason = r.reason();
        switch (r.fate) {
        case image_fate::done_before:
            ++skip;
            std::printf("skip     %s: extracted already\n", image.shown().c_str());
            break;
        case image_fate::would_extract:
            ++extract;
            std::printf("extract  %s: %.*s\n", image.shown().c_str(), static_cast<int>(reason.size()),
                        reason.data());
            break;
        case image_fate::failed:
            ++fail;
            std::printf("fail     %s: %.*s\n", image.shown().c_str(), static_cast<int>(reason.size()),
                        reason.data());
            break;
        default:
            break;
        }
    });
    std::printf("would extract %zu of %zu images from %s into %s (%zu extracted already, %zu would fail); "
                "nothing written\n",
                extract, extract + fail, shown_source.c_str(), shown_dest.c_str(), skip, fail);
}

int run_collection(int argc, char **argv)
{
    block_ending_signals();
    collection_options options;
    std::string why;
    if (read_options(argc, argv, std::getenv("JOBS"), options, why) != options_result::run) {
        std::fprintf(stderr, "imgsieve-collection: %s\nTry 'imgsieve-collection --help'.\n", why.c_str());
        return status_refused;
    }
    if (options.help) {
        std::fputs(usage_text, stdout);
        return std::fflush(stdout) == 0 ? 0 : status_some_failed;
    }
    if (options.version) {
        std::printf("imgsieve-collection %s\n", IMGSIEVE_VERSION);
        return std::fflush(stdout) == 0 ? 0 : status_some_failed;
    }

    std::string source_path;
    if (!is_existing_folder(options.source))
        return refuse(escaped(options.source) + " is not a folder");
    if (!resolved_folder(options.source, source_path))
        return refuse("cannot enter " + escaped(options.source));
    unsigned jobs = options.jobs != 0 ? options.jobs : core_count();

    // DEST only once the rest is known good, so that a refused run makes none.
    if (!options.dry_run) {
        if (int error = make_folders(options.dest); error != 0)
            return refuse("cannot make the folder " + escaped(options.dest) + ": " + std::strerror(error));
    }
    bool dest_there = is_existing_folder(options.dest);
    std::string dest_path = options.dest;
    if (dest_there && !resolved_folder(options.dest, dest_path))
        return refuse("cannot enter " + escaped(options.dest));
    const std::string shown_source = escaped(source_path);
    const std::string shown_dest = escaped(dest_path);

    folder_id source = open_folder(source_path);
    if (source == no_folder)
        return refuse("cannot enter " + shown_source);
    folder_id dest = dest_there ? open_folder(dest_path) : no_folder;
    if (dest_there && dest == no_folder)
        return refuse("cannot enter " + shown_dest);
    if (!options.dry_run && !lock_folder(dest))
        return refuse("another run is extracting into " + shown_dest);

    bool fold = false;
    run_settings settings{};
    if (!options.dry_run) {
        bool probed = false;
        fold = folds_case(dest, probed);
        if (!probed)
            return refuse("cannot write into " + shown_dest);
        settings = settings_for(options.mode_letters.c_str(), core_folder(dest));
    } else if (dest_there) {
        fold = folds_case_by_looking(dest);
    }

    manifest_index index;
    record_file manifest, sums;
    if (dest_there || !options.dry_run) {
        std::string content;
        if (int error = open_record_file(dest, "MANIFEST.tsv", !options.dry_run, manifest, &content); error != 0)
            return refuse("cannot open " + shown_dest + "/MANIFEST.tsv: " + std::strerror(error));
        index = manifest_index(std::make_shared<const std::string>(std::move(content)));
        if (!options.dry_run) {
            if (int error = open_record_file(dest, "SHA256SUMS", true, sums, nullptr); error != 0)
                return refuse("cannot open " + shown_dest + "/SHA256SUMS: " + std::strerror(error));
        }
    }
    bool after_a_kill = false;
    if (!options.dry_run) {
        after_a_kill = exists_at(dest, std::string(running_mark));
        if (!after_a_kill)
            write_whole_file(dest, std::string(running_mark), "");
    }
    const long long manifest_start = manifest.size;
    const long long sums_start = sums.size;

    std::vector<found_name> found;
    std::array<long, other_kinds.size()> others{};
    if (!walk_source(source, dest, found, others, why))
        return refuse("cannot read " + shown_source + ": " + escaped(why));
    const image_plan planned = plan_images(found, fold);
    found.clear();
    found.shrink_to_fit();
    std::vector<image_result> results(planned.size());

    collection_state state(options, index, planned, results);
    state.source = source;
    state.dest = dest;
    state.settings = settings;
    state.mode = canonical_mode(options.mode_letters);
    state.fold_case = fold;
    state.after_a_kill = after_a_kill;
    state.manifest = manifest;
    state.sums = sums;

    int signal_number = take_ending_signal(0);
    progress_line progress;
    progress.shown = errors_to_terminal();
    if (signal_number == 0 && !planned.empty()) {
        std::size_t workers = std::min<std::size_t>(jobs, planned.size());
        std::atomic<std::size_t> running{workers};
        std::vector<std::thread> threads;
        threads.reserve(workers);
        for (std::size_t w = 0; w < workers; ++w)
            threads.emplace_back([&state, &running] {
                run_worker(state);
                if (running.fetch_sub(1) == 1)
                    wake_signal_taker();
            });
        while (running.load() > 0) {
            int taken = take_ending_signal(50);
            if (taken != 0 && signal_number == 0) {
                signal_number = taken;
                state.stop.store(true);
            }
            draw_progress(progress, state.finished.load(), planned.size());
        }
        for (std::thread &thread : threads)
            thread.join();
    }
    clear_progress(progress);

    if (options.dry_run) {
        print_dry_run(state, shown_source, shown_dest);
        std::fflush(stdout);
        return signal_number != 0 ? 128 + signal_number : status_all_done;
    }

    index = manifest_index();  // read again from the file
    compaction_result compacted = compact_records(state, manifest_start, sums_start);
    close_record_file(state.manifest);
    close_record_file(state.sums);
    remove_tree(dest, std::string(running_mark));

    std::size_t extracted = 0, already = 0, untouched = 0;
    long empty_archives = 0;
    std::vector<std::string> failures;
    for_each_image(planned, results, [&](const image_ref &image, const image_result &r) {
        switch (r.fate) {
        case image_fate::extracted: ++extracted; break;
        case image_fate::done_before: ++already; break;
        case image_fate::failed: failures.push_back(image.shown() + ": " + std::string(r.reason())); break;
        case image_fate::no_images: ++empty_archives; break;
        default: ++untouched; break;
        }
    });
    std::printf("extracted %zu of %zu images from %s into %s", extracted, extracted + failures.size(),
                shown_source.c_str(), shown_dest.c_str());
    if (already > 0)
        std::printf(" (%zu extracted already)", already);
    std::printf("\n");
    if (signal_number != 0)
        std::printf("interrupted by %s: %zu images not extracted yet; run again to resume\n",
                    signal_name(signal_number), untouched);
    if (compacted.identical > 0)
        std::printf("%ld images identical to another one, each extracted (see MANIFEST.tsv)\n",
                    compacted.identical);
    std::string left_alone;
    for (std::size_t k = 0; k < others.size(); ++k) {
        if (others[k] == 0)
            continue;
        left_alone += left_alone.empty() ? "" : ", ";
        left_alone += std::to_string(others[k]) + " " + other_kinds[k];
    }
    if (empty_archives > 0) {
        left_alone += left_alone.empty() ? "" : ", ";
        left_alone += std::to_string(empty_archives) + (empty_archives == 1 ? " archive" : " archives") +
                      " without one";
    }
    if (!left_alone.empty())
        std::printf("left alone, no D64 images: %s\n", left_alone.c_str());
    if (!failures.empty()) {
        std::printf("%zu failed:\n", failures.size());
        for (const std::string &failure : failures)
            std::printf("  %s\n", failure.c_str());
    }
    bool records_whole = compacted.manifest_error == 0 && compacted.sums_error == 0;
    if (compacted.manifest_error != 0)
        std::printf("MANIFEST.tsv could not be written anew (%s): its lines stay as they were appended\n",
                    std::strerror(compacted.manifest_error));
    if (compacted.sums_rebuilt > 0)
        std::printf("SHA256SUMS did not match the folders: rebuilt from them\n");
    if (compacted.sums_error != 0)
        std::printf("SHA256SUMS could not be written anew (%s); run again to put it right\n",
                    std::strerror(compacted.sums_error));
    bool output_ok = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    if (signal_number != 0)
        return 128 + signal_number;
    return failures.empty() && untouched == 0 && records_whole && output_ok ? status_all_done
                                                                            : status_some_failed;
}

}  // namespace

#ifdef _WIN32
// The wide entry point (linked with -municode), as the command has it: the
// arguments arrive in UTF-16 and go on as WTF-8, so that a folder of any
// name is found. A console shows the UTF-8 text while the program runs.
extern "C" int wmain(int argc, wchar_t **argv)
{
    char **utf8_argv = utf8_arguments(argc, argv);
    if (use_utf8_on_console())
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    return run_collection(argc, utf8_argv);
}
#else
int main(int argc, char **argv)
{
    return run_collection(argc, argv);
}
#endif
