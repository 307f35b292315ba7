/*
 * Tests the texture manager against a headless graphics backend and a temporary folder tree. The
 * fixture points the process-wide paths and settings at that tree; Start then writes textures.res,
 * creates a device from the driver description and hands it to a new manager. Driver limits,
 * formats and settings therefore have to be changed before Start, while cached .mmp files are
 * written after it, because creating the manager deletes them. The tests follow textures from
 * lookup by kind and name through loading, release under a memory budget and reloading, and check
 * how layers are composed into cached files.
 */
#include "render/TextureManager.h"
#include "app/PathSet.h"

#include <gtest/gtest.h>

#include "TextureTestSupport.h"
#include "app/Settings.h"
#include "platform/Files.h"
#include "platform/Window.h"
#include "render/GraphicsProcessor.h"
#include "render/MmpPicture.h"
#include "support/ResWriter.h"
#include "support/TempDir.h"
#include "world/BaseWorld.h"

using namespace platform;

namespace {

// Pictures are built as byte vectors, while the file helpers and the archive writer work with
// strings; this and Vec convert between the two.
std::string Str(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

std::vector<uint8_t> Vec(const std::string& s) {
    return {s.begin(), s.end()};
}

// A 565 picture of a flat colour with all its levels.
std::string Flat565(uint32_t side, uint32_t levels, uint16_t colour = 0x1234) {
    // The offset just past the last level is the size of all levels together, and half of it is
    // the number of 16-bit pixels. One level of side 32 gives 2048 bytes, so 1024 pixels, each
    // with its low byte first.
    SMmpHeader header = MakeMmpHeader(kMmpFormat565, side, side, levels);
    std::vector<uint8_t> data;
    for (uint64_t i = 0; i < GetMmpLevelOffset(header, levels) / 2; ++i) {
        data.push_back(static_cast<uint8_t>(colour));
        data.push_back(static_cast<uint8_t>(colour >> 8));
    }
    return Str(BuildMmpPicture(header, {}, data));
}

// A single-level picture of one ARGB colour, used as the input of a layer composition.
std::string Layer(uint32_t side, uint32_t argb) {
    std::vector<uint32_t> pixels(static_cast<size_t>(side) * side, argb);
    return Str(BuildMmpPictureFromArgb(kMmpFormatPNT3, side, side, 1, pixels));
}

// Paths and settings belong to the whole process, so the fixture saves them before changing them
// and puts them back afterwards.
class TextureManagerTest : public testing::Test {
protected:
    void SetUp() override {
        m_savedPaths = GetPathSet();
        m_savedSettings = GetSettings();
        // Both paths need their closing slash, since folder and file names are appended to them
        // directly.
        GetPathSet().workPath = dir.Path().string() + "/";
        GetPathSet().resourcesPath = dir.Path().string() + "/res/";
        GetSettings().mipmapping = 1;
        GetSettings().textureQuality = 0;
        ASSERT_TRUE(CreateDirectory(GetPathSet().workPath + "textures"));
        ASSERT_TRUE(CreateDirectory(GetPathSet().resourcesPath));
    }
    void TearDown() override {
        // The manager goes first, while the paths still point into the temporary folder, so that
        // whatever its destruction touches is not in the restored work path.
        manager.reset();
        GetPathSet() = m_savedPaths;
        GetSettings() = m_savedSettings;
    }

    // Writes textures.res, makes the device and the manager.
    void Start(CResWriter archive = {},
               std::vector<EPixelFormat> formats = {EPixelFormat::R5G6B5, EPixelFormat::A1R5G5B5,
                                                    EPixelFormat::A4R4G4B4}) {
        archive.WriteTo(dir / "res" / "textures.res");
        driver.textureFormats.clear();
        for (EPixelFormat format : formats) driver.textureFormats.push_back(DescribePixelFormat(format));
        // The backend must have the driver's formats and limits before the device is created from
        // it. The old manager is dropped before the old device, since it was given that device.
        backend.Drivers() = {driver};
        manager.reset();
        device.Release(); // one device at a time: the shared stage blocks are process-wide
        device = CRefCountedPtr<CDXDirect3DDevice>(
            new CDXDirect3DDevice(window.get(), nullptr, false, 640, 480, 16, 0, 1, 16, 0));
        manager = std::make_unique<CTextureManager>();
        manager->AddRef();
        EXPECT_EQ(manager->Create(), 0); // redress.res and menus.res are missing
        // A result of 0 from Create does not make the manager unusable: the one archive that was
        // found stays open and serves the tests.
        EXPECT_EQ(manager->GetArchiveCount(), 1u);
        manager->SetDevice(device.Get());
    }

    // The place where composed textures are cached, and where LoadTexture also looks for a picture
    // by name.
    std::string CacheFile(const std::string& name) const {
        return (dir / "textures" / (name + ".mmp")).string();
    }

    CTempDir dir;
    CPathSet m_savedPaths;
    CSettings m_savedSettings;
    SHeadlessDriver driver = CHeadlessGfxBackend::DefaultDriver();
    // Members are destroyed in reverse order: the manager, the device and the window are gone
    // before the scoped backend is removed and the backend itself ends.
    CHeadlessGfxBackend backend;
    CScopedGfxBackend scopedBackend{backend};
    std::unique_ptr<CWindow> window = CWindow::CreateHeadless({"t", 640, 480, false, false}, nullptr);
    CRefCountedPtr<CDXDirect3DDevice> device;
    std::unique_ptr<CTextureManager> manager;
};

} // namespace

TEST_F(TextureManagerTest, ABitmapInTheWorkFolderComesBeforeTheArchive) {
    WriteFileBytes(dir / "textures" / "numbers.bmp",
                   MakeBitmapFile(8, 4, 24, [](uint32_t, uint32_t) { return 0xFFFFFFu; }));
    // The archive also has a "numbers", but 16 wide where the bitmap is 8 wide, so the width tells
    // which source was used.
    Start(CResWriter().Add("numbers.mmp", Flat565(16, 1)).Add("rock.mmp", Flat565(16, 1)));
    CTexture* numbers = manager->GetTexture(6, "numbers");
    ASSERT_EQ(manager->LoadTexture(numbers), 1);
    EXPECT_EQ(numbers->GetWidth(), 8u);
    EXPECT_EQ(numbers->GetSurface()->GetSurface()->Format(), EPixelFormat::A4R4G4B4);
    // Other kinds take their own bitmap formats; the archive serves names without a bitmap.
    CTexture* rock = manager->GetTexture(6, "rock");
    ASSERT_EQ(manager->LoadTexture(rock), 1);
    EXPECT_EQ(rock->GetWidth(), 16u);
    EXPECT_EQ(rock->GetSurface()->GetSurface()->Format(), EPixelFormat::R5G6B5);
    // The same name under another kind is a separate texture, loaded from the same bitmap but into
    // the format of its own kind.
    CTexture* kindOne = manager->GetTexture(1, "numbers");
    ASSERT_NE(kindOne, numbers);
    ASSERT_EQ(manager->LoadTexture(kindOne), 1);
    EXPECT_EQ(kindOne->GetSurface()->GetSurface()->Format(), EPixelFormat::A1R5G5B5);
}

TEST_F(TextureManagerTest, SkipLevelsFollowTheQualityAndTheLargestSide) {
    struct SCase {
        int quality;
        uint32_t largestSide;
        uint32_t side;
        uint32_t levels;
        int skip;
        uint32_t loadedSide;
        size_t loadedLevels;
    };
    // The manager reports the skip that the quality asks for, and the limit is applied per
    // picture. Quality 3 on side 256 with 3 levels reports 3 but drops 2, leaving 256 / 4 = 64 and
    // one level. In the fourth case the reported skip is 0, yet one level is dropped so that 512
    // fits the device's 256.
    const SCase cases[] = {
        {3, 2048, 256, 3, 3, 64, 1},  // skip 3 is held to L - 1 = 2
        {1, 2048, 256, 3, 1, 128, 2}, //
        {7, 2048, 256, 3, 3, 64, 1},  // any other value is 3
        {0, 256, 512, 2, 0, 256, 1},  // a 256 device loads a 512 picture from level 1
        {0, 2048, 512, 2, 0, 512, 2}, //
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.quality << " " << c.largestSide << " " << c.side);
        GetSettings().textureQuality = c.quality;
        // Start copies the driver into the backend, so the limits have to be in place before it is
        // called.
        for (SDevice3DDesc& desc : driver.devices3D)
            desc.maxTextureWidth = desc.maxTextureHeight = c.largestSide;
        Start(CResWriter().Add("stone.mmp", Flat565(c.side, c.levels)));
        EXPECT_EQ(manager->GetSkipLevels(), c.skip);
        EXPECT_EQ(manager->IsSmallTextureDevice(), c.largestSide <= 256);
        CTexture* stone = manager->GetTexture(3, "stone");
        ASSERT_EQ(manager->LoadTexture(stone), 1);
        EXPECT_EQ(stone->GetWidth(), c.loadedSide);
        size_t levels = 0;
        // Walks the chain of attached mipmap surfaces, counting the top one too.
        for (CGfxSurface* s = stone->GetSurface()->GetSurface(); s; s = s->FindAttached(kCapsMipMap).get())
            ++levels;
        EXPECT_EQ(levels, c.loadedLevels);
        manager.reset();
    }
    driver = CHeadlessGfxBackend::DefaultDriver();
    Start();
    // The last case left the quality at 0, so the skip of 2 comes from having no device and not
    // from the setting.
    manager->SetDevice(nullptr);
    EXPECT_TRUE(manager->IsSmallTextureDevice());
    EXPECT_EQ(manager->GetSkipLevels(), 2);
}

