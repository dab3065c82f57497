#include "client/ui/image_store.h"

#include <jpeglib.h>

#include <QImage>
#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h uses FILE and size_t without including their headers
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <utility>

#include "client/ui/embedded_assets.h"

namespace vemo {

namespace {

// The pictures are small icons. A header may claim up to 65535 x 65535 pixels, which would ask
// for a 12 GiB bitmap before a single row is read.
constexpr unsigned long long kMaxImagePixels = 1024 * 1024;

// Larger renderings decoded so far, by number and scale; a null image where decoding failed.
std::map<std::pair<ImageNumber, int>, QImage>& ScaledImages() {
    static std::map<std::pair<ImageNumber, int>, QImage> images;
    return images;
}

std::map<ImageNumber, std::unique_ptr<QImage>>& Images() {
    static std::map<ImageNumber, std::unique_ptr<QImage>> images;
    return images;
}

ImageHandleValue HandleOf(const QImage& image) {
    return reinterpret_cast<ImageHandleValue>(&image);
}

// libjpeg hands the error manager back as jpeg_error_mgr*, so it must be the first member.
struct JumpingErrorManager {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void JumpBackToDecoder(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JumpingErrorManager*>(info->err)->jump, 1);
}

void DiscardMessage(j_common_ptr) {}

void SwapRedAndBlue(unsigned char* row, int width) {
    for (int x = 0; x < width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
}

// Returns a new bitmap, or nullptr when the header or the start of the decompression fails.
// A fatal error while the rows are read keeps the bitmap, with the rows not yet read black.
// libjpeg's fatal errors longjmp back into this function, so nothing in it may need a destructor:
// only plain objects and pointers live between the setjmp and the return.
QImage* DecompressJpeg(const unsigned char* data, unsigned long size) {
    jpeg_decompress_struct decompressor;
    JumpingErrorManager errors;
    decompressor.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JumpBackToDecoder;
    errors.manager.output_message = DiscardMessage;

    QImage* volatile bitmap = nullptr;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&decompressor);
        return bitmap;
    }

    jpeg_create_decompress(&decompressor);
    // libjpeg-turbo's memory source answers a read past the end with a fake EOI and a warning.
    jpeg_mem_src(&decompressor, data, size);
    jpeg_read_header(&decompressor, TRUE);
    if (static_cast<unsigned long long>(decompressor.image_width) * decompressor.image_height >
        kMaxImagePixels) {
        jpeg_destroy_decompress(&decompressor);
        return nullptr;
    }
    decompressor.out_color_space = JCS_RGB;
    jpeg_start_decompress(&decompressor);

    const int width = static_cast<int>(decompressor.output_width);
    const int height = static_cast<int>(decompressor.output_height);
    auto* image = new (std::nothrow) QImage(width, height, QImage::Format_BGR888);
    if (image == nullptr || image->isNull()) {
        delete image;
        jpeg_destroy_decompress(&decompressor);
        return nullptr;
    }
    std::memset(image->bits(), 0, static_cast<std::size_t>(image->sizeInBytes()));
    bitmap = image;

    while (decompressor.output_scanline < decompressor.output_height) {
        const int y = static_cast<int>(decompressor.output_scanline);
        JSAMPROW row = image->scanLine(y);
        if (jpeg_read_scanlines(&decompressor, &row, 1) != 1) break;
        SwapRedAndBlue(row, width);
    }
    jpeg_finish_decompress(&decompressor);
    jpeg_destroy_decompress(&decompressor);
    return image;
}

}  // namespace

std::vector<DecodedImage> DecodeEmbeddedImages() {
    std::vector<DecodedImage> decoded;
    for (const EmbeddedImage& image : EmbeddedImages())
        decoded.push_back({image.number, DecodeImage(image.number, image.jpeg)});
    return decoded;
}

ImageHandleValue DecodeImage(ImageNumber number, std::span<const unsigned char> block) {
    Images().erase(number);
    std::erase_if(ScaledImages(),
                  [number](const auto& entry) { return entry.first.first == number; });
    if (block.size() < 2 || block[0] != 0xFF || block[1] != 0xD8) return 0;

    std::unique_ptr<QImage> bitmap(DecompressJpeg(block.data(), block.size()));
    if (!bitmap) return 0;
    const ImageHandleValue handle = HandleOf(*bitmap);
    Images()[number] = std::move(bitmap);
    return handle;
}

ImageHandleValue ImageHandle(ImageNumber number) {
    const auto found = Images().find(number);
    return found == Images().end() ? 0 : HandleOf(*found->second);
}

const QImage* ImageFromHandle(ImageHandleValue handle) {
    if (handle == 0) return nullptr;
    for (const auto& [number, image] : Images())
        if (HandleOf(*image) == handle) return image.get();
    return nullptr;
}

std::optional<ImageNumber> NumberOfImage(const QImage* image) {
    for (const auto& [number, held] : Images())
        if (held.get() == image) return number;
    return std::nullopt;
}

QImage ScaledImage(ImageNumber number, double ratio) {
    const auto held = Images().find(number);
    if (ratio <= 1.0 || held == Images().end()) return {};

    // The smallest scale that is at least the ratio, so the picture is only ever scaled down;
    // above the largest scale there is, that one.
    const EmbeddedScaledPicture* chosen = nullptr;
    for (const EmbeddedScaledPicture& picture : EmbeddedScaledPictures()) {
        if (picture.number != number) continue;
        const bool fits = picture.scale >= ratio;
        const bool chosenFits = chosen != nullptr && chosen->scale >= ratio;
        if (chosen == nullptr || (fits && (!chosenFits || picture.scale < chosen->scale)) ||
            (!fits && !chosenFits && picture.scale > chosen->scale)) {
            chosen = &picture;
        }
    }
    if (chosen == nullptr) return {};

    const auto key = std::make_pair(number, chosen->scale);
    if (const auto cached = ScaledImages().find(key); cached != ScaledImages().end())
        return cached->second;
    QImage decoded;
    if (decoded.loadFromData(chosen->png.data(), static_cast<int>(chosen->png.size()), "PNG") &&
        decoded.size() == held->second->size() * chosen->scale) {
        decoded.convertTo(QImage::Format_ARGB32_Premultiplied);
        decoded.setDevicePixelRatio(chosen->scale);
    } else {
        decoded = QImage();
    }
    ScaledImages()[key] = decoded;
    return decoded;
}

void ReleaseImages() {
    Images().clear();
    ScaledImages().clear();
}

}  // namespace vemo
