/*
 * Builds the mask menu in two stages: maskMenuEntries lays out the complete list, and visibleMenu
 * derives from it what is displayed, leaving the list itself untouched. Each displayed item keeps
 * its index into the full list, because hidden separators shift the positions.
 */
#include "core/menu_model.h"

#include <cctype>
#include <set>

namespace tavvy {

std::vector<MenuEntry> maskMenuEntries(const std::vector<std::string>& maskNames) {
    std::vector<MenuEntry> entries;
    entries.push_back({MenuEntry::Kind::Random, "Random"});
    entries.push_back({MenuEntry::Kind::Separator, "-"});
    // With no masks the separators on either side become neighbours, and visibleMenu shows just
    // one.
    for (std::size_t i = 0; i < maskNames.size(); ++i) entries.push_back({MenuEntry::Kind::Mask, maskNames[i], i});
    entries.push_back({MenuEntry::Kind::Separator, "-"});
    entries.push_back({MenuEntry::Kind::About, "About"});
    entries.push_back({MenuEntry::Kind::Separator, "-"});
    entries.push_back({MenuEntry::Kind::FollowFaces, "Follow Faces"});
    return entries;
}

namespace {

// The caption with every "&" doubled and an accelerator before the first letter or digit
// that no earlier entry uses (compared without case); none when every candidate is taken.
std::string withAccelerator(const std::string& caption, std::set<char>& used) {
    // After "Random" has taken R, "Rabbit" becomes "R&abbit". If A is free, "A&B" becomes "&A&&B".
    std::size_t chosen = std::string::npos;
    for (std::size_t i = 0; i < caption.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(caption[i]);
        // Bytes from 0x80 up belong to multi-byte UTF-8 characters, which an inserted "&" would
        // split.
        if (c >= 0x80 || !std::isalnum(c)) continue;  // ASCII letters and digits only
        const char key = static_cast<char>(std::toupper(c));
        if (used.count(key)) continue;
        used.insert(key);
        chosen = i;
        break;
    }
    std::string out;
    for (std::size_t i = 0; i < caption.size(); ++i) {
        if (i == chosen) out += '&';
        out += caption[i];
        if (caption[i] == '&') out += '&';
    }
    return out;
}

}  // namespace

std::vector<VisibleEntry> visibleMenu(const std::vector<MenuEntry>& entries) {
    std::vector<VisibleEntry> shown;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const bool separator = entries[i].kind == MenuEntry::Kind::Separator;
        // Drops a separator that would come first or follow another; the loop after this one
        // removes one left at the end.
        if (separator && (shown.empty() || shown.back().separator)) continue;
        shown.push_back({i, separator, separator ? std::string() : entries[i].caption});
    }
    while (!shown.empty() && shown.back().separator) shown.pop_back();

    // Shared by the whole menu and filled in display order, so earlier entries get the first pick
    // of keys.
    std::set<char> used;
    for (auto& e : shown)
        if (!e.separator) e.caption = withAccelerator(e.caption, used);
    return shown;
}

}  // namespace tavvy
