// Arbitrary bytes through the texture readers on the headless device. The first byte
// chooses the reader and its options, the rest is the input:
//   0: a bitmap file through CDib::Read, then as rock.bmp (and, by a bit of the choice,
//      its own a_rock.bmp) through a texture fill;
//   1: a picture through the texture manager's load (format choice, skip, transfers);
//   2: a material entry through the material block reader.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "app/PathSet.h"
#include "app/Settings.h"
#include "platform/DebugOutput.h"
#include "platform/Window.h"
#include "render/Dib.h"
#include "render/Direct3DDevice.h"
#include "render/Material.h"
#include "render/MmpPicture.h"
#include "render/TextureManager.h"
#include "support/TempDir.h"
#include "world/BaseWorld.h"

namespace {

using namespace platform;

struct SWorld {
    SWorld() {
        SetDebugSink([](std::string_view) {});
        SHeadlessDriver driver = CHeadlessGfxBackend::DefaultDriver();
        driver.textureFormats.push_back(DescribePixelFormat(EPixelFormat::X1R5G5B5));
        backend = std::make_unique<CHeadlessGfxBackend>(std::vector<SHeadlessDriver>{driver});
        scoped = std::make_unique<CScopedGfxBackend>(*backend);
        window = CWindow::CreateHeadless({"fuzz", 640, 480, false, false}, nullptr);
        device = CRefCountedPtr<CDXDirect3DDevice>(
            new CDXDirect3DDevice(window.get(), nullptr, false, 640, 480, 16, 0, 1, 16, 0));
        GetPathSet().workPath = dir.Path().string() + "/";
        GetPathSet().resourcesPath = dir.Path().string() + "/res/";
        std::filesystem::create_directories(dir / "textures");
        manager.AddRef();
        manager.Create();
        manager.SetDevice(device.Get());
    }
    CTempDir dir;
    std::unique_ptr<CHeadlessGfxBackend> backend;
    std::unique_ptr<CScopedGfxBackend> scoped;
    std::unique_ptr<CWindow> window;
    CRefCountedPtr<CDXDirect3DDevice> device;
    CTextureManager manager;
};

SWorld& World() {
    // Lives for the whole run; only its folder is removed at exit.
    static SWorld* world = [] {
        auto* made = new SWorld;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(World().dir.Path(), ignored);
        });
        return made;
    }();
    return *world;
}

void FuzzBitmap(SWorld& world, std::span<const uint8_t> bytes, uint8_t choice) {
    CDib dib;
    if (dib.Read(bytes, "fuzz.bmp")) {
        if (dib.GetBits().size() > bytes.size() || dib.GetHeader().size() > bytes.size()) std::abort();
        if (dib.GetPalette().size() > dib.GetColourCount()) std::abort();
    } else if (!dib.IsEmpty()) {
        std::abort();
    }
    const std::string text(bytes.begin(), bytes.end());
    WriteFileBytes(world.dir / "textures" / "rock.bmp", text);
    std::filesystem::remove(world.dir / "textures" / "a_rock.bmp");
    if (choice & 0x10) WriteFileBytes(world.dir / "textures" / "a_rock.bmp", text);
    CTexture* texture = world.manager.GetTexture(choice & 0x20 ? 6 : 3, "rock");
    texture->AddRef();
    (void)world.manager.LoadTexture(texture); // the fuzzer looks for faults only: any answer will do
    texture->Destroy();
    texture->Release();
    std::filesystem::remove(world.dir / "textures" / "rock.bmp");
}

void FuzzPicture(SWorld& world, std::span<const uint8_t> bytes, uint8_t choice) {
    // A picture the device has no format for ends the program by design; such inputs stop here.
    CMmpPicture picture;
    if (picture.Open(bytes, "fuzz.mmp")) {
        SPixelFormatInfo format;
        if (!world.device->FindTextureFormat(picture.GetHeader(), format)) return;
    }
    GetSettings().mipmapping = choice & 1;
    GetSettings().textureQuality = (choice >> 1) & 3;
    world.manager.SetDevice(world.device.Get());
    WriteFileBytes(world.dir / "textures" / "pic.mmp", std::string(bytes.begin(), bytes.end()));
    CTexture* texture = world.manager.GetTexture(5, "pic");
    texture->AddRef();
    if (world.manager.LoadTexture(texture) && !texture->GetSurface()) std::abort();
    texture->Destroy();
    texture->Release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    SWorld& world = World();
    const uint8_t choice = data[0];
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    switch (choice % 3) {
    case 0:
        FuzzBitmap(world, bytes, choice);
        break;
    case 1:
        FuzzPicture(world, bytes, choice);
        break;
    default: {
        const SMaterialProperties block = CMaterialManager::ReadBlock(17 + (choice >> 2) % 9, bytes.data(),
                                                                      static_cast<uint32_t>(bytes.size()));
        if (bytes.empty() && block.power != 5.0f) std::abort();
        break;
    }
    }
    return 0;
}
