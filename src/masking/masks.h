#pragma once
// The mask catalogue and the geometry and wording around the faces: portable rules only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/draw.h"

namespace tavvy {

struct DirEntry {
    std::string name;  // UTF-8 file name, no path
    bool isDirectory = false;
};

// Whether a file name ends in ".png", in any case (as Windows matches names).
bool endsWithPngAnyCase(const std::string& name);

// Names of the masks in the order the folder listing gave them: only entries that are not
// folders and whose names end in ".png" (any case); each name loses that one final ".png".
std::vector<std::string> maskNamesFromEntries(const std::vector<DirEntry>& entries);

// The mask's file name inside the Masks folder.
inline std::string maskFileName(const std::string& name) { return name + ".png"; }

// Three times the face in each direction with the face in its middle third. Computed without
// overflow: coordinates beyond the 32-bit range are clamped to it.
IntRect maskRect(const IntRect& face);

// "Tavvy 1 Face Detected", "Tavvy 0 Faces Detected", "Tavvy 7 Faces Detected".
std::string faceCountCaption(std::size_t faces);

// The program's pseudo-random generator: a 32-bit linear congruential sequence
// (seed * 134775813 + 1), an index drawn as (seed * count) >> 32.
class Random {
public:
    explicit Random(uint32_t seed = 0) : seed_(seed) {}
    void reseed(uint32_t seed) { seed_ = seed; }
    // Uniform in 0 .. count - 1; count must be positive.
    uint32_t below(uint32_t count);

private:
    uint32_t seed_;
};

// The name of the mask for one face: a random entry of maskList when randomMask is set
// (after reseeding rng with seed), otherwise maskName. An empty list in random mode fails with
// "List index out of bounds (0)".
std::string chooseMask(const std::vector<std::string>& maskList, bool randomMask, const std::string& maskName,
                       Random& rng, uint32_t seed);

}  // namespace tavvy
