// The listing lines and the free-block count.
#pragma once

#include "d64/directory.h"

void print_listing_header();

// Line `number` (from 1) of the listing, with the name as the host shows it.
void print_listing_line(int number, const dir_entry &entry);

void print_blocks_free();