TEST_F(TextureManagerTest, TexturesFoundNowhereStayUnloadedAndAreRetried) {
    Start();
    CDiagnosticsCapture capture;
    CTexture* late = manager->GetTexture(3, "late");
    EXPECT_EQ(manager->LoadTexture(late), 0);
    EXPECT_FALSE(late->IsLoaded());
    EXPECT_EQ(manager->LoadTexture(nullptr), 0);
    // Written after the first failure: a miss must not be remembered against the texture, and the
    // same object loads once its file exists.
    WriteFileBytes(CacheFile("late"), Flat565(32, 1));
    EXPECT_EQ(manager->LoadTexture(late), 1);
    EXPECT_TRUE(late->IsLoaded());
    EXPECT_EQ(manager->LoadTexture(late), 1);

    CTexture* icon = manager->GetTexture(3, "icon");
    // The folder is passed with a closing backslash, and the file written to "menu" below has to
    // be found through that path.
    EXPECT_EQ(manager->LoadTextureFromFolder(icon, GetPathSet().workPath + "menu\\"), 0);
    WriteFileBytes(dir / "menu" / "icon.mmp", Flat565(16, 1));
    EXPECT_EQ(manager->LoadTextureFromFolder(icon, GetPathSet().workPath + "menu\\"), 1);
    EXPECT_EQ(icon->GetWidth(), 16u);
    // A damaged picture is refused without loading.
    CTexture* broken = manager->GetTexture(3, "broken");
    // The pixels alone take 32 × 32 × 2 = 2048 bytes, so 100 bytes cannot hold the picture its
    // header announces.
    WriteFileBytes(CacheFile("broken"), Flat565(32, 1).substr(0, 100));
    EXPECT_EQ(manager->LoadTexture(broken), 0);
    EXPECT_NE(capture.Text().find("broken"), std::string::npos);
}

