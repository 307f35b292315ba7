#include "support/ScreenCapture.h"

#include <cstdlib>

#include "platform/Files.h"

bool WriteScreenCapture(std::span<const uint32_t> pixels, int32_t width, int32_t height,
                        const std::filesystem::path& folder, const std::string& name) {
    if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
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
    for (uint32_t pixel : pixels) put(pixel | 0xFF000000u, 4);
    const char* kept = std::getenv("ZEMBRITH_SCREENSHOTS");
    const std::filesystem::path path = (kept ? std::filesystem::path(kept) : folder) / name;
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    platform::CFile file;
    if (!file.Open(path.string(), platform::EFileMode::Create)) return false;
    return file.Write(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) ==
           static_cast<int64_t>(bytes.size());
}
