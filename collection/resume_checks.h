// Whether an image is done before, and what its folder below DEST may be
// replaced with: the checks that make a run resume where the one before
// stopped. collection/resume_checks.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "collection/failure.h"
#include "collection/worker_buffers.h"

// After a run that was killed: what it can have left of the image goes, a
// staging folder, a folder moved aside, and what a failure kept that no
// line names. Whether it was at the image when it was killed (it left a
// staging or old folder): then its line may be written and its folder not
// swapped yet, and it is extracted again. After any other run, the old
// folder that it could not remove goes (its summary named it).
bool clear_what_a_killed_run_left(const collection_state &state, const image_job &job);
// Why an image is not done; null when it is. A file of its folder that
// SHA256SUMS lists and that is not there whole goes to `missing`.
const char *why_not_done(const collection_state &state, const image_job &job, std::string_view sha,
                         std::string *missing = nullptr);
// An image whose earlier bytes had a size of its kind and whose bytes now
// have none (a copy cut short, a sync that failed) keeps the folder of the
// earlier ones until the user removes it.
bool lost_its_size(const collection_state &state, const image_job &job, std::size_t length);
// The folder there is one this image's earlier runs put there: its line
// names it, or its line is a failure and no other line names the folder
// (one line a folder).
bool folder_is_its_own(const collection_state &state, const image_job &job);
// Why the image's own folder there may not be replaced, where it may not:
// what the user put there is never removed with the folder.
failure_or_none why_folder_is_kept(const collection_state &state, const image_job &job);
