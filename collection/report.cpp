/*
 * Turns the outcome of a run into text on standard output and a yes or no for the caller. The
 * summary and the dry run each walk the plan's images, sort them by fate into counts and lists,
 * print a headline with the counts and then call the same helpers for what was left alone or not
 * read. A helper with nothing to tell prints nothing, so the order of the calls is the order of
 * the sections. The helpers for unread folders and for the record files also return whether all
 * went well, and that joins the counts in the final answer.
 */
#include "collection/report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "collection/text.h"
#include "host/process.h"

namespace {

// The kinds found and left alone: "1 d71, 2 t64, 1 archive without one".
std::string left_alone_text(const summary_facts &facts, long empty_archives)
{
    std::string text;
    // `others` has as many entries as `other_kinds` and shares its index, so the kind's word at k
    // belongs to the count at k.
    for (std::size_t k = 0; k < facts.others.size(); ++k) {
        if (facts.others[k] == 0)
            continue;
        text += text.empty() ? "" : ", ";
        text += std::to_string(facts.others[k]) + " " + other_kinds[k];
    }
    // Archives without an image are known only from the images' fates, so their count comes in
    // apart from `others`.
    if (empty_archives > 0) {
        text += text.empty() ? "" : ", ";
        text += count_of(static_cast<std::size_t>(empty_archives), "archive", "archives") + " without one";
    }
    return text;
}

void print_left_alone(const summary_facts &facts, long empty_archives)
{
    std::string left_alone = left_alone_text(facts, empty_archives);
    if (!left_alone.empty())
        std::printf("left alone, no D64, D71 or D81 images: %s\n", left_alone.c_str());
}

// An image of the plan not reached that is an archive: its images are
// not known yet.
bool is_unread_archive(const collection_state &state, const image_ref &image)
{
    // A null `job` marks an image the run did not reach, so its kind is looked up in the plan by
    // its index.
    return image.job == nullptr && state.given.plan.job(image.i).kind == input_kind::archive;
}

// A folder below SOURCE as the summary names it; SOURCE itself as "SOURCE".
std::string shown_below(const std::string &path)
{
    return path.empty() ? std::string("SOURCE") : escaped(path);
}

// `entered_as` is read for two of the reasons only; when it is empty the text names SOURCE itself,
// as in "the folder entered as SOURCE".
std::string passed_reason(const passed_folder &folder)
{
    switch (folder.why) {
    case passed_by::link_not_followed: return "a link to a folder, not followed without -L";
    case passed_by::entered_already: return "the folder entered as " + shown_below(folder.entered_as);
    case passed_by::in_dest: return "DEST, or a folder in it";
    case passed_by::loop: return "leads back to " + shown_below(folder.entered_as) + ", which holds it";
    }
    return {};
}

// Loops are counted apart because they make a run count as incomplete, while the other folders
// passed by do not.
std::size_t loop_count(const summary_facts &facts)
{
    return static_cast<std::size_t>(std::count_if(facts.passed.begin(), facts.passed.end(),
                                                  [](const passed_folder &f) { return f.why == passed_by::loop; }));
}

// The folders below SOURCE that the walk reached and left alone.
void print_folders_left_alone(const summary_facts &facts)
{
    std::size_t loops = loop_count(facts);
    // The two kinds share one list: with 5 passed and 2 of them loops, the heading says 3 folders
    // and the loop below it skips the 2.
    if (facts.passed.size() > loops) {
        std::printf("left alone, %s not entered:\n",
                    count_of(facts.passed.size() - loops, "folder", "folders").c_str());
        for (const passed_folder &folder : facts.passed)
            if (folder.why != passed_by::loop)
                std::printf("  %s: %s\n", escaped(folder.path).c_str(), passed_reason(folder).c_str());
    }
}

// The loops below SOURCE and the folders that could not be read: whether
// there were none.
bool print_folders_not_read(const summary_facts &facts)
{
    std::size_t loops = loop_count(facts);
    if (loops > 0) {
        std::printf("%s, not entered again:\n", count_of(loops, "loop", "loops").c_str());
        for (const passed_folder &folder : facts.passed)
            if (folder.why == passed_by::loop)
                std::printf("  %s: %s\n", escaped(folder.path).c_str(), passed_reason(folder).c_str());
    }
    if (!facts.unreadable.empty()) {
        std::printf("%s could not be read:\n", count_of(facts.unreadable.size(), "folder", "folders").c_str());
        for (const unreadable_folder &folder : facts.unreadable)
            std::printf("  %s: %s\n", escaped(folder.path).c_str(), std::strerror(folder.error));
    }
    // One loop or one unreadable folder is enough for false, and with it for a false result of the
    // whole run.
    return loops == 0 && facts.unreadable.empty();
}

// What the disks' health checks found on the images read this run:
// "health of the 15 images read: 12 clean, 2 with warnings, 1 with errors
// (see HEALTH.tsv)", or "health of the 2 images read: 2 clean".
void print_health(const collection_state &state)
{
    // Indexed by the number behind `health`, which must lie in 0 to 4 and keep the order of
    // `words` below. Index 0 stands for an image not read and is left out of the total.
    std::size_t seen[5] = {0, 0, 0, 0, 0};
    for_each_image(state.given.plan, state.results,
                   [&](const image_ref &, const image_result &r) { ++seen[static_cast<int>(r.health)]; });
    const std::size_t read = seen[1] + seen[2] + seen[3] + seen[4];
    if (read == 0)
        return;
    std::string parts;
    const char *words[5] = {"", "clean", "with notes", "with warnings", "with errors"};
    for (int k = 1; k < 5; ++k) {
        if (seen[k] == 0)
            continue;
        parts += parts.empty() ? "" : ", ";
        parts += std::to_string(seen[k]) + " " + words[k];
    }
    // Notes count as well: one image "with notes" makes `read` differ from the clean count, and
    // HEALTH.tsv is named.
    std::printf("health of the %s read: %s%s\n", count_of(read, "image", "images").c_str(), parts.c_str(),
                read == seen[1] ? "" : " (see HEALTH.tsv)");
}

}  // namespace

