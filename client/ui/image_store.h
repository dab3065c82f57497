#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "client/window_ops/window_ops.h"

class QImage;

namespace vemo {

// Opaque non-zero value for a decoded image; 0 means no image.
using ImageHandleValue = std::uintptr_t;

struct DecodedImage {
    ImageNumber number;
    ImageHandleValue handle;  // 0 when the block did not decode
};

// Decodes the embedded blocks in the order they lie in the program (0, 1, 2, 3, 8, 4, 5) and
// hands back what each decoding returned.
std::vector<DecodedImage> DecodeEmbeddedImages();
// Decodes one JPEG block into a 24-bit top-down bitmap (QImage::Format_BGR888) held under number.
// Whatever the number held is released first, so a failed decoding leaves it empty. Returns the
// new bitmap's handle, or 0 when the block is not a JPEG, its header cannot be read or it has
// more than 1024 x 1024 pixels.
ImageHandleValue DecodeImage(ImageNumber number, std::span<const unsigned char> block);
// The handle of the image held under number, or 0.
ImageHandleValue ImageHandle(ImageNumber number);
// The bitmap behind a handle, or nullptr for 0 and handles the store does not hold.
const QImage* ImageFromHandle(ImageHandleValue handle);
// The number under which the store holds this very bitmap, if it does.
std::optional<ImageNumber> NumberOfImage(const QImage* image);
// The image held under number as rendered for a device pixel ratio above 1: its embedded larger
// rendering (PNG, transparent background) at the smallest scale of at least ratio, or at the
// largest scale there is, decoded on first use and kept until the number's image is replaced or
// released. Its device pixel ratio is its scale, so it paints at the image's own size. Null for
// a ratio of 1 or less, for a number that holds no image, and where no rendering of exactly the
// scale times the image's size is embedded.
QImage ScaledImage(ImageNumber number, double ratio);
// Releases every bitmap; the store is empty afterwards.
void ReleaseImages();

}  // namespace vemo
