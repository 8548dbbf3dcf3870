#pragma once
// The annotated face photos (tests/data/faces) for the detector's tests, loaded once.
#include <stdexcept>
#include <string>
#include <vector>

#include "face_picture.h"
#include "source_paths.h"

namespace tavvy::test {

using Photo = tools::AnnotatedPicture;

inline const std::vector<Photo>& facePhotos() {
    static const std::vector<Photo> photos = tools::loadAnnotatedSet(testData("faces"));
    return photos;
}

inline const Photo& facePhoto(const std::string& file) {
    for (const Photo& p : facePhotos())
        if (p.truth.file == file) return p;
    throw std::runtime_error("no test photo " + file);
}

}  // namespace tavvy::test
