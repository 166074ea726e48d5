#include "collection/compaction.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "collection/text.h"

namespace {

std::string with_identical_note(const std::string &outcome, const std::string &first)
{
    std::string base = outcome;
    if (std::size_t at = base.find(" (identical to "); at != std::string::npos)
        base.resize(at);
    else if (std::size_t at2 = base.find("; identical to "); at2 != std::string::npos)
        base = base.substr(0, at2) + ")";
    if (first.empty())
        return base;
    if (!base.empty() && base.back() == ')')
        return base.substr(0, base.size() - 1) + "; identical to " + first + ")";
    return base + " (identical to " + first + ")";
}

struct sums_filter {
    // The raw folders that the manifest names as extracted: whether this run wrote each.
    const std::unordered_map<std::string, bool> &extracted;
    long long start;
    long long at = 0;
    std::unordered_set<std::size_t> seen;
    std::string path;
    new_record_file &out;
};

// The folder of `extracted` that holds the file at `path` ("./" in front), or null.
const std::pair<const std::string, bool> *owner_of(const std::unordered_map<std::string, bool> &folders,
                                                   std::string_view path, std::string &scratch)
{
    if (path.substr(0, 2) == "./")
        path.remove_prefix(2);
    for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
        scratch.assign(path.substr(0, slash));
        if (auto found = folders.find(scratch); found != folders.end())
            return &*found;
    }
    return nullptr;
}

void filter_line(void *context, std::string_view line)
{
    sums_filter &f = *static_cast<sums_filter *>(context);
    bool before = f.at < f.start;
    f.at += static_cast<long long>(line.size()) + 1;
    std::string owner;
    if (!sums_line_path(line, f.path))
        return;
    std::string scratch;
    const auto *folder = owner_of(f.extracted, f.path, scratch);
    if (folder == nullptr)
        return;
    bool redone = folder->second;
    if (before == redone)
        return;
    if (!f.seen.insert(std::hash<std::string_view>{}(line)).second)
        return;
    write_new_record(f.out, line);
    write_new_record(f.out, "\n");
}

// The manifest's lines at the end of a run: those of before (less those
// that went, with what this run changed in them) and this run's, in byte
// order of the paths.
struct line_merge {
    enum : unsigned char { gone = 1, counted = 2, fill_mode = 4 };
    const manifest_index &before;
    std::vector<unsigned char> marks;  // of before's lines
    std::unordered_map<std::size_t, std::string> new_file;  // before's place: the file's new fingerprint
    const manifest_index &added;

    // Calls `visit(line, before_place, added_place)` for each line; the
    // place of the side it does not come from is npos. A line of this run
    // takes the place of one before for the same path.
    template <typename Visit>
    void each(Visit visit) const
    {
        constexpr std::size_t none = std::string::npos;
        std::size_t b = 0, a = 0;
        while (b < before.size() || a < added.size()) {
            if (b < before.size() && (marks[b] & gone)) {
                ++b;
                continue;
            }
            if (a == added.size()) {
                visit(before.at(b), b, none);
                ++b;
                continue;
            }
            manifest_line new_line = added.at(a);
            if (b == before.size()) {
                visit(new_line, none, a++);
                continue;
            }
            manifest_line old_line = before.at(b);
            if (old_line.path < new_line.path) {
                visit(old_line, b++, none);
                continue;
            }
            visit(new_line, old_line.path == new_line.path ? b++ : none, a++);
        }
    }
};

void append_line(void *context, std::string_view line)
{
    std::string &text = *static_cast<std::string *>(context);
    text.append(line);
    text += '\n';
}

}  // namespace

