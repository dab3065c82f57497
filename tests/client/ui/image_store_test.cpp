/*
 * Exercises the image store, which decodes JPEG blocks into BGR bitmaps reached through numeric
 * handles, renders them for device pixel ratios above one, and refuses malformed blocks.
 * HeaderSegments walks a block's marker segments. The encoding test uses it to inspect the
 * embedded blocks, and the refusal cases use it through OffsetOf to build corrupted copies.
 * EncodeJpeg makes small synthetic pictures with libjpeg. The store is global across calls, so
 * ImageStoreTest's TearDown calls ReleaseImages and each test starts from an empty store.
 */
#include "client/ui/image_store.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <QImage>
#include <algorithm>
#include <cstddef>
#include <cstdio>  // jpeglib.h uses FILE and size_t without including their headers
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "client/ui/embedded_assets.h"
#include "tests/support/named_case.h"

namespace vemo {

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the bytes of the first embedded image with this number. If there is none, it records a
// non-fatal failure and returns an empty vector, so the test keeps running.
Bytes EmbeddedBlock(ImageNumber number) {
    for (const EmbeddedImage& image : EmbeddedImages())
        if (image.number == number) return Bytes(image.jpeg.begin(), image.jpeg.end());
    ADD_FAILURE() << "no embedded image " << static_cast<int>(number);
    return {};
}

struct Segment {
    std::size_t offset;  // of the marker's FF byte
    unsigned char marker;
    std::span<const unsigned char> payload;  // after the length field
};

// The marker segments from SOI up to and including SOS.
std::vector<Segment> HeaderSegments(std::span<const unsigned char> jpeg) {
    // Header segments in file order, each pointing into the caller's bytes; they are only valid
    // while those bytes live.
    std::vector<Segment> segments;
    // Starts past the two SOI bytes without checking them.
    std::size_t pos = 2;
    // Stops when fewer than four bytes remain for a marker and its length, or when the next byte
    // is not FF.
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        // Big-endian length that counts its own two bytes but not the marker. For example, bytes
        // 00 11 give 17, which leaves a 15-byte payload.
        const std::size_t length = jpeg[pos + 2] * 256u + jpeg[pos + 3];
        // A length under 2, or one that runs past the end, ends the walk with the segments found
        // so far, so a cut block gives a shorter list instead of an out-of-range read.
        if (length < 2 || pos + 2 + length > jpeg.size()) break;
        segments.push_back({pos, jpeg[pos + 1], jpeg.subspan(pos + 4, length - 2)});
        // SOS is kept, but entropy-coded data without a length follows it, so the walk ends here.
        if (jpeg[pos + 1] == 0xDA) break;
        pos += 2 + length;
    }
    return segments;
}

// Offset of the first header segment with this marker. On a miss it records a failure and returns
// 0, which is the SOI's offset.
std::size_t OffsetOf(std::span<const unsigned char> jpeg, unsigned char marker) {
    for (const Segment& segment : HeaderSegments(jpeg))
        if (segment.marker == marker) return segment.offset;
    ADD_FAILURE() << "no marker FF " << std::hex << int(marker);
    return 0;
}

// Compresses pixels from paint(x, y, pixel) with libjpeg's defaults (4:2:0 for colour).
Bytes EncodeJpeg(int width, int height, bool grayscale,
                 const std::function<void(int x, int y, unsigned char* pixel)>& paint) {
    jpeg_compress_struct compressor;
    jpeg_error_mgr errors;
    // jpeg_std_error's default error exit ends the process, so a libjpeg error here stops the
    // whole run rather than failing one test.
    compressor.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compressor);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows the output buffer itself and sets size when compression
    // finishes; the buffer is freed below after being copied.
    jpeg_mem_dest(&compressor, &buffer, &size);
    compressor.image_width = static_cast<JDIMENSION>(width);
    compressor.image_height = static_cast<JDIMENSION>(height);
    compressor.input_components = grayscale ? 1 : 3;
    compressor.in_color_space = grayscale ? JCS_GRAYSCALE : JCS_RGB;
    // jpeg_set_defaults reads in_color_space, so the colour space must be set before this call.
    jpeg_set_defaults(&compressor);
    // TRUE forces baseline-compatible quantisation tables.
    jpeg_set_quality(&compressor, 95, TRUE);
    jpeg_start_compress(&compressor, TRUE);
    const int components = compressor.input_components;
    // One row buffer is reused for every scanline; paint gets the pixel at byte x * components.
    Bytes row(static_cast<std::size_t>(width * components));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) paint(x, y, &row[static_cast<std::size_t>(x * components)]);
        JSAMPROW rowPointer = row.data();
        // Passes exactly one scanline per call.
        jpeg_write_scanlines(&compressor, &rowPointer, 1);
    }
    jpeg_finish_compress(&compressor);
    jpeg_destroy_compress(&compressor);
    Bytes jpeg(buffer, buffer + size);
    std::free(buffer);
    return jpeg;
}