// A missing texture asked for every frame is reported once per name and folder.
TEST_F(TextureManagerTest, AMissingTextureIsReportedOncePerName) {
    Start();
    CDiagnosticsCapture capture;
    const auto count = [&capture](const std::string& what) {
        size_t found = 0;
        for (size_t at = capture.Text().find(what); at != std::string::npos;
             at = capture.Text().find(what, at + 1))
            ++found;
        return found;
    };
    CTexture* sky = manager->GetTexture(3, "NoSkyAtAll");
    CTexture* other = manager->GetTexture(3, "NoGroundAtAll");
    // Twenty failing calls must leave four messages: one for each of the two names, and one for
    // each of the two folders asked for the first name.
    for (int frame = 0; frame < 5; ++frame) {
        EXPECT_EQ(manager->LoadTexture(sky), 0);
        EXPECT_EQ(manager->LoadTexture(other), 0);
        EXPECT_EQ(manager->LoadTextureFromFolder(sky, GetPathSet().workPath + "menu\\"), 0);
        EXPECT_EQ(manager->LoadTextureFromFolder(sky, GetPathSet().workPath + "icons\\"), 0);
    }
    // The line break at the end of the searched text matters: the message with a folder starts
    // with the same words and would be counted too.
    EXPECT_EQ(count("Can't find texture \"NoSkyAtAll\"\n"), 1u) << capture.Text();
    EXPECT_EQ(count("Can't find texture \"NoGroundAtAll\"\n"), 1u) << capture.Text();
    EXPECT_EQ(count("Can't find texture \"NoSkyAtAll\" in directory"), 2u) << "once per folder";
}

