// Arbitrary bytes as "config\tutorial.ini": the list read from them is written in the
// game's form ("name page" lines) and must read back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/Interface3D.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    const CInterface3D::TutorialPages pages = CInterface3D::ParseTutorialPages(text);
    const std::string written = CInterface3D::FormatTutorialPages(pages);
    if (CInterface3D::ParseTutorialPages(written) != pages) std::abort();
    return 0;
}