// Pixel bytes as stored: blue, green, red.
struct StoredPixel {
    int blue, green, red;
};
// Reads raw bytes at 3 * x in row y. This is only meaningful for three-byte pixels such as
// Format_BGR888, where blue comes first in memory.
StoredPixel PixelBytes(const QImage& image, int x, int y) {
    const unsigned char* p = image.constScanLine(y) + 3 * x;
    return {p[0], p[1], p[2]};
}

// Takes red, green, blue in that order, although StoredPixel is laid out blue first.
void ExpectNear(StoredPixel pixel, int red, int green, int blue, int tolerance) {
    EXPECT_NEAR(pixel.red, red, tolerance);
    EXPECT_NEAR(pixel.green, green, tolerance);
    EXPECT_NEAR(pixel.blue, blue, tolerance);
}

class ImageStoreTest : public ::testing::Test {
protected:
    // Empties the global store after each test.
    void TearDown() override { ReleaseImages(); }
};

// --- the embedded pictures ---

enum class Corner { Background, LightGreen };

// What each embedded picture must decode to: its size and the kind of colour in its top-left
// pixel.
struct Picture {
    ImageNumber number;
    int width;
    int height;
    Corner topLeft;
};

constexpr Picture kPictures[] = {
    {ImageNumber::ImageSuccess, 16, 16, Corner::LightGreen},
    {ImageNumber::ImageGlobe, 64, 64, Corner::Background},
    {ImageNumber::ImageStar, 64, 64, Corner::Background},
    {ImageNumber::ImageBin, 32, 32, Corner::Background},
    {ImageNumber::ImageFolderAdd, 24, 24, Corner::Background},
    {ImageNumber::ImageWarning, 16, 16, Corner::Background},  // grey above its triangle
    {ImageNumber::ImageError, 16, 16, Corner::Background},
};

// Lets gtest print a parameter as its image number instead of raw bytes.
void PrintTo(const Picture& picture, std::ostream* out) {
    *out << "image " << static_cast<int>(picture.number);
}

class EmbeddedPictureTest : public ImageStoreTest, public ::testing::WithParamInterface<Picture> {};

TEST_P(EmbeddedPictureTest, DecodesToItsSizeAsTopDownBgrBitmap) {
    const Picture picture = GetParam();
    const ImageHandleValue handle = DecodeImage(picture.number, EmbeddedBlock(picture.number));
    // A handle of 0 means the decoding was refused.
    ASSERT_NE(handle, 0u);
    const QImage* image = ImageFromHandle(handle);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), picture.width);
    EXPECT_EQ(image->height(), picture.height);
    EXPECT_EQ(image->format(), QImage::Format_BGR888);
    EXPECT_EQ(image->depth(), 24);
    // Each row is padded to a multiple of four bytes; a width of 5 would need 15 bytes and take
    // 16.
    EXPECT_EQ(image->bytesPerLine() % 4, 0);

    const StoredPixel corner = PixelBytes(*image, 0, 0);
    if (picture.topLeft == Corner::Background) {
        // The shared grey background is 238 in every channel, allowing 3 levels of JPEG rounding.
        ExpectNear(corner, 238, 238, 238, 3);
    } else {
        // A light green corner needs green of at least 180, at least 40 above both red and blue.
        EXPECT_GE(corner.green, 180);
        EXPECT_GE(corner.green - corner.red, 40);
        EXPECT_GE(corner.green - corner.blue, 40);
    }
}

