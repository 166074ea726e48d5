// The record files below DEST (MANIFEST.tsv, SHA256SUMS): appended to so
// that no cut line stays, taken back, read line by line, and replaced by a
// new version written beside them. Each call that can fail returns 0 or an
// errno.
#pragma once

#include <string>
#include <string_view>

#include "host/folders.h"

// A file of records appended to so that no cut line stays: a write that
// fails is taken back.
struct record_file {
    int descriptor = -1;
    long long size = 0;
};
// Opens or makes it and drops a last line that was cut off; with
// `content`, reads it whole into that. Not `writing` (a dry run): opens it
// only to read, when it is there, and changes nothing.
int open_record_file(folder_handle dest, const char *name, bool writing, record_file &file,
                     std::string *content);
int append_record(record_file &file, std::string_view text);
// Takes the file back to `size` bytes, what it held before appends that
// must not stay.
void take_back_records(record_file &file, long long size);
void close_record_file(record_file &file);

// Hands each line of the file (without its line feed) to `line`, a chunk
// at a time.
int read_record_lines(const record_file &file, void (*line)(void *context, std::string_view),
                      void *context);

// A new version of a record file, written beside it and put in its place
// by commit; its writes are gathered, and the first error is kept.
struct new_record_file {
    int descriptor = -1;
    std::string name;
    std::string pending;
    long long written = 0;
    int error = 0;
};
int begin_new_record_file(folder_handle dest, const char *name, new_record_file &file);
void write_new_record(new_record_file &file, std::string_view text);
int commit_new_record_file(folder_handle dest, const char *name, new_record_file &file);

// `length` bytes of the file at `at`, into `out` (in place of what it held).
int read_records_at(const record_file &file, long long at, std::size_t length, std::string &out);
