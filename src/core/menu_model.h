#pragma once
// The mask menu as data: its entries, which one is checked, and what the user sees when it
// opens (separators that would stand first, last or doubled are hidden; every entry gets a
// keyboard accelerator marked with "&").
#include <cstddef>
#include <string>
#include <vector>

namespace tavvy {

struct MenuEntry {
    enum class Kind { Random, Separator, Mask, About, FollowFaces };
    Kind kind;
    std::string caption;     // UTF-8, as the user should read it ("A&B" shows an ampersand)
    std::size_t mask = 0;    // the mask's place in the catalogue, for Kind::Mask
};

// "Random", a separator, one entry per mask in catalogue order, a separator, "About"; then a
// separator and the check item "Follow Faces" (last, so that the entries above keep their
// places and accelerators).
std::vector<MenuEntry> maskMenuEntries(const std::vector<std::string>& maskNames);

struct VisibleEntry {
    std::size_t entry;       // index into the entries
    bool separator;
    std::string caption;     // Win32 menu text: literal "&" doubled, accelerator marked by a single "&"
};

// What the menu shows when it opens.
std::vector<VisibleEntry> visibleMenu(const std::vector<MenuEntry>& entries);

}  // namespace tavvy