// A careless re-export (progressive, 4:4:4, optimised tables, no JFIF) is caught here.
TEST_P(EmbeddedPictureTest, BlockHasTheProgramsJpegEncoding) {
    const Picture picture = GetParam();
    const Bytes block = EmbeddedBlock(picture.number);
    // Leaves room for at least the SOI and EOI markers checked next.
    ASSERT_GE(block.size(), 4u);
    EXPECT_EQ(block[0], 0xFF);
    EXPECT_EQ(block[1], 0xD8);
    EXPECT_EQ(block[block.size() - 2], 0xFF);
    EXPECT_EQ(block[block.size() - 1], 0xD9);

    int quantisationTables = 0;
    int huffmanTables = 0;
    int baselineFrames = 0;
    int otherFrames = 0;
    bool jfif = false;
    bool exif = false;
    for (const Segment& segment : HeaderSegments(block)) {
        const auto payload = segment.payload;
        switch (segment.marker) {
            case 0xE0:
                // The literal "JFIF" has five characters with its terminator, so the NUL after the
                // identifier is compared too. Bytes 5 to 11 then hold the version, the density
                // unit and two big-endian densities.
                if (payload.size() >= 12 &&
                    std::equal(payload.begin(), payload.begin() + 5, "JFIF")) {
                    jfif = true;
                    EXPECT_EQ(payload[5], 1) << "JFIF major version";
                    EXPECT_EQ(payload[6], 1) << "JFIF minor version";
                    EXPECT_EQ(payload[7], 1) << "density in dots per inch";
                    EXPECT_EQ(payload[8] * 256 + payload[9], 96);
                    EXPECT_EQ(payload[10] * 256 + payload[11], 96);
                }
                break;
            case 0xE1:
                // Compares six bytes: "Exif" followed by two NULs.
                exif = exif || (payload.size() >= 6 &&
                                std::equal(payload.begin(), payload.begin() + 6, "Exif\0\0"));
                break;
            case 0xDB:
                // Each DQT table has one precision/id byte. A nonzero high nibble means 16-bit
                // entries (128 bytes), otherwise 64 bytes. For example, a 130-byte payload holding
                // two 8-bit tables steps pos 0, 65, 130 and counts 2.
                for (std::size_t pos = 0; pos < payload.size(); ++quantisationTables)
                    pos += 1 + ((payload[pos] >> 4) != 0 ? 128 : 64);
                break;
            case 0xC4:
                // Each DHT table has a class/id byte, 16 code-length counts, then as many values
                // as the counts add up to. Counts summing to 12 advance pos by 29.
                for (std::size_t pos = 0; pos + 17 <= payload.size(); ++huffmanTables) {
                    int codes = 0;
                    for (std::size_t i = 1; i <= 16; ++i) codes += payload[pos + i];
                    pos += 17 + static_cast<std::size_t>(codes);
                }
                break;
            case 0xC0:
                ++baselineFrames;
                // A failed ASSERT inside the switch returns from the whole test body, so the
                // component bytes below are only read when present.
                ASSERT_GE(payload.size(), 15u);
                EXPECT_EQ(payload[0], 8) << "sample precision";
                EXPECT_EQ(payload[1] * 256 + payload[2], picture.height);
                EXPECT_EQ(payload[3] * 256 + payload[4], picture.width);
                ASSERT_EQ(payload[5], 3) << "components";
                // Components take three bytes each (id, sampling, table) starting at payload[6],
                // so the sampling bytes sit at 7, 10 and 13.
                EXPECT_EQ(payload[7], 0x22) << "luma sampled 2 x 2";
                EXPECT_EQ(payload[10], 0x11) << "Cb sampled 1 x 1";
                EXPECT_EQ(payload[13], 0x11) << "Cr sampled 1 x 1";
                break;
            // Every other SOF marker counts as a foreign frame. C4, C8 and CC are left out because
            // they are not frame headers.
            case 0xC1:
            case 0xC2:
            case 0xC3:
            case 0xC5:
            case 0xC6:
            case 0xC7:
            case 0xC9:
            case 0xCA:
            case 0xCB:
            case 0xCD:
            case 0xCE:
            case 0xCF:
                ++otherFrames;
                break;
            default:
                break;
        }
    }
    EXPECT_TRUE(jfif);
    EXPECT_TRUE(exif);
    // Exactly two quantisation tables, four Huffman tables and a single baseline frame must appear
    // across all header segments.
    EXPECT_EQ(quantisationTables, 2);
    EXPECT_EQ(huffmanTables, 4);
    EXPECT_EQ(baselineFrames, 1);
    EXPECT_EQ(otherFrames, 0);
}

