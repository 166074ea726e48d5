// What a run with --dat writes at DEST's top: DAT.tsv, each image's verdict
// and each rom no image holds, and fixdat.dat, the sets that are missing
// as a Logiqx DAT that other managers load.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "collection/dat.h"
#include "collection/dat_verdicts.h"

inline constexpr std::string_view dat_table_header = "image\tsize\tcrc32\tmd5\tsha1\tverdict\tdat\tset\trom\n";

// DAT.tsv whole: its header, a line for each image (in their order) and
// then one for each rom no image holds, DAT by DAT in the order of the
// files, "missing". Every field escaped as the manifest's; "-" for none.
std::string dat_table(const std::vector<dat_catalog> &dats, const std::vector<dat_image> &images,
                      const dat_judgement &judgement);

// fixdat.dat: the sets with a rom missing, each with those roms alone;
// empty when none is.
std::string fixdat_text(const std::vector<dat_catalog> &dats, const dat_judgement &judgement);
