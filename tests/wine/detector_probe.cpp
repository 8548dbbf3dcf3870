// Console test program for Ondrix.dll: calls DetectFaces in the working directory (where the
// test put "Bitmap.bmp") and prints one line of JSON, {"faces": [[l, t, r, b], ...]} on success
// or {"error": "..."} on failure. With a count argument it calls DetectFaces that many times and
// checks that every call gives the same faces (rectangles owned by the library, reused).
// With "reenter" the list's Add calls DetectFaces again at the first face, as a careless host
// might; both calls must finish and print {"faces": [...], "inner": [...]}. With "thread" the
// call runs on a thread of its own that ends before the program does (a host that detects off
// its window's thread), and the program then returns from main.
// On success the line also holds "rolls": GetFaceRolls' angles for those faces, after the
// probe has checked its contract (a short buffer or no count is refused, copying nothing).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "DetectFaces.h"

namespace {

struct Collected {
    std::vector<const TFaceRect*> pointers;
    bool reenter = false;
    int innerStatus = -1;
    std::vector<TFaceRect> inner;
};

void add(void* owner, const TFaceRect* face) {
    Collected& c = *static_cast<Collected*>(owner);
    c.pointers.push_back(face);
    if (c.reenter && c.innerStatus == -1) {
        Collected nested;
        TFaceList list{};
        list.Owner = &nested;
        list.Add = add;
        c.innerStatus = DetectFaces(&list);
        for (const TFaceRect* p : nested.pointers) c.inner.push_back(*p);
    }
}

std::string json(const std::vector<TFaceRect>& faces) {
    std::string out = "{\"faces\": [";
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const TFaceRect& f = faces[i];
        out += (i ? ", [" : "[") + std::to_string(f.Left) + ", " + std::to_string(f.Top) + ", " +
               std::to_string(f.Right) + ", " + std::to_string(f.Bottom) + "]";
    }
    return out + "]}";
}

// GetFaceRolls for n faces, checked against its contract; empty text when it breaks it.
std::string rolls(std::size_t n) {
    int32_t count = -1;
    if (GetFaceRolls(nullptr, 0, nullptr) == 0) return {};
    std::vector<float> angles(n + 1, -999.0f);
    if (n > 0) {
        if (GetFaceRolls(angles.data(), static_cast<int32_t>(n - 1), &count) == 0 || count != static_cast<int32_t>(n))
            return {};
        if (angles[0] != -999.0f) return {};  // refused calls copy nothing
    }
    count = -1;
    if (GetFaceRolls(angles.data(), static_cast<int32_t>(n + 1), &count) != 0 || count != static_cast<int32_t>(n))
        return {};
    if (angles[n] != -999.0f) return {};  // nothing past the faces
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "%s%.3f", i ? ", " : "", angles[i]);
        out += text;
    }
    return out + "]";
}

std::string escaped(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') out += '\\';
        if (c < 0x20) continue;
        out += static_cast<char>(c);
    }
    return out;
}

}  // namespace

std::vector<TFaceRect> copies(const std::vector<const TFaceRect*>& pointers) {
    std::vector<TFaceRect> faces;
    for (const TFaceRect* p : pointers) faces.push_back(*p);
    return faces;
}

int reenter() {
    Collected collected;
    collected.reenter = true;
    TFaceList list{};
    list.Owner = &collected;
    list.Add = add;
    const int status = DetectFaces(&list);
    if (status != 0 || collected.innerStatus != 0) {
        std::printf("{\"error\": \"status %d, inner %d: %s\"}\n", status, collected.innerStatus,
                    escaped(list.Error).c_str());
        return 1;
    }
    const std::string outer = json(copies(collected.pointers)), inner = json(collected.inner);
    std::printf("{\"faces\": %s, \"inner\": %s}\n", outer.substr(10, outer.size() - 11).c_str(),
                inner.substr(10, inner.size() - 11).c_str());
    return 0;
}

int onThread() {
    Collected collected;
    TFaceList list{};
    list.Owner = &collected;
    list.Add = add;
    int status = -1;
    std::thread worker([&] { status = DetectFaces(&list); });
    worker.join();
    if (status != 0) {
        std::printf("{\"error\": \"%s\"}\n", escaped(list.Error).c_str());
        return 1;
    }
    std::printf("%s\n", json(copies(collected.pointers)).c_str());
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "reenter") return reenter();
    if (argc > 1 && std::string(argv[1]) == "thread") return onThread();
    const int calls = argc > 1 ? std::atoi(argv[1]) : 1;
    std::string first;
    for (int i = 0; i < (calls < 1 ? 1 : calls); ++i) {
        Collected collected;
        TFaceList list{};
        list.Owner = &collected;
        list.Add = add;
        list.Error[0] = 'x';  // DetectFaces must clear it on success
        const int status = DetectFaces(&list);
        if (status != 0) {
            int32_t count = -1;
            if (list.Error[0] == '\0' || !collected.pointers.empty() || GetFaceRolls(nullptr, 0, &count) != 0 ||
                count != 0) {
                std::printf("{\"error\": \"failure without a message, or with faces or rolls\"}\n");
                return 3;
            }
            std::printf("{\"error\": \"%s\"}\n", escaped(list.Error).c_str());
            return 1;
        }
        if (list.Error[0] != '\0') {
            std::printf("{\"error\": \"success left an error message\"}\n");
            return 3;
        }
        std::vector<TFaceRect> faces;
        for (const TFaceRect* p : collected.pointers) faces.push_back(*p);
        const std::string angles = rolls(faces.size());
        if (angles.empty()) {
            std::printf("{\"error\": \"GetFaceRolls breaks its contract\"}\n");
            return 3;
        }
        std::string text = json(faces);
        text.insert(text.size() - 1, ", \"rolls\": " + angles);
        if (i == 0) {
            first = text;
        } else if (text != first) {
            std::printf("{\"error\": \"call %d differs: %s\"}\n", i + 1, text.c_str());
            return 3;
        }
    }
    std::printf("%s\n", first.c_str());
    return 0;
}