// Screens with a device pixel ratio above 1 get each picture rendered for them: never a smaller
// rendering scaled up where a larger one exists, the same picture as the decoded JPEG, and a
// transparent background where the JPEG has its grey.
TEST_P(EmbeddedPictureTest, HasRenderingsForRatiosAboveOneThatShowTheSamePicture) {
    const Picture picture = GetParam();
    const QImage* bitmap =
        ImageFromHandle(DecodeImage(picture.number, EmbeddedBlock(picture.number)));
    ASSERT_NE(bitmap, nullptr);

    struct Case {
        double ratio;
        int scale;
    };
    // Expected integer scale for each ratio: ratios up to 2 get a 2x rendering, those above get
    // 3x, and 4.0 still gets 3x.
    const Case cases[] = {{1.25, 2}, {1.5, 2}, {2.0, 2}, {2.5, 3}, {3.0, 3}, {4.0, 3}};
    for (const Case& c : cases) {
        const QImage scaled = ScaledImage(picture.number, c.ratio);
        ASSERT_FALSE(scaled.isNull()) << "ratio " << c.ratio;
        // Pixel size grows by the scale, while the device-independent size stays that of the JPEG.
        EXPECT_EQ(scaled.size(), bitmap->size() * c.scale) << "ratio " << c.ratio;
        EXPECT_EQ(scaled.devicePixelRatio(), c.scale) << "ratio " << c.ratio;
        EXPECT_EQ(scaled.deviceIndependentSize().toSize(), bitmap->size()) << "ratio " << c.ratio;
        // The corner is fully transparent where the JPEG shows grey, and opaque where it shows
        // green.
        EXPECT_EQ(qAlpha(scaled.pixel(0, 0)), picture.topLeft == Corner::Background ? 0 : 255)
            << "ratio " << c.ratio;

        // Averaged down to the JPEG's size on the JPEG's grey, it is the same picture. The JPEG's
        // halved colour resolution alone makes up to 15 levels on average in the small red sign;
        // another picture of the same size differs by 60 and more.
        const QImage premultiplied = scaled.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const int scale = c.scale;
        double difference = 0;
        for (int y = 0; y < bitmap->height(); ++y) {
            for (int x = 0; x < bitmap->width(); ++x) {
                // Red, green, blue and alpha summed over one scale × scale block.
                int sums[4] = {0, 0, 0, 0};
                for (int dy = 0; dy < scale; ++dy) {
                    const auto* row =
                        reinterpret_cast<const QRgb*>(premultiplied.constScanLine(scale * y + dy));
                    for (int dx = 0; dx < scale; ++dx) {
                        const QRgb pixel = row[scale * x + dx];
                        sums[0] += qRed(pixel);
                        sums[1] += qGreen(pixel);
                        sums[2] += qBlue(pixel);
                        sums[3] += qAlpha(pixel);
                    }
                }
                const double area = scale * scale;
                // The block's transparent fraction. At scale 2, an alpha sum of 510 out of 1020
                // gives 0.5, and 119 of grey is added to each channel.
                const double clear = 1.0 - sums[3] / area / 255.0;
                const QRgb decoded = bitmap->pixel(x, y);
                difference += std::abs(sums[0] / area + 238 * clear - qRed(decoded)) +
                              std::abs(sums[1] / area + 238 * clear - qGreen(decoded)) +
                              std::abs(sums[2] / area + 238 * clear - qBlue(decoded));
            }
        }
        // Mean absolute difference per channel per pixel.
        difference /= 3.0 * bitmap->width() * bitmap->height();
        // The threshold of 20 lies between the 15 expected from chroma subsampling and the 60 that
        // separates different pictures.
        EXPECT_LT(difference, 20.0) << "ratio " << c.ratio;
    }
}

