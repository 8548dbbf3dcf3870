#include "core/ui_text.h"

namespace tavvy {

std::string errorBoxText(const std::string& message) {
    // UTF-8 lead and continuation bytes are all >= 0x80, so the last byte of a non-ASCII
    // character sorts after '.' exactly as its UTF-16 code unit would.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
        return message + ".";
    return message;
}

namespace {

// Lower case for the letters a program file name realistically holds: ASCII, Latin-1,
// Latin Extended-A (pairs), Greek and Cyrillic capitals. Everything else is left alone.
char16_t toLower(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    if ((c >= 0x00C0 && c <= 0x00DE) && c != 0x00D7) return static_cast<char16_t>(c + 32);
    if (c >= 0x0100 && c <= 0x0137 && c % 2 == 0) return static_cast<char16_t>(c + 1);
    if (c >= 0x0139 && c <= 0x0148 && c % 2 == 1) return static_cast<char16_t>(c + 1);
    if (c >= 0x014A && c <= 0x0177 && c % 2 == 0) return static_cast<char16_t>(c + 1);
    if (c >= 0x0391 && c <= 0x03AB && c != 0x03A2) return static_cast<char16_t>(c + 32);
    if (c >= 0x0410 && c <= 0x042F) return static_cast<char16_t>(c + 32);
    if (c >= 0x0400 && c <= 0x040F) return static_cast<char16_t>(c + 80);
    return c;
}

// The inverse mapping over the same letters (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic).
char16_t toUpper(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
    if ((c >= 0x00E0 && c <= 0x00FE) && c != 0x00F7) return static_cast<char16_t>(c - 32);
    if (c >= 0x0101 && c <= 0x0137 && c % 2 == 1) return static_cast<char16_t>(c - 1);
    if (c >= 0x013A && c <= 0x0148 && c % 2 == 0) return static_cast<char16_t>(c - 1);
    if (c >= 0x014B && c <= 0x0177 && c % 2 == 1) return static_cast<char16_t>(c - 1);
    if (c >= 0x03B1 && c <= 0x03CB && c != 0x03C2) return static_cast<char16_t>(c - 32);
    if (c >= 0x0430 && c <= 0x044F) return static_cast<char16_t>(c - 32);
    if (c >= 0x0450 && c <= 0x045F) return static_cast<char16_t>(c - 80);
    return c;
}

}  // namespace

std::u16string errorBoxCaption(const std::u16string& programPath) {
    const auto slash = programPath.find_last_of(u"\\/");
    std::u16string name = slash == std::u16string::npos ? programPath : programPath.substr(slash + 1);
    name = name.substr(0, name.find(u'.'));
    if (!name.empty()) name[0] = toUpper(name[0]);
    for (std::size_t i = 1; i < name.size(); ++i) name[i] = toLower(name[i]);
    return name;
}

}  // namespace tavvy
