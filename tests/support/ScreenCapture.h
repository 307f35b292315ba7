#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

// Writes a frame of 0x00RRGGBB pixels, top row first, as a 32-bit BMP file called
// `name`: in the folder ZEMBRITH_SCREENSHOTS names (kept there for a look), else in
// `folder`. False when the pixels do not fill the frame or the file is not written.
bool WriteScreenCapture(std::span<const uint32_t> pixels, int32_t width, int32_t height,
                        const std::filesystem::path& folder, const std::string& name);