TEST_F(TextureManagerTest, ReleasedTexturesAreKeptCountedAndTakenBack) {
    Start(CResWriter().Add("a.mmp", Flat565(32, 1)).Add("b.mmp", Flat565(16, 1)));
    CTexture* a = manager->GetTexture(3, "a");
    ASSERT_EQ(manager->LoadTexture(a), 1);
    const uint32_t size = a->GetLoadedSize();
    // 32 × 32 pixels of two bytes each, in a single level.
    EXPECT_EQ(size, 2048u);
    // Taking a reference and giving it back makes the manager treat the texture as released. It
    // keeps its surface at priority 0 and its bytes are counted, but a lookup by key no longer
    // finds it.
    a->AddRef();
    a->Release();
    EXPECT_EQ(manager->GetReleasedBytes(), size);
    ASSERT_EQ(manager->GetReleased().size(), 1u);
    EXPECT_EQ(a->GetSurface()->GetSurface()->Priority(), 0u);
    EXPECT_EQ(manager->GetTextureByKey(a->GetKey()), nullptr);

    // Back by kind and name, then by name alone.
    EXPECT_EQ(manager->FindTexture(4, "a"), nullptr);
    // Finding a released texture takes it back into use: its bytes leave the count, its priority
    // returns to 100 and its key works again.
    ASSERT_EQ(manager->FindTexture(3, "a"), a);
    EXPECT_EQ(manager->GetReleasedBytes(), 0u);
    EXPECT_EQ(a->GetSurface()->GetSurface()->Priority(), 100u);
    EXPECT_EQ(manager->GetTextureByKey(a->GetKey()), a);
    a->AddRef();
    a->Release();
    EXPECT_EQ(manager->GetReleasedBytes(), size);
    EXPECT_EQ(manager->FindTextureByName("a"), a);
    EXPECT_EQ(manager->GetReleasedBytes(), 0u);
    EXPECT_TRUE(manager->GetReleased().empty());
    // GetLoadedTexture answers a found texture as it is.
    EXPECT_EQ(manager->GetLoadedTexture(9, "a"), a);

    // A texture never loaded goes to the pool instead.
    CTexture* unloaded = manager->GetTexture(3, "nothing");
    unloaded->AddRef();
    unloaded->Release();
    EXPECT_TRUE(manager->GetReleased().empty());
    // Without loaded data there is nothing worth keeping, so the name is forgotten as well.
    EXPECT_EQ(manager->FindTextureByName("nothing"), nullptr);
}

