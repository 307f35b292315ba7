#include "support/ScreenCapture.h"

#include <cstdlib>

#include "platform/Files.h"

bool WriteScreenCapture(std::span<const uint32_t> pixels, int32_t width, int32_t height,
                        const std::filesystem::path& folder, const std::string& name) {
    if (width <= 0 || height <= 0 ||
        pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
        return false;
    std::string bytes = "BM";
    const auto put = [&bytes](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    };
    const uint32_t size = static_cast<uint32_t>(pixels.size() * 4);
    // File header, then an information header with a negative height: rows top first.
    put(54 + size, 4), put(0, 4), put(54, 4);
    put(40, 4), put(static_cast<uint32_t>(width), 4), put(static_cast<uint32_t>(-height), 4), put(1, 2),
        put(32, 2);
    put(0, 4), put(size, 4), put(2835, 4), put(2835, 4), put(0, 4), put(0, 4);
    // The pixels in one pass over a buffer of their size: byte by byte through the string
    // is slow in the unoptimised build, and the running-game tests keep many screens.
    const size_t header = bytes.size();
    bytes.resize(header + size);
    auto* out = reinterpret_cast<uint8_t*>(bytes.data()) + header;
    for (uint32_t pixel : pixels) {
        pixel |= 0xFF000000u;
        *out++ = static_cast<uint8_t>(pixel);
        *out++ = static_cast<uint8_t>(pixel >> 8);
        *out++ = static_cast<uint8_t>(pixel >> 16);
        *out++ = static_cast<uint8_t>(pixel >> 24);
    }
    const char* kept = std::getenv("ZEMBRITH_SCREENSHOTS");
    const std::filesystem::path path = (kept ? std::filesystem::path(kept) : folder) / name;
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    platform::CFile file;
    if (!file.Open(path.string(), platform::EFileMode::Create)) return false;
    return file.Write(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) ==
           static_cast<int64_t>(bytes.size());
}