INSTANTIATE_TEST_SUITE_P(AllSeven, EmbeddedPictureTest, ::testing::ValuesIn(kPictures),
                         [](const auto& info) {
                             // Names each case after its image number, for example "Image8".
                             return "Image" + std::to_string(static_cast<int>(info.param.number));
                         });

TEST(EmbeddedAssetsTest, BlocksLieBackToBackInDecodingOrder) {
    const auto images = EmbeddedImages();
    std::vector<int> numbers;
    for (const EmbeddedImage& image : images) numbers.push_back(static_cast<int>(image.number));
    // Image numbers in the order the blocks are embedded and decoded.
    EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2, 3, 8, 4, 5}));
    // Each block starts exactly where the previous one ends, so all blocks form one contiguous run
    // of bytes.
    for (std::size_t i = 1; i < images.size(); ++i)
        EXPECT_EQ(images[i - 1].jpeg.data() + images[i - 1].jpeg.size(), images[i].jpeg.data());
}

TEST(EmbeddedAssetsTest, ProgramIconHasNineSquarePngsLargestFirst) {
    std::vector<int> sizes;
    for (const EmbeddedIconImage& icon : EmbeddedProgramIcon()) {
        sizes.push_back(icon.size);
        QImage image;
        // Each icon must be a decodable PNG whose size matches its recorded size.
        ASSERT_TRUE(image.loadFromData(icon.png.data(), static_cast<int>(icon.png.size()), "PNG"));
        EXPECT_EQ(image.size(), QSize(icon.size, icon.size));
        EXPECT_TRUE(image.hasAlphaChannel());
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "transparent corner at " << icon.size;
    }
    // Nine sizes, largest first.
    EXPECT_EQ(sizes, (std::vector<int>{128, 96, 80, 72, 64, 48, 32, 24, 16}));
}

// --- the store ---

TEST_F(ImageStoreTest, DecodeEmbeddedImagesHandsBackTheHandlesTheStoreHolds) {
    const std::vector<DecodedImage> decoded = DecodeEmbeddedImages();
    std::vector<int> numbers;
    for (const DecodedImage& image : decoded) {
        numbers.push_back(static_cast<int>(image.number));
        EXPECT_NE(image.handle, 0u);
        // The handle returned for each image is the one the store gives for its number afterwards.
        EXPECT_EQ(ImageHandle(image.number), image.handle);
    }
    EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2, 3, 8, 4, 5}));

    const QImage* folder = ImageFromHandle(ImageHandle(ImageNumber::ImageFolderAdd));
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->size(), QSize(24, 24));
    // Numbers outside the decoded set give handle 0.
    for (int unused : {6, 7, 9, -1})
        EXPECT_EQ(ImageHandle(static_cast<ImageNumber>(unused)), 0u) << unused;
    // Handle 0 never resolves to a bitmap.
    EXPECT_EQ(ImageFromHandle(0), nullptr);
}

TEST_F(ImageStoreTest, ReleaseImagesEmptiesTheStore) {
    const std::vector<DecodedImage> decoded = DecodeEmbeddedImages();
    ReleaseImages();
    for (const DecodedImage& image : decoded) {
        EXPECT_EQ(ImageHandle(image.number), 0u) << static_cast<int>(image.number);
        // After release, old handles no longer resolve, even though the caller still holds them.
        EXPECT_EQ(ImageFromHandle(image.handle), nullptr) << static_cast<int>(image.number);
    }
}