TEST_F(TextureManagerTest, TrimRemovesTheOldestUntilWithinTheBudget) {
    Start(
        CResWriter().Add("a.mmp", Flat565(32, 1)).Add("b.mmp", Flat565(32, 1)).Add("c.mmp", Flat565(32, 1)));
    uint32_t total = 0;
    device->GetAvailableVidMem(EVideoMemory::Texture, &total, nullptr);
    // The starting budget is a tenth of the device's total texture memory.
    EXPECT_EQ(manager->GetBudget(), total / 10);
    std::vector<CTexture*> textures;
    for (const char* name : {"a", "b", "c"}) {
        CTexture* texture = manager->GetTexture(3, name);
        ASSERT_EQ(manager->LoadTexture(texture), 1);
        textures.push_back(texture);
    }
    // The order of release sets the age: "a" is the oldest and the first to be trimmed.
    for (CTexture* texture : textures) {
        texture->AddRef();
        texture->Release();
    }
    EXPECT_EQ(manager->GetReleasedBytes(), 3 * 2048u);
    // 6144 bytes are held against a budget of 4096. Removing "a" leaves exactly 4096, and a total
    // equal to the budget is allowed to stay.
    manager->SetBudget(2 * 2048);
    manager->TrimReleasedTextures();
    EXPECT_EQ(manager->GetReleasedBytes(), 2 * 2048u);
    EXPECT_EQ(manager->GetReleased(), (std::list<CTexture*>{textures[1], textures[2]}));
    manager->SetBudget(2048);
    manager->TrimReleasedTextures();
    EXPECT_EQ(manager->GetReleased(), (std::list<CTexture*>{textures[2]}));
    // One byte less than the last texture needs, so even a single remaining texture is removed
    // when it does not fit.
    manager->SetBudget(2047);
    manager->TrimReleasedTextures();
    EXPECT_TRUE(manager->GetReleased().empty());
    manager->GetTexture(3, "b")->AddRef(); // a trimmed texture loads again when asked for
    EXPECT_EQ(manager->LoadTexture(manager->FindTextureByName("b")), 1);
    manager->DestroyReleasedTextures();
    EXPECT_TRUE(manager->GetReleased().empty());
    EXPECT_EQ(manager->GetReleasedBytes(), 0u);
}

TEST_F(TextureManagerTest, ReloadAllTexturesRefillsRegisteredAndReleasedOnes) {
    Start(CResWriter().Add("a.mmp", Flat565(32, 1, 0x1111)).Add("b.mmp", Flat565(16, 1, 0x2222)));
    CTexture* a = manager->GetTexture(3, "a");
    CTexture* b = manager->GetTexture(3, "b");
    ASSERT_EQ(manager->LoadTexture(a), 1);
    ASSERT_EQ(manager->LoadTexture(b), 1);
    // Leaves "a" registered and "b" on the released list, so the reload has to go through both.
    b->AddRef();
    b->Release();
    // The display loses its surfaces; the managed texture memory is gone too.
    backend.LastDevice()->LoseSurfaces();
    // Clears the pixels by hand, so that the colours read after the reload can only have come from
    // the archive.
    a->GetSurface()->GetSurface()->Fill(a->GetSurface()->GetSurface()->Bounds(), 0);
    b->GetSurface()->GetSurface()->Fill(b->GetSurface()->GetSurface()->Bounds(), 0);
    EXPECT_EQ(manager->ReloadAllTextures(), 1);
    EXPECT_EQ(a->GetSurface()->GetSurface()->GetPixel(3, 3), 0x1111u);
    EXPECT_EQ(b->GetSurface()->GetSurface()->GetPixel(3, 3), 0x2222u);
    EXPECT_TRUE(a->IsLoaded() && b->IsLoaded());
    // Registered but present in no source: one texture that cannot be loaded turns the whole
    // result to 0.
    manager->GetTexture(3, "gone");
    EXPECT_EQ(manager->ReloadAllTextures(), 0);
}

