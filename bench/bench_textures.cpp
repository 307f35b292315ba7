// Texture work against the 55 ms game tick: ComposeLayers of four 256² PNT3 layers
// into a 9-level texture (goal: at most 10% of a tick), and the load of a 1024² DXT1
// mip chain on a device without DXT, decoded level by level (goal: at most 30%).
// The shares are printed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "FastestRuns.h"
#include "app/PathSet.h"
#include "app/Settings.h"
#include "platform/DebugOutput.h"
#include "platform/Window.h"
#include "render/Direct3DDevice.h"
#include "render/MmpPicture.h"
#include "render/TextureManager.h"
#include "support/ResWriter.h"
#include "support/TempDir.h"
#include "world/BaseWorld.h"

namespace {

using namespace platform;

constexpr double kTickMilliseconds = 55.0;

// Advances the caller's state modulo 2^32 and returns it. Fixed seeds make the pictures the same
// in every run.
uint32_t Next(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state;
}

// A 256² cut-out layer: a quarter of its pixels are holes.
std::string LayerPicture(uint32_t seed) {
    std::vector<uint32_t> pixels(256 * 256);
    for (uint32_t& p : pixels) {
        p = Next(seed);
        // The low two bits of this generator cycle with period 4, so exactly every fourth pixel
        // becomes 0, fully transparent. As the width is a multiple of 4, the holes form columns:
        // seed 1 clears columns 0, 4, 8 and so on, seed 2 clears 1, 5, 9. With seeds 1 to 4, each
        // column is a hole in just one of the four layers.
        if ((p & 3) == 0) p = 0;
    }
    const std::vector<uint8_t> bytes = BuildMmpPictureFromArgb(kMmpFormatPNT3, 256, 256, 1, pixels);
    return {bytes.begin(), bytes.end()};
}

std::vector<uint8_t> DxtChain() {
    // 11 levels are the full chain, as 1024 halves ten times before it reaches 1.
    SMmpHeader header = MakeMmpHeader(kMmpFormatDXT1, 1024, 1024, 11);
    // Levels count from 0 to 10, so the offset of level 11 is the end of the last one and thus the
    // size of all the data.
    std::vector<uint8_t> data(GetMmpLevelOffset(header, 11));
    uint32_t state = 7;
    // Takes the top byte, as the low bits repeat after a few steps.
    for (uint8_t& b : data) b = static_cast<uint8_t>(Next(state) >> 24);
    return BuildMmpPicture(header, {}, data);
}

// One headless device with the textures a benchmark needs.
struct SScene {
    // Sets up the device from the bottom up: a driver that offers only the given texture formats,
    // the backend with that driver, the scope that refers to it, then the window and the device on
    // it. Leaving a format out of the list is how a benchmark gets a device without it.
    explicit SScene(std::vector<EPixelFormat> formats) {
        SetDebugSink([](std::string_view) {});
        SHeadlessDriver driver = CHeadlessGfxBackend::DefaultDriver();
        driver.textureFormats.clear();
        for (EPixelFormat format : formats) driver.textureFormats.push_back(DescribePixelFormat(format));
        backend = std::make_unique<CHeadlessGfxBackend>(std::vector<SHeadlessDriver>{driver});
        scoped = std::make_unique<CScopedGfxBackend>(*backend);
        window = CWindow::CreateHeadless({"bench", 640, 480, false, false}, nullptr);
        device = CRefCountedPtr<CDXDirect3DDevice>(
            new CDXDirect3DDevice(window.get(), nullptr, false, 640, 480, 16, 0, 1, 16, 0));
        // Paths and settings are global, so each scene sets them again to its own temporary
        // directory. Both paths end in a slash, and the folders are created before a texture
        // manager uses them.
        GetPathSet().workPath = dir.Path().string() + "/";
        GetPathSet().resourcesPath = dir.Path().string() + "/res/";
        std::filesystem::create_directories(dir / "textures");
        std::filesystem::create_directories(dir / "res");
        GetSettings().mipmapping = 1;
        GetSettings().textureQuality = 0;
    }
    ~SScene() { SetDebugSink({}); }
    // The members are destroyed from last to first: the device goes before its window, the window
    // before the backend, and the directory last.
    CTempDir dir;
    std::unique_ptr<CHeadlessGfxBackend> backend;
    std::unique_ptr<CScopedGfxBackend> scoped;
    std::unique_ptr<CWindow> window;
    CRefCountedPtr<CDXDirect3DDevice> device;
};

void BM_ComposeLayers(benchmark::State& state) {
    SScene scene({EPixelFormat::R5G6B5, EPixelFormat::A1R5G5B5, EPixelFormat::A4R4G4B4});
    CResWriter archive;
    CLayerDescription description{{0, 1, 2, 3}, {}, 256};
    // Each layer gets its own seed, 1 to 4, so the pictures differ. The archive must be written
    // before the manager below is created and asked for the layers by name.
    for (uint32_t i = 0; i < 4; ++i) {
        const std::string name = "layer" + std::to_string(i) + ".mmp";
        archive.Add(name, LayerPicture(i + 1));
        description.layerNames.push_back(name);
    }
    archive.WriteTo(scene.dir / "res" / "textures.res");
    CTextureManager manager;
    // The manager lives on the stack, so it holds a reference of its own.
    manager.AddRef();
    manager.Create();
    manager.SetDevice(scene.device.Get());
    std::string result;
    for (auto _ : state) {
        ++description.bytes[0]; // a new description every time: the composition is written
        // 9 levels are the full chain of a 256-pixel texture, from 256 down to 1. A failed
        // composition is reported as an error, so it can't pass for a fast one.
        if (!manager.ComposeLayers(result, description, "skin", "skin", 9, 0xFF000000, 0x5551))
            state.SkipWithError("nothing composed");
    }
}

// Building the picture, opening it and choosing the format happen once before the loop, so the
// figure covers only recreating the texture and loading its levels.
void BM_LoadDxt1ChainDecoded(benchmark::State& state) {
    SScene scene({EPixelFormat::R5G6B5, EPixelFormat::A1R5G5B5, EPixelFormat::A4R4G4B4});
    const std::vector<uint8_t> bytes = DxtChain();
    CMmpPicture picture;
    if (!picture.Open(bytes, "chain.mmp")) {
        state.SkipWithError("bad picture");
        return;
    }
    SPixelFormatInfo format;
    // The scene's device offers three 16-bit formats and no DXT, so a format found here is an
    // uncompressed one and the load has to decode the picture.
    if (!scene.device->FindTextureFormat(picture.GetHeader(), format)) {
        state.SkipWithError("no texture format for the picture");
        return;
    }
    CTexture texture;
    for (auto _ : state) {
        // Gives up the texture of the pass before, so each pass loads the whole chain into a new
        // one. This cost is part of the measured time.
        texture.Destroy();
        texture.Create();
        texture.SetPixelFormat(format);
        if (!texture.LoadFromPicture(scene.device.Get(), picture, 0)) state.SkipWithError("not loaded");
    }
}

} // namespace

FASTEST_OF_SEVEN(BM_ComposeLayers);
FASTEST_OF_SEVEN(BM_LoadDxt1ChainDecoded);

int main(int argc, char** argv) {
    // Initialize takes the library's own options out of the arguments; anything left over is
    // reported and ends the program with 1. The times are read from the reporter after the run, so
    // it has to outlive RunSpecifiedBenchmarks.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CFastestRunsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // A line appears only for a positive time. Of a 55 ms tick, 5.5 ms is 10% and 16.5 ms is 30%.
    if (const double compose = reporter.Time("BM_ComposeLayers"); compose > 0)
        std::printf(
            "ComposeLayers 4 x 256^2 PNT3, 9 levels: %.2f ms = %.1f%% of a 55 ms tick (goal <= 10%%)\n",
            compose, compose / kTickMilliseconds * 100);
    if (const double load = reporter.Time("BM_LoadDxt1ChainDecoded"); load > 0)
        std::printf(
            "1024^2 DXT1 chain loaded without device DXT: %.2f ms = %.1f%% of a 55 ms tick (goal <= 30%%)\n",
            load, load / kTickMilliseconds * 100);
    return 0;
}
