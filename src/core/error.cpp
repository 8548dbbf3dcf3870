#include "core/error.h"

namespace tavvy {

void throwCannotCreate(const std::string& path, const std::string& reason) {
    throw Error("Cannot create file \"" + path + "\". " + reason);
}

void throwCannotOpen(const std::string& path, const std::string& reason) {
    throw Error("Cannot open file \"" + path + "\". " + reason);
}

std::string trimSystemMessage(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) out += (c == '\r' || c == '\n') ? ' ' : c;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

}  // namespace tavvy