TEST_F(TextureManagerTest, BlankShadowAndScratchTextures) {
    Start();
    const struct {
        int32_t kind;
        EPixelFormat format;
    } blanks[] = {{30, EPixelFormat::R5G6B5}, {32, EPixelFormat::A1R5G5B5}, {33, EPixelFormat::A4R4G4B4}};
    for (const auto& blank : blanks) {
        CTexture* texture = manager->CreateBlankTexture(256, 256, blank.kind);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->GetCreationKey(), blank.kind);
        EXPECT_EQ(texture->GetSurface()->GetSurface()->Format(), blank.format);
        EXPECT_EQ(texture->GetLoadedSize(), 256u * 256 * 2);
        // A blank texture has a surface and a size, but it does not count as loaded because no
        // picture was read into it.
        EXPECT_FALSE(texture->IsLoaded());
        EXPECT_EQ(texture->GetSurface()->GetSurface()->Caps2() & kCaps2TextureManage, kCaps2TextureManage);
    }
    CTexture* shadow = manager->CreateShadowTexture();
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->GetCreationKey(), 37);
    EXPECT_EQ(shadow->GetWidth(), 64u);
    // The mask keeps bits 6 to 10. Comparing under it shows that the expected flag is set and that
    // none of the other four is.
    EXPECT_EQ(shadow->GetFlags() & 0x7C0, CTexture::kFlagShadowHint);
    EXPECT_EQ(shadow->GetSurface()->GetSurface()->Format(), EPixelFormat::A4R4G4B4);
    EXPECT_EQ(shadow->GetSurface()->GetSurface()->Caps2() & kCaps2HintDynamic, kCaps2HintDynamic);
    CTexture* scratch = manager->GetShadowScratchTexture();
    ASSERT_NE(scratch, nullptr);
    EXPECT_EQ(manager->GetShadowScratchTexture(), scratch);
    EXPECT_EQ(scratch->GetFlags() & 0x7C0, CTexture::kFlagSystemMemory);
    EXPECT_EQ(scratch->GetSurface()->GetSurface()->Caps() & kCapsSystemMemory, kCapsSystemMemory);
    // Two calls gave the same texture and still just one reference, so asking for it does not add
    // one.
    EXPECT_EQ(scratch->GetRefCount(), 1);
    // New textures take their hint by kind.
    EXPECT_EQ(manager->NewTexture(62)->GetFlags(), CTexture::kFlagStaticHint);
    EXPECT_EQ(manager->NewTexture(63)->GetFlags(), CTexture::kFlagDynamicHint);
    EXPECT_EQ(manager->NewTexture(64)->GetFlags(), CTexture::kFlagShadowHint);
    EXPECT_EQ(manager->NewTexture(5)->GetFlags(), CTexture::kFlagOpaqueHint);
}

