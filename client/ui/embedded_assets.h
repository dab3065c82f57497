#pragma once

#include <span>

#include "client/window_ops/window_ops.h"

namespace vemo {

struct EmbeddedImage {
    ImageNumber number;
    std::span<const unsigned char> jpeg;
};

// The seven JPEG blocks, back to back in one array, in the order 0, 1, 2, 3, 8, 4, 5.
std::span<const EmbeddedImage> EmbeddedImages();

struct EmbeddedScaledPicture {
    ImageNumber number;  // the image it is a larger rendering of
    int scale;           // its width and height are that many times the image's
    std::span<const unsigned char> png;
};

// The pictures rendered for device pixel ratios above 1, as PNG with a transparent background:
// each image number at the scales 2 and 3, in the order of the JPEG blocks.
std::span<const EmbeddedScaledPicture> EmbeddedScaledPictures();

struct EmbeddedIconImage {
    int size;
    std::span<const unsigned char> png;
};

// The program icon as PNG images, largest first.
std::span<const EmbeddedIconImage> EmbeddedProgramIcon();

}  // namespace vemo
