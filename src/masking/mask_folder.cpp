/*
 * Lists a folder's masks and hands out a reader for their files, both through std::filesystem.
 */
#include "masking/mask_folder.h"

#include <algorithm>
#include <utility>

#include "core/paths.h"
#include "core/whole_file.h"
#include "masking/masks.h"

namespace tavvy {

std::vector<std::string> maskNamesInFolder(const std::filesystem::path& folder) {
    std::vector<DirEntry> entries;
    std::error_code ec;
    // The error-code overloads keep a missing or unreadable folder from throwing; an error midway
    // ends the loop and keeps the entries read so far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kindError;
        const bool directory = it->is_directory(kindError);
        entries.push_back({utf8(it->path().filename()), directory && !kindError});
    }
    // Directory iteration order is unspecified; names compare byte by byte.
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return maskNamesFromEntries(entries);
}

ReadMaskFile maskFilesIn(std::filesystem::path folder) {
    // The closure owns the folder path, so it may outlive the caller's.
    return [folder = std::move(folder)](const std::string& fileName, const FileKind& kind) {
        return readWholeFileStd(folder / pathFromUtf8(fileName), kind);
    };
}

}  // namespace tavvy