TEST_F(TextureManagerTest, ComposeLayersWritesReusesOrRefuses) {
    Start(CResWriter()
              .Add("red.mmp", Layer(16, 0xFFFF0000))
              .Add("hole.mmp", Layer(16, 0))
              .Add("small.mmp", Layer(8, 0xFF00FF00)));
    // A description holds the bytes that identify the composition, the layer pictures from first
    // to last, and the side in pixels. The second layer is missing on purpose: it is passed over
    // and the rest is still painted.
    CLayerDescription description{{1, 2, 3}, {"red.mmp", "missing.mmp"}, 16};
    std::string result;

    // N = A and no file: written under N; level 0 and its halves are red in 565.
    ASSERT_EQ(manager->ComposeLayers(result, description, "skin", "skin", 3, 0xFF000000, 0x5650), 1);
    EXPECT_EQ(result, "skin");
    std::vector<uint8_t> written = Vec(ReadFileBytes(CacheFile("skin")));
    CMmpPicture picture;
    ASSERT_TRUE(picture.Open(written, "skin"));
    EXPECT_EQ(picture.GetLevelCount(), 3u);
    EXPECT_EQ(picture.GetHeader().format, 0x5650u);
    EXPECT_EQ(std::vector<uint8_t>(picture.GetDescription().begin(), picture.GetDescription().end()),
              description.bytes);
    for (uint32_t k = 0; k < 3; ++k) {
        std::span<const uint8_t> level = picture.GetLevel(k);
        // Each level halves the side: 16, 8 and 4 pixels give 512, 128 and 32 bytes. Full red sets
        // the top five bits of a 565 pixel, which is 0xF800.
        ASSERT_EQ(level.size(), (16u >> k) * (16u >> k) * 2);
        EXPECT_EQ(level[0] | (level[1] << 8), 0xF800) << k;
    }

    // Equal description bytes: nothing is written.
    SMmpHeader marker = MakeMmpHeader(kMmpFormat565, 1, 1, 1);
    // Replaces the cached file with a 1 × 1 picture that carries the same description bytes. A new
    // composition would be 16 wide, so an unchanged file proves that the bytes alone decided on
    // reuse.
    WriteFileBytes(CacheFile("skin"),
                   Str(BuildMmpPicture(marker, description.bytes, std::vector<uint8_t>(2, 7))));
    const std::string kept = ReadFileBytes(CacheFile("skin"));
    ASSERT_EQ(manager->ComposeLayers(result, description, "skin", "skin", 3, 0, 0x5650), 1);
    EXPECT_EQ(ReadFileBytes(CacheFile("skin")), kept);
    // One byte changed: rewritten under N.
    description.bytes[1] = 9;
    // Both names are the same here, so there is no other file to turn to and the old one is
    // overwritten. The new format in the header shows that it really was composed again.
    ASSERT_EQ(manager->ComposeLayers(result, description, "skin", "skin", 1, 0, 0x4444), 1);
    EXPECT_EQ(result, "skin");
    written = Vec(ReadFileBytes(CacheFile("skin")));
    ASSERT_TRUE(picture.Open(written, "skin"));
    EXPECT_EQ(picture.GetHeader().format, 0x4444u);
    EXPECT_EQ(picture.GetDescription()[1], 9);

    // N differs from A and neither exists: written under A.
    ASSERT_EQ(manager->ComposeLayers(result, description, "mo7p", "prot3p", 1, 0, 0x5551), 1);
    EXPECT_EQ(result, "prot3p");
    EXPECT_TRUE(FileExists(CacheFile("prot3p")));
    EXPECT_FALSE(FileExists(CacheFile("mo7p")));
    // A exists with equal bytes: reused under A.
    const std::string alternative = ReadFileBytes(CacheFile("prot3p"));
    // Another wanted name with the same alternative shares the existing file, and the result tells
    // the caller which name to load.
    ASSERT_EQ(manager->ComposeLayers(result, description, "mo8p", "prot3p", 1, 0, 0x5551), 1);
    EXPECT_EQ(result, "prot3p");
    EXPECT_EQ(ReadFileBytes(CacheFile("prot3p")), alternative);
    // A exists with other bytes: back to N.
    description.bytes.push_back(4);
    // The added byte no longer matches what the alternative's file stores, so the composition is
    // written under the wanted name instead.
    ASSERT_EQ(manager->ComposeLayers(result, description, "mo8p", "prot3p", 1, 0, 0x5551), 1);
    EXPECT_EQ(result, "mo8p");
    EXPECT_TRUE(FileExists(CacheFile("mo8p")));

    // A composed texture loads from its file.
    CTexture* composed = manager->GetTexture(1, "mo8p");
    EXPECT_EQ(manager->LoadTexture(composed), 1);
    EXPECT_EQ(composed->GetDescriptionBytes(), description.bytes);
    std::vector<uint8_t> stored;
    EXPECT_TRUE(manager->ReadLayerDescription("mo8p", stored));
    EXPECT_EQ(stored, description.bytes);
    // The vector still holds the bytes of the read before, so finding it empty shows that a failed
    // read clears it.
    EXPECT_FALSE(manager->ReadLayerDescription("nowhere", stored));
    EXPECT_TRUE(stored.empty());

    // Nothing to paint: nothing written. No layers: the file goes.
    CLayerDescription holes{{5}, {"missing.mmp"}, 16};
    EXPECT_EQ(manager->ComposeLayers(result, holes, "holes", "holes", 1, 0, 0x5650), 0);
    EXPECT_FALSE(FileExists(CacheFile("holes")));
    CLayerDescription none{{6}, {}, 16};
    // An empty layer list also returns 0, but unlike the case above it deletes the file that
    // earlier calls left under this name.
    EXPECT_EQ(manager->ComposeLayers(result, none, "skin", "skin", 1, 0, 0x5650), 0);
    EXPECT_FALSE(FileExists(CacheFile("skin")));

    // Names cannot leave the textures folder.
    for (const char* name : {"..\\evil", "a/b", "a\\b", "..", ""}) {
        // Each bad name is tried in both places beside a good one. That "fine" never appears shows
        // that both names are checked before anything is written.
        EXPECT_EQ(manager->ComposeLayers(result, description, name, "fine", 1, 0, 0x5650), 0) << name;
        EXPECT_EQ(manager->ComposeLayers(result, description, "fine", name, 1, 0, 0x5650), 0) << name;
    }
    EXPECT_FALSE(FileExists(CacheFile("fine")));

    // A layer of the wrong size ends the program.
    CLayerDescription wrong{{7}, {"small.mmp"}, 16};
    // The exit is checked in a child process, so the test itself survives it. The pattern has to
    // keep the spelling of the message as it is printed.
    EXPECT_EXIT(manager->ComposeLayers(result, wrong, "w", "w", 1, 0, 0x5650), testing::ExitedWithCode(255),
                "Texture \"small.mmp\" dimentions are incorrect\\.");
}

