// The listing lines and the free-block count.
#pragma once

#include "common/extraction_settings.h"
#include "disk/entry.h"
#include "common/text_sink.h"

void print_listing_header(text_sink &sink);

// Line `number` (from 1) of the listing, with the name as the host shows it.
void print_listing_line(text_sink &sink, int number, const dir_entry &entry,
                        const extraction_settings &settings);

void print_blocks_free(text_sink &sink, int blocks_free);
