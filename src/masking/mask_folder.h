#pragma once
// The masks of a folder on disk through the portable platform (std::filesystem, readWholeFileStd):
// the tools, the tests and the benchmarks. The Windows program lists and reads its Masks folder
// through the Windows API instead (Masking.h).
#include <filesystem>
#include <string>
#include <vector>

#include "masking/draw_masks.h"

namespace tavvy {

// The masks of a folder in a stable order: its entries sorted by name (as an NTFS listing gives
// them), then maskNamesFromEntries. A folder that is missing or cannot be read has none. An entry
// whose kind cannot be told (a link that loops or leads nowhere) is listed as a file, as the
// Windows listing lists it: it stops nothing unless it is the mask chosen, and then reading it
// says why, in the program's own words ("Cannot open file "%s". %s").
std::vector<std::string> maskNamesInFolder(const std::filesystem::path& folder);

// The mask files of folder, read with readWholeFileStd.
ReadMaskFile maskFilesIn(std::filesystem::path folder);

}  // namespace tavvy