// A layer picture missing from the archives is the data author's to mend: it is told on
// standard error once per entry, and the texture is composed from the other layers.
TEST_F(TextureManagerTest, AMissingLayerPictureIsToldOnce) {
    Start(CResWriter().Add("red.mmp", Layer(16, 0xFFFF0000)));
    // A name of its own in each run: what was told once stays told for the whole process.
    static int runs = 0;
    const std::string lost = "lost_layer" + std::to_string(++runs) + ".mmp";
    std::string result;
    CWarningCapture warnings;
    for (const char* name : {"first", "second"}) {
        // The first letter of the name makes the description bytes differ, and the file names
        // differ too, so both runs compose anew and both meet the lost layer.
        CLayerDescription description{{static_cast<uint8_t>(name[0])}, {"red.mmp", lost}, 16};
        EXPECT_EQ(manager->ComposeLayers(result, description, name, name, 1, 0, 0x5650), 1) << name;
        EXPECT_TRUE(FileExists(CacheFile(name))) << name;
    }
    const std::string& told = warnings.Text();
    const std::string line = "Can't find texture \"" + lost + "\" for layer composition";
    const size_t first = told.find(line);
    EXPECT_NE(first, std::string::npos) << told;
    // Searching on from just behind the first hit finds a repetition if there is one.
    EXPECT_EQ(told.find(line, first + 1), std::string::npos) << "told once: " << told;
    EXPECT_EQ(told.find("red.mmp"), std::string::npos) << told;
}

TEST_F(TextureManagerTest, CreateAndDestroyDeleteTheComposedTextures) {
    // Has to be written before Start, since creating the manager is what deletes it. One letter is
    // no valid picture, so the files are removed without regard to their content.
    WriteFileBytes(CacheFile("old"), "x");
    Start();
    EXPECT_FALSE(FileExists(CacheFile("old")));
    WriteFileBytes(CacheFile("newer"), "x");
    manager->Destroy();
    EXPECT_FALSE(FileExists(CacheFile("newer")));
}

TEST_F(TextureManagerTest, TrueColourArchivePicturesFallBackTo4444) {
    std::vector<uint32_t> argb(16 * 16, 0x80FF8040);
    const std::vector<uint8_t> picture = BuildMmpPictureFromArgb(kMmpFormat8888, 16, 16, 1, argb);
    // The device offers no 32-bit format, which forces the archive picture to be converted.
    Start(CResWriter().Add("glow.mmp", Str(picture)), {EPixelFormat::R5G6B5, EPixelFormat::A4R4G4B4});
    CTexture* glow = manager->GetTexture(3, "glow");
    ASSERT_EQ(manager->LoadTexture(glow), 1);
    EXPECT_EQ(glow->GetSurface()->GetSurface()->Format(), EPixelFormat::A4R4G4B4);
    // Each channel keeps its upper four bits: 80, FF, 80 and 40 become 8, F, 8 and 4.
    EXPECT_EQ(glow->GetSurface()->GetSurface()->GetPixel(5, 5), 0x8F84u);
    EXPECT_EQ(glow->GetFlags() & CTexture::kAlphaFlags, CTexture::kFlagAlpha8);
    // A cached composition has no such fallback.
    WriteFileBytes(CacheFile("cached"), Str(picture));
    // The same picture read from the textures folder ends the program instead of being converted,
    // so a cached file must already be in a format the device offers.
    CTexture* cached = manager->GetTexture(3, "cached");
    EXPECT_EXIT((void)manager->LoadTexture(cached), testing::ExitedWithCode(255),
                "Can't find texture format for texture \"cached\"");
}