void print_line(const char *word, const image_ref &image, std::string_view why)
{
    // `why` need not end in a null, so its length is passed along. The word is padded to 8
    // characters, which lines up "skip", "extract" and "fail".
    std::printf("%-8s %s: %.*s\n", word, image.shown().c_str(), static_cast<int>(why.size()), why.data());
}

std::string count_of(std::size_t count, const char *one, const char *many)
{
    // Only 1 takes the singular; 0 gives "0 images".
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

namespace {

// What the end of the run made of the record files, where it is news:
// whether each was written anew whole.
bool print_records_state(const compaction_result &compacted)
{
    // Dropped lines, like rebuilt sums below, are told as news but leave the result true; only the
    // three errors make it false.
    if (compacted.dropped_lines > 0)
        std::printf("MANIFEST.tsv: %s of no form the program writes dropped\n",
                    count_of(compacted.dropped_lines, "line", "lines").c_str());
    if (compacted.manifest_error != 0)
        std::printf("MANIFEST.tsv could not be written anew (%s): its lines stay as they were appended\n",
                    std::strerror(compacted.manifest_error));
    if (compacted.sums_rebuilt > 0)
        std::printf("SHA256SUMS did not match the folders: rebuilt from them\n");
    if (compacted.sums_error != 0)
        std::printf("SHA256SUMS could not be written anew (%s); run again to put it right\n",
                    std::strerror(compacted.sums_error));
    if (compacted.health_error != 0)
        std::printf("HEALTH.tsv could not be written anew (%s): its lines stay as they were appended\n",
                    std::strerror(compacted.health_error));
    return compacted.manifest_error == 0 && compacted.sums_error == 0 && compacted.health_error == 0;
}

}  // namespace

// False comes from a failed image, a folder not read, an image or archive not reached, or a record
// file not written anew. Images extracted again, identical ones and old folders left behind are
// printed but do not change the result.
bool print_summary(const collection_state &state, const summary_facts &facts, const compaction_result &compacted)
{
    std::size_t extracted = 0, already = 0, untouched = 0, unread_archives = 0;
    long empty_archives = 0;
    std::vector<std::string> failures, again, left_behind;
    // One walk gathers everything first, since the headline needs the final counts before any list
    // can be printed.
    for_each_image(state.given.plan, state.results, [&](const image_ref &image, const image_result &r) {
        if (r.fate == image_fate::extracted && r.details && !r.details->again.empty())
            again.push_back(image.shown() + ": " + r.details->again);
        // Asked whatever the fate, as an old folder can stay behind an image that failed as well
        // as one that was extracted.
        if (r.details && !r.details->left_behind.empty())
            left_behind.push_back(r.details->left_behind);
        switch (r.fate) {
        case image_fate::extracted: ++extracted; break;
        case image_fate::done_before: ++already; break;
        case image_fate::failed: failures.push_back(image.shown() + ": " + std::string(r.reason())); break;
        case image_fate::no_images: ++empty_archives; break;
        // Takes in each fate not named above. An unread archive adds 1 here, however many images
        // it may hold.
        default: ++(is_unread_archive(state, image) ? unread_archives : untouched); break;
        }
    });
    // Only images tried in this run: 10 extracted, 2 failed and 5 done before print "extracted 10
    // of 12 images" and then "(5 extracted already)".
    std::size_t all = extracted + failures.size();
    std::printf("extracted %zu of %s from %s into %s", extracted, count_of(all, "image", "images").c_str(),
                facts.shown_source.c_str(), facts.shown_dest.c_str());
    if (already > 0)
        std::printf(" (%zu extracted already)", already);
    std::printf("\n");
    if (facts.signal_number != 0 || facts.out_of_memory) {
        std::string left = count_of(untouched, "image", "images");
        if (unread_archives > 0)
            left += " and " + count_of(unread_archives, "archive", "archives");
        // When a signal and the lack of memory both apply, the signal is the one named.
        if (facts.signal_number != 0)
            std::printf("interrupted by %s: %s not extracted yet; run again to resume\n",
                        signal_name(facts.signal_number), left.c_str());
        else
            std::printf("stopped, out of memory: %s not extracted yet; run again to resume\n", left.c_str());
    }
    if (compacted.identical > 0)
        std::printf("%s identical to another one, each extracted (see MANIFEST.tsv)\n",
                    count_of(static_cast<std::size_t>(compacted.identical), "image", "images").c_str());
    print_health(state);
    print_left_alone(facts, empty_archives);
    print_folders_left_alone(facts);
    if (!again.empty()) {
        std::printf("%s extracted again, a file of its folder missing or cut short:\n",
                    count_of(again.size(), "image", "images").c_str());
        for (const std::string &image : again)
            std::printf("  %s\n", image.c_str());
    }
    if (!failures.empty()) {
        std::printf("%zu failed:\n", failures.size());
        for (const std::string &failure : failures)
            std::printf("  %s\n", failure.c_str());
    }
    // Called here and its answer kept, because inside the && of the return a failed image would
    // skip its printing.
    bool folders_whole = print_folders_not_read(facts);
    if (!left_behind.empty()) {
        std::printf("%s could not be removed (the next run removes %s):\n",
                    count_of(left_behind.size(), "old folder", "old folders").c_str(),
                    left_behind.size() == 1 ? "it" : "them");
        for (const std::string &left : left_behind)
            std::printf("  %s\n", left.c_str());
    }
    // Kept in a variable for the same reason: the record files' news must be printed even when the
    // result is already false.
    const bool records_whole = print_records_state(compacted);
    return failures.empty() && folders_whole && untouched == 0 && unread_archives == 0 && records_whole;
}

// Each image's line is printed during the walk, so the counts follow the lines. The result is
// false when an image would fail or a folder could not be read; images done before do not count
// against it.
bool print_dry_run(const collection_state &state, const summary_facts &facts)
{
    std::size_t extract = 0, skip = 0, fail = 0;
    long empty_archives = 0;
    for_each_image(state.given.plan, state.results, [&](const image_ref &image, const image_result &r) {
        switch (r.fate) {
        case image_fate::done_before:
            ++skip;
            print_line("skip", image, "extracted already");
            break;
        case image_fate::would_extract:
            ++extract;
            // `again` tells why an image done before would be extracted once more, and follows the
            // reason in brackets.
            if (r.details && !r.details->again.empty())
                print_line("extract", image, std::string(r.reason()) + " (" + r.details->again + ")");
            else
                print_line("extract", image, r.reason());
            break;
        case image_fate::failed:
            ++fail;
            print_line("fail", image, r.reason());
            break;
        case image_fate::no_images: ++empty_archives; break;
        // Any other fate is passed over, without a line and without a count.
        default: break;
        }
    });
    // The total leaves out the skipped ones: 7 to extract, 1 failing and 4 done before print
    // "would extract 7 of 8 images" and "(4 extracted already, 1 would fail)".
    std::printf("would extract %zu of %s from %s into %s (%zu extracted already, %zu would fail); "
                "nothing written\n",
                extract, count_of(extract + fail, "image", "images").c_str(), facts.shown_source.c_str(),
                facts.shown_dest.c_str(), skip, fail);
    print_left_alone(facts, empty_archives);
    print_folders_left_alone(facts);
    const bool folders_whole = print_folders_not_read(facts);
    return fail == 0 && folders_whole;
}

bool print_dat_summary(const std::vector<dat_catalog> &dats, const dat_judgement &judgement,
                       const dat_records_result &written)
{
    for (std::size_t d = 0; d < dats.size(); ++d) {
        // `tallies` runs parallel to `dats`: it must hold an entry for each catalog, in the same
        // order.
        const dat_tally &tally = judgement.tallies[d];
        std::printf("%s: %s present, %zu missing, %s unknown, %zu bad, %s\n", escaped(dats[d].name).c_str(),
                    count_of(tally.sets_present, "set", "sets").c_str(), tally.sets_missing,
                    count_of(tally.images_unknown, "image", "images").c_str(), tally.images_bad,
                    count_of(tally.bad_dumps, "bad dump", "bad dumps").c_str());
    }
    // `what` is printed as a C string, so it must be set whenever `error` is. Missing sets and bad
    // images do not make the result false, only this error does.
    if (written.error != 0)
        std::printf("%s (%s); run again to put it right\n", written.what, std::strerror(written.error));
    return written.error == 0;
}
