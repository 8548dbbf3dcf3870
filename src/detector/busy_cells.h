#pragma once
// Where the network need not look: plain and text-like areas of the picture. The picture is cut
// into 32-pixel cells; a cell is busy unless plain (grey range < 32) or text-like (the two most
// common of 16 grey levels cover 3/4 of it), and busy cells grow by one cell all round. The
// network then runs over the busy groups of each level only, when they cover clearly less than
// the level.
#include <cstdint>
#include <vector>

#include "core/geometry.h"
#include "core/pixmap.h"
#include "core/workers.h"
#include "detector/pyramid.h"

namespace tavvy::detector {

inline constexpr int kCell = 32;

struct CellMap {
    int columns = 0, rows = 0;
    std::vector<uint8_t> busy;
    bool at(int c, int r) const { return busy[static_cast<std::size_t>(r) * columns + c] != 0; }
};

// The picture's cells, rows of cells shared by the team.
CellMap busyCells(const PixelView& image, Workers& team, int members);

// Bounding boxes (in cells) of the connected groups of busy cells.
std::vector<IntRect> busyGroups(const CellMap& map);

// The parts of a level the network runs over (level pixels, multiples of 16, possibly beyond
// the level's own size up to the next multiple of 16): the whole level, or the busy groups with
// a margin when they cover clearly less. Without groups, the whole level.
std::vector<IntRect> levelParts(const Level& level, const std::vector<IntRect>* groups, double pictureWidth,
                                double pictureHeight);

}  // namespace tavvy::detector