TEST_F(ImageStoreTest, NoRenderingForRatiosUpToOneOrNumbersWithoutAnImage) {
    DecodeEmbeddedImages();
    // Ratios of 1 or less, including zero and negative ones, get no rendering.
    for (double ratio : {1.0, 0.5, 0.0, -2.0})
        EXPECT_TRUE(ScaledImage(ImageNumber::ImageGlobe, ratio).isNull()) << ratio;
    EXPECT_TRUE(ScaledImage(static_cast<ImageNumber>(6), 2.0).isNull());

    // A failed decoding leaves the number without an image, at every scale.
    const unsigned char notJpeg[] = {0x89, 'P', 'N', 'G'};
    // The rendering exists before the failed decoding and is gone after it.
    EXPECT_FALSE(ScaledImage(ImageNumber::ImageStar, 2.0).isNull());
    EXPECT_EQ(DecodeImage(ImageNumber::ImageStar, notJpeg), 0u);
    EXPECT_TRUE(ScaledImage(ImageNumber::ImageStar, 2.0).isNull());

    // Another picture held under a number does not get that number's rendering.
    ASSERT_NE(DecodeImage(ImageNumber::ImageFolderAdd, EmbeddedBlock(ImageNumber::ImageGlobe)), 0u);
    EXPECT_TRUE(ScaledImage(ImageNumber::ImageFolderAdd, 2.0).isNull());

    ReleaseImages();
    EXPECT_TRUE(ScaledImage(ImageNumber::ImageGlobe, 2.0).isNull());
}

TEST_F(ImageStoreTest, NumberOfImageFindsOnlyTheStoresOwnBitmaps) {
    DecodeEmbeddedImages();
    for (const EmbeddedImage& image : EmbeddedImages()) {
        const QImage* held = ImageFromHandle(ImageHandle(image.number));
        ASSERT_NE(held, nullptr);
        // NumberOfImage identifies the store's own bitmap object; a copy with equal pixels is not
        // recognised.
        EXPECT_EQ(NumberOfImage(held), image.number);
        const QImage copy = held->copy();
        EXPECT_EQ(NumberOfImage(&copy), std::nullopt);
    }
    EXPECT_EQ(NumberOfImage(nullptr), std::nullopt);
}

TEST_F(ImageStoreTest, DecodingAgainReplacesTheHeldImage) {
    ASSERT_NE(DecodeImage(ImageNumber::ImageFolderAdd, EmbeddedBlock(ImageNumber::ImageFolderAdd)),
              0u);
    const ImageHandleValue star =
        DecodeImage(ImageNumber::ImageFolderAdd, EmbeddedBlock(ImageNumber::ImageStar));
    ASSERT_NE(star, 0u);
    // The number now points at the new handle, and that bitmap has the star's 64 × 64 size.
    EXPECT_EQ(ImageHandle(ImageNumber::ImageFolderAdd), star);
    ASSERT_NE(ImageFromHandle(star), nullptr);
    EXPECT_EQ(ImageFromHandle(star)->size(), QSize(64, 64));
    EXPECT_EQ(ImageHandle(ImageNumber::ImageStar), 0u) << "the block's own number is not touched";
}

// Blocks DecodeImage must refuse. Each is decoded into a number that held an image, which must
// then hold none: the old image is released before the new decoding is tried.
struct BadBlock : NamedCase {
    // Builds the block when the test runs, so embedded data is read only inside the test.
    std::function<Bytes()> make;
};

Bytes WithFrameByte(int index, unsigned char value) {
    Bytes block = EmbeddedBlock(ImageNumber::ImageStar);
    // Index into the SOF0 payload, since + 4 skips the marker and length. Index 0 is the sample
    // precision and 8 is the first component's table selector.
    block[OffsetOf(block, 0xC0) + 4 + static_cast<std::size_t>(index)] = value;
    return block;
}

