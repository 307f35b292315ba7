#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Layout codes of CGraphicsProcessor::ConvertRow.
enum : int {
    kLayoutMasks = -1, // the masks given to SetConversionFormat
    kLayout565 = 0,    // R5G6B5
    kLayout555 = 1,    // X1R5G5B5, the unused bit zero
    kLayout1555 = 2,   // A1R5G5B5
    kLayout4444 = 3,   // A4R4G4B4
};

// Modes of CGraphicsProcessor::DecodeDXT.
enum : int {
    kDecodeDxt1To565 = 0,
    kDecodeDxt1To555 = 1,
    kDecodeDxt1To1555 = 2,
    kDecodeDxt2To4444 = 3,
    kDecodeDxt3To4444 = 4,
};

// A transformed point as the triangle operations read it: pixel coordinates in the
// current target (pixel centres are the integers).
struct STrianglePoint {
    int32_t x = 0;
    int32_t y = 0;
};

// One corner of a triangle record: the point and its texel coordinates, each on a
// 0..255 scale across the current texture.
struct STriangleCorner {
    STrianglePoint point;
    int32_t u = 0;
    int32_t v = 0;
};

// The record the figures hand over per triangle; a non-zero mode selects the
// second triangle operation (TriangleFlat).
struct STriangleRecord {
    STriangleCorner corners[3];
    uint32_t mode = 0;
};

static_assert(sizeof(STrianglePoint) == 8 && sizeof(STriangleCorner) == 16);

// The 2D picture processor: converts 32-bit A8R8G8B8 pixels to the 16-bit layouts,
// unpacks layer pictures, halves mip levels, decodes DXT blocks and rasterises the
// small textured triangles of shadow maps. One instance per process, reached through
// GetGraphicsProcessor; main thread only. Buffers are the caller's; every operation
// stays inside the spans it is given.
class CGraphicsProcessor {
public:
    CGraphicsProcessor();

    // Sets the 16-bit layout that ConvertRow uses for code kLayoutMasks (and any code
    // other than 0..3). The layout code is kept for reference; the masks decide.
    void SetConversionFormat(int code, uint32_t alphaMask, uint32_t redMask, uint32_t greenMask,
                             uint32_t blueMask);
    int GetConversionCode() const { return m_conversionCode; }

    // Writes count 16-bit pixels converted from count ARGB pixels (fewer when a span is
    // shorter). Each channel keeps its top bits, as CPixelFormat::FromARGB does.
    void ConvertRow(std::span<uint16_t> destination, std::span<const uint32_t> source, int code,
                    size_t count) const;
    // The same for a source row of little-endian bytes at any alignment (MMP pixel data).
    void ConvertRow(std::span<uint16_t> destination, std::span<const uint8_t> source, int code,
                    size_t count) const;

    // The packed form of "PNT2" and "PNT3" pixel data: one little-endian 32-bit
    // A8R8G8B8 value per pixel, row after row, colour not premultiplied; a pixel of
    // alpha 0 is stored as 0 and is a hole in the layer. PackPicture brings a buffer
    // into that form in place (it zeroes the colour of alpha-0 pixels).
    //
    // UnpackPicture paints such data over the destination's pixels:
    // - "PNT2" (pnt3 false) is a blended layer: source-over with straight alpha, so
    //   the result alpha is a + d·(1 − a) and the colour is the alpha-weighted mean;
    //   over a cleared buffer the picture comes back unchanged.
    // - "PNT3" (pnt3 true) is a cut-out layer: every pixel with alpha > 0 replaces the
    //   destination pixel, alpha included; alpha-0 pixels leave it.
    // Reads at most pixelCount pixels, as many as the source holds whole and the
    // destination has room for.
    void UnpackPicture(std::span<uint32_t> destination, std::span<const uint8_t> source, size_t pixelCount,
                       bool pnt3) const;
    void PackPicture(std::span<uint32_t> pixels, size_t count) const;

    // Halves a square ARGB image of side 2 × newWidth into newWidth²: each pixel is the
    // rounded mean of its 2×2 source pixels, per channel. Does nothing when a span is
    // too small.
    void ReduceMipLevel(std::span<uint32_t> destination, std::span<const uint32_t> source,
                        uint32_t newWidth) const;

    // Decodes a DXT level of width × height into width × height contiguous 16-bit pixels
    // (mode: kDecodeDxt1To565 ... kDecodeDxt3To4444). Blocks are 4×4, stored block row
    // after block row; levels smaller than 4 take the top-left part of one block.
    // Pixels of blocks the source does not hold whole are written as 0 and the answer
    // is false; a destination too small or an unknown mode writes nothing and answers
    // false.
    [[nodiscard]] bool DecodeDXT(std::span<uint16_t> destination, std::span<const uint8_t> source, int mode,
                                 uint32_t width, uint32_t height) const;

    // The target of the triangle operations: width × height 16-bit A4R4G4B4 pixels
    // (the 64 × 64 shadow work texture). An empty span, or one smaller than the size,
    // leaves no target and the triangles draw nothing.
    void SetTarget(std::span<uint16_t> pixels, int width = 64, int height = 64);
    // The texture the triangles sample: width × height ARGB pixels. An empty span means
    // none: both operations then fill with the flat colour.
    void SetTexture(std::span<const uint32_t> argb, int width, int height);
    // The A4R4G4B4 colour of TriangleFlat (and of Triangle without a texture).
    void SetFlatColour(uint16_t colour) { m_flatColour = colour; }

    // Textured triangle: every target pixel whose centre lies inside the triangle or on
    // its edges receives the texel at its interpolated coordinates, converted to 4444;
    // texels of alpha 0 leave the pixel (cut-outs). Either winding; degenerate
    // triangles and corners beyond ±2^20 pixels draw nothing.
    void Triangle(const STriangleRecord& record);
    // Second form, a silhouette: the same pixels receive the flat colour wherever the
    // texel's alpha is at least 128 (everywhere without a texture).
    void TriangleFlat(const STriangleRecord& record);

private:
    struct SChannelMap {
        uint32_t rightShift = 0; // from the ARGB pixel
        uint32_t keep = 0;       // mask after the right shift; 0 drops the channel
        uint32_t leftShift = 0;  // into the 16-bit pixel
    };
    struct SLayoutMap {
        SChannelMap channels[4]; // alpha, red, green, blue
    };

    static SLayoutMap MapFromMasks(uint32_t alphaMask, uint32_t redMask, uint32_t greenMask,
                                   uint32_t blueMask);
    const SLayoutMap& LayoutFor(int code) const;
    template <bool Flat> void Rasterise(const STriangleRecord& record);

    SLayoutMap m_fixedLayouts[4];
    SLayoutMap m_maskLayout;
    int m_conversionCode = kLayout565;

    std::span<uint16_t> m_target;
    int m_targetWidth = 0;
    int m_targetHeight = 0;
    std::span<const uint32_t> m_texture;
    int m_textureWidth = 0;
    int m_textureHeight = 0;
    uint16_t m_flatColour = 0xF000;
};

// The process's one graphics processor.
CGraphicsProcessor& GetGraphicsProcessor();