compaction_result compact_records(collection_state &state, long long manifest_start, long long sums_start)
{
    compaction_result result;
    auto text = std::make_shared<std::string>();
    text->reserve(static_cast<std::size_t>(state.manifest.size));
    if ((result.manifest_error = read_record_lines(state.manifest, append_line, text.get())) != 0)
        return result;  // its lines stay as they were appended; SHA256SUMS as well
    const manifest_index before(text, static_cast<std::size_t>(manifest_start));
    std::vector<unsigned char> marks(before.size());
    std::unordered_map<std::size_t, std::string> new_file;
    // Whether the files change at all: a resume with nothing to do writes
    // neither again.
    bool changed = state.sums.size != sums_start;
    // Lines of no form the program writes go, and the summary says so.
    result.dropped_lines = before.dropped();
    changed = changed || result.dropped_lines > 0;
    // An archive read to its end has no line of its own: its members have.
    for (std::size_t i = 0; i < state.plan.size(); ++i) {
        if (!state.results[i].archive_read)
            continue;
        if (std::size_t place = before.place_of(state.plan.shown(i)); place < before.size()) {
            marks[place] |= line_merge::gone;
            changed = true;
        }
    }
    // SHA256SUMS is written again only when lines may have to go: those of
    // the folders this run replaced, took over or no longer counts as
    // extracted.
    bool sums_lines_go = result.dropped_lines > 0;  // their folders' lines may have to go
    std::vector<std::size_t> recorded, redone;  // where their lines start
    std::size_t recorded_count = 0, redone_count = 0;
    for_each_image(state.plan, state.results, [&](const image_ref &, const image_result &r) {
        recorded_count += r.recorded ? 1 : 0;
        redone_count += r.recorded && r.fate == image_fate::extracted ? 1 : 0;
    });
    recorded.reserve(recorded_count);
    redone.reserve(redone_count);
    for_each_image(state.plan, state.results, [&](const image_ref &image, const image_result &r) {
        if (r.recorded) {
            changed = true;
            sums_lines_go = sums_lines_go || r.took_over;
            recorded.push_back(static_cast<std::size_t>(r.line));
            if (r.fate == image_fate::extracted)
                redone.push_back(static_cast<std::size_t>(r.line));
        }
        // A line of the script that this run took for done gets the program's form.
        if (r.fate == image_fate::done_before) {
            std::size_t place = before.place_of(image.shown());
            if (place == before.size())
                return;
            marks[place] |= line_merge::counted;
            if (r.details && !r.details->file.empty()) {
                changed = true;
                new_file[place] = r.details->file;
            }
            if (before.at(place).mode.empty()) {
                changed = true;
                marks[place] |= line_merge::fill_mode;
            }
        }
    });
    const manifest_index added(text, std::move(recorded));
    std::sort(redone.begin(), redone.end());
    std::vector<bool> added_redone(added.size());
    for (std::size_t a = 0; a < added.size(); ++a)
        added_redone[a] = std::binary_search(redone.begin(), redone.end(), added.start_at(a));
    redone.clear();
    redone.shrink_to_fit();
    const line_merge lines{before, std::move(marks), std::move(new_file), added};
    lines.each([&](const manifest_line &, std::size_t b, std::size_t a) {
        if (a != std::string::npos && b != std::string::npos && before.at(b).extracted())
            sums_lines_go = true;
    });

    // Each line as the new file has it, with a note on each image whose
    // content an image before it (in byte order) has too: `out` when it is
    // written, else only looked at.
    std::unordered_map<std::string, bool> extracted;  // raw folders; whether this run wrote each
    auto compose = [&](new_record_file *out) {
        std::unordered_map<std::string_view, std::string_view> first_of;  // SHA-256: the first path
        std::string text, outcome;
        lines.each([&](manifest_line line, std::size_t b, std::size_t a) {
            bool counted = a != std::string::npos ? static_cast<bool>(added_redone[a])
                                                  : (lines.marks[b] & line_merge::counted) != 0;
            if (a == std::string::npos) {
                if (auto file = lines.new_file.find(b); file != lines.new_file.end())
                    line.file = file->second;
                if (lines.marks[b] & line_merge::fill_mode) {
                    line.mode = state.mode;
                    line.format = content_format;
                }
            }
            if (line.extracted()) {
                auto first = first_of.emplace(line.sha, line.path);
                outcome = with_identical_note(std::string(line.outcome),
                                              first.second ? std::string() : std::string(first.first->second));
                if (out == nullptr) {
                    changed = changed || outcome != line.outcome;
                    if (sums_lines_go)
                        extracted.emplace(unescaped(line.folder), a != std::string::npos && added_redone[a]);
                    if (counted && outcome.find("identical to ") != std::string::npos)
                        ++result.identical;
                }
                line.outcome = outcome;
            }
            if (out != nullptr) {
                text.clear();
                append_manifest_line(text, line);
                write_new_record(*out, text);
            }
        });
    };
    compose(nullptr);

    if (!changed)
        return result;
    new_record_file manifest;
    if ((result.manifest_error = begin_new_record_file(state.dest, "MANIFEST.tsv", manifest)) == 0) {
        compose(&manifest);
        // Closed first: Windows puts no file in the place of one held open.
        close_record_file(state.manifest);
        result.manifest_error = commit_new_record_file(state.dest, "MANIFEST.tsv", manifest);
    }

    if (!sums_lines_go)
        return result;
    new_record_file sums;
    if ((result.sums_error = begin_new_record_file(state.dest, "SHA256SUMS", sums)) == 0) {
        sums_filter filter{extracted, sums_start, 0, {}, {}, sums};
        int error = read_record_lines(state.sums, filter_line, &filter);
        if (error != 0) {
            sums.error = error;
        }
        close_record_file(state.sums);
        result.sums_error = commit_new_record_file(state.dest, "SHA256SUMS", sums);
    }
    return result;
}