// The frame header claims this size; the data behind it stays that of a small picture.
Bytes WithClaimedSize(int width, int height) {
    Bytes block = EmbeddedBlock(ImageNumber::ImageStar);
    // + 5 skips the marker, the length and the precision byte.
    const std::size_t size = OffsetOf(block, 0xC0) + 5;  // height, then width, big-endian
    block[size] = static_cast<unsigned char>(height >> 8);
    block[size + 1] = static_cast<unsigned char>(height & 0xFF);
    block[size + 2] = static_cast<unsigned char>(width >> 8);
    block[size + 3] = static_cast<unsigned char>(width & 0xFF);
    return block;
}

const BadBlock kBadBlocks[] = {
    {"Empty", [] { return Bytes{}; }},
    {"OneByte", [] { return Bytes{0xFF}; }},
    {"NotStartingWithSoi", [] { return Bytes{'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xD8}; }},
    {"SoiNotAtTheStart",
     [] {
         Bytes block = EmbeddedBlock(ImageNumber::ImageStar);
         // A leading zero byte moves the SOI away from offset 0.
         block.insert(block.begin(), 0x00);
         return block;
     }},
    {"OnlyStartAndEnd",
     [] {
         return Bytes{0xFF, 0xD8, 0xFF, 0xD9};
     }},
    {"HeaderCutBeforeTheFrame",
     [] {
         Bytes block = EmbeddedBlock(ImageNumber::ImageStar);
         // Cuts the block right at the SOF0 marker, so the header ends before any frame.
         block.resize(OffsetOf(block, 0xC0));
         return block;
     }},
    {"TwelveBitSamples", [] { return WithFrameByte(0, 12); }},
    {"ZeroHeightAndWidth",
     [] {
         Bytes block = EmbeddedBlock(ImageNumber::ImageStar);
         // Zeroes the four bytes holding height and width.
         std::fill_n(block.begin() + static_cast<std::ptrdiff_t>(OffsetOf(block, 0xC0)) + 5, 4, 0);
         return block;
     }},
    {"UnknownQuantisationTable", [] { return WithFrameByte(8, 3); }},
    // Found by fuzzing: the bitmap for such a header would take gigabytes.
    {"LargestClaimedSize", [] { return WithClaimedSize(65535, 65535); }},
    {"OnePixelRowBeyondTheBound", [] { return WithClaimedSize(1024, 1025); }},
};

class BadBlockTest : public ImageStoreTest, public ::testing::WithParamInterface<BadBlock> {};

TEST_P(BadBlockTest, GivesZeroAndLeavesTheNumberEmpty) {
    // Decodes a valid image first, so the test can show the old bitmap is released when the bad
    // block is refused.
    const ImageHandleValue old =
        DecodeImage(ImageNumber::ImageBin, EmbeddedBlock(ImageNumber::ImageBin));
    ASSERT_NE(old, 0u);
    EXPECT_EQ(DecodeImage(ImageNumber::ImageBin, GetParam().make()), 0u);
    EXPECT_EQ(ImageHandle(ImageNumber::ImageBin), 0u);
    // The old handle no longer resolves after the refused decoding.
    EXPECT_EQ(ImageFromHandle(old), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Refused, BadBlockTest, ::testing::ValuesIn(kBadBlocks), CaseName());

// Together with OnePixelRowBeyondTheBound, this places the size bound between a 1024 × 1024 claim
// and a 1024 × 1025 claim.
TEST_F(ImageStoreTest, ClaimedSizeUpToTheBoundIsDecoded) {
    const QImage* image =
        ImageFromHandle(DecodeImage(ImageNumber::ImageStar, WithClaimedSize(1024, 1024)));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size(), QSize(1024, 1024));
}

TEST_F(ImageStoreTest, TruncatedBlockDecodesFullSizeWithTheMissingRowsGrey) {
    const Bytes whole = EmbeddedBlock(ImageNumber::ImageGlobe);
    const QImage full = *ImageFromHandle(DecodeImage(ImageNumber::ImageGlobe, whole));
    const std::size_t scanStart = OffsetOf(whole, 0xDA);
    // Cut in the middle of the scan data: the decoder gets a fake end-of-image and goes on.
    const Bytes truncated(
        whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>((scanStart + whole.size()) / 2));

    ::testing::internal::CaptureStderr();
    const QImage* image = ImageFromHandle(DecodeImage(ImageNumber::ImageGlobe, truncated));
    // libjpeg's warning about the premature end must not reach stderr.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the decoder's warning is not shown";
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->size(), QSize(64, 64));
    // The first row, 64 pixels of three bytes, must match the complete decoding byte for byte.
    EXPECT_EQ(std::memcmp(image->constScanLine(0), full.constScanLine(0), 64 * 3), 0)
        << "rows before the cut decode as in the whole block";
    // libjpeg leaves the coefficients it gets no data for at zero: uniform mid-grey, not black.
    ExpectNear(PixelBytes(*image, 0, 63), 128, 128, 128, 1);
    // Both bottom corners lie past the cut.
    ExpectNear(PixelBytes(*image, 63, 63), 128, 128, 128, 1);
}

TEST_F(ImageStoreTest, FatalErrorAfterTheRowsKeepsTheDecodedBitmap) {
    const Bytes whole = EmbeddedBlock(ImageNumber::ImageError);
    const QImage full = *ImageFromHandle(DecodeImage(ImageNumber::ImageError, whole));
    // A second frame header after the scan is fatal only when the decompression is finished.
    Bytes block(whole.begin(), whole.end() - 2);
    const std::size_t frame = OffsetOf(whole, 0xC0);
    // Big-endian segment length, which counts its own two bytes but not the two marker bytes added
    // back below.
    const std::size_t frameLength = whole[frame + 2] * 256u + whole[frame + 3];
    // Appends a copy of the whole SOF0 segment, marker included.
    block.insert(block.end(), whole.begin() + static_cast<std::ptrdiff_t>(frame),
                 whole.begin() + static_cast<std::ptrdiff_t>(frame + 2 + frameLength));
    block.insert(block.end(), {0xFF, 0xD9});

    const ImageHandleValue handle = DecodeImage(ImageNumber::ImageError, block);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(ImageHandle(ImageNumber::ImageError), handle);
    // The handle and pixels are those of the complete block, despite the error after the scan.
    EXPECT_EQ(*ImageFromHandle(handle), full);
}

TEST_F(ImageStoreTest, GrayscaleJpegGivesThreeEqualChannels) {
    // A grey gradient of x * 10, from 0 at x = 0 to 230 at x = 23.
    const Bytes gray = EncodeJpeg(24, 16, true, [](int x, int, unsigned char* pixel) {
        pixel[0] = static_cast<unsigned char>(x * 10);
    });
    const QImage* image = ImageFromHandle(DecodeImage(ImageNumber::ImageWarning, gray));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->format(), QImage::Format_BGR888);
    for (int y = 0; y < image->height(); ++y) {
        for (int x = 0; x < image->width(); ++x) {
            const StoredPixel pixel = PixelBytes(*image, x, y);
            ASSERT_EQ(pixel.red, pixel.green) << x << "," << y;
            ASSERT_EQ(pixel.green, pixel.blue) << x << "," << y;
        }
    }
    // At x = 23 the gradient is 230, within 4 levels.
    EXPECT_NEAR(PixelBytes(*image, 23, 8).green, 230, 4) << "the gradient survives";
}

TEST_F(ImageStoreTest, ColourBytesAreStoredBlueGreenRed) {
    const Bytes colour = EncodeJpeg(16, 16, false, [](int, int, unsigned char* pixel) {
        pixel[0] = 200;
        pixel[1] = 60;
        pixel[2] = 20;
    });
    const QImage* image = ImageFromHandle(DecodeImage(ImageNumber::ImageSuccess, colour));
    ASSERT_NE(image, nullptr);
    // Red 200, green 60 and blue 20 come back within 4 levels.
    ExpectNear(PixelBytes(*image, 7, 7), 200, 60, 20, 4);
    // QColor's red matches the byte StoredPixel reads as red, so Qt's view of the format agrees
    // with the raw byte order.
    EXPECT_EQ(image->pixelColor(7, 7).red(), PixelBytes(*image, 7, 7).red);
}

}  // namespace

}  // namespace vemo
