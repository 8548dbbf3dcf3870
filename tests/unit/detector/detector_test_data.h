#pragma once
// Loading the annotated face photos for the detector's tests.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "face_eval.h"
#include "face_picture.h"

namespace tavvy::test {

struct Photo {
    tools::AnnotatedImage truth;
    Pixmap pixels;
};

inline const std::vector<Photo>& facePhotos() {
    static const std::vector<Photo> photos = [] {
        const std::string dir = std::string(TAVVY_TEST_DATA) + "/faces";
        std::ifstream in(dir + "/faces.json");
        std::stringstream text;
        text << in.rdbuf();
        std::vector<Photo> all;
        for (auto& img : tools::FacesJson::parse(text.str())) {
            Photo p;
            p.pixels = tools::loadPicture(dir + "/" + img.file);
            p.truth = std::move(img);
            all.push_back(std::move(p));
        }
        return all;
    }();
    return photos;
}

inline const Photo& facePhoto(const std::string& file) {
    for (const Photo& p : facePhotos())
        if (p.truth.file == file) return p;
    throw std::runtime_error("no test photo " + file);
}

}  // namespace tavvy::test
