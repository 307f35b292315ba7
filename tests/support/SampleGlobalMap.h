#pragma once

// The sample ostrel "rovire" as its global map shows it, in map units (x -4..4 from west
// to east, y -3..3 from south to north): where each zone stands (its "#position", where
// the road and the markers meet), the model of its raised tile and the tile's half size,
// and the name painted on the map a little south of the place, clear of the markers that
// stand on it and, for a zone with a tile, inside that tile. The edge zone has no tile.
struct SSampleMapPlace {
    const char* zone;
    const char* figure; // "" for none
    const char* name;
    float x, y;
    float halfWidth, halfDepth; // of the tile
    float nameX, nameY;         // the centre of the name
};

inline constexpr SSampleMapPlace kSampleMapPlaces[] = {
    {"sample", "gmap_sample", "Lakeside", -2.2f, 1.2f, 1.0f, 0.6f, -2.2f, 0.9f},
    {"gz1g", "gmap_gz1g", "First Shore", -1.8f, -1.0f, 1.3f, 0.7f, -1.8f, -1.3f},
    {"gz2g", "gmap_gz2g", "Hills", 0.6f, 0.2f, 1.0f, 0.8f, 0.6f, -0.38f},
    {"ez1g", "", "Edge", 2.6f, -1.2f, 0, 0, 2.6f, -1.8f},
};

// The map's plate and the tiles' tops, and the picture laid flat over the plate.
inline constexpr float kSampleMapHalfWidth = 4.0f, kSampleMapHalfDepth = 3.0f;
inline constexpr float kSampleMapTileHeight = 0.15f;
inline constexpr unsigned kSampleMapPictureSide = 256;
// The names' height in picture pixels and the box each is centred in.
inline constexpr int kSampleMapNamePixels = 12;
inline constexpr unsigned kSampleMapNameHalfWidth = 50, kSampleMapNameHalfHeight = 10;
// The names' ink.
inline constexpr unsigned kSampleMapNameInk = 0xFF1A140Cu;

// The picture pixel (column, figure row counted from its top) of a map point, and back.
inline float SampleMapColumn(float x) {
    return (x + kSampleMapHalfWidth) / (2 * kSampleMapHalfWidth) * kSampleMapPictureSide;
}
inline float SampleMapRow(float y) {
    return (kSampleMapHalfDepth - y) / (2 * kSampleMapHalfDepth) * kSampleMapPictureSide;
}
inline float SampleMapX(float column) {
    return column / kSampleMapPictureSide * 2 * kSampleMapHalfWidth - kSampleMapHalfWidth;
}
inline float SampleMapY(float row) {
    return kSampleMapHalfDepth - row / kSampleMapPictureSide * 2 * kSampleMapHalfDepth;
}