/*
 * Checks how the material manager turns archive entries into property blocks, and how materials
 * take, copy and reset those blocks. The fixture points the global resources path at a temporary
 * directory, and a test that wants an archive writes it there before Start creates the manager.
 * The last test skips the manager's setup and hands raw entry bytes straight to the block reader.
 */
#include "render/Material.h"
#include "app/PathSet.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/ResWriter.h"
#include "support/TempDir.h"
#include "world/BaseWorld.h"

namespace {

// Expected when the archive is missing or an entry is damaged. Kinds such as 5 and 77 get an
// all-zero block instead.
const SMaterialProperties kDefaults{
    {0.3f, 0.3f, 0.3f, 1.0f}, {0.7f, 0.7f, 0.7f, 0}, {0.2f, 0.2f, 0.2f, 0}, {}, 5.0f};

// An entry: a 16-bit name length, the name, then the 17 floats.
std::string Entry(const std::string& name, const SMaterialProperties& block) {
    std::string bytes;
    AppendU16(bytes, static_cast<uint16_t>(name.size()));
    bytes += name;
    // The 17 floats are copied as raw memory, so this part is 68 bytes long and in the byte order
    // of the machine.
    std::string floats(sizeof block, '\0');
    std::memcpy(floats.data(), &block, sizeof block);
    return bytes + floats;
}

class MaterialTest : public testing::Test {
protected:
    void SetUp() override {
        // The path set is shared by the whole process, so it is kept here and put back in TearDown
        // for the tests that follow.
        m_saved = GetPathSet();
        GetPathSet().resourcesPath = dir.Path().string() + "/";
    }
    void TearDown() override {
        // The manager goes first, while the paths it was created with are still in place.
        manager.reset();
        GetPathSet() = m_saved;
    }
    CMaterialManager& Start() {
        manager = std::make_unique<CMaterialManager>();
        manager->AddRef();
        // Create answers 1 even when no archive exists. This is EXPECT rather than ASSERT because
        // a function that returns a value cannot use ASSERT.
        EXPECT_EQ(manager->Create(), 1);
        return *manager;
    }

    CTempDir dir;
    CPathSet m_saved;
    std::unique_ptr<CMaterialManager> manager;
};

} // namespace

TEST_F(MaterialTest, WithoutTheArchiveEveryKindTakesTheDefaults) {
    CMaterialManager& materials = Start();
    for (int32_t kind : {17, 18, 19, 20, 21, 22, 23, 25}) {
        SMaterialProperties expected = kDefaults;
        // Kind 23 gets a white emissive colour on top of its block, here over the defaults and in
        // the next test over its archive entry.
        if (kind == 23) expected.emissive = {1.0f, 1.0f, 1.0f, 0};
        CMaterial* material = materials.CreateMaterial(kind);
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(material->Properties(), expected) << kind;
        EXPECT_EQ(material->GetCreationKey(), kind);
        EXPECT_EQ(material->GetFlags() & 0x8, 0x8u);
        EXPECT_STREQ(material->GetName(), "none");
        EXPECT_EQ(material->GetOpacity(), 1.0f);
    }
}

TEST_F(MaterialTest, EntriesAreReadAndKindsWithoutOneAreAllZero) {
    SMaterialProperties metal{
        {0.5f, 0.6f, 0.7f, 0.8f}, {0.1f, 0.2f, 0.3f, 0.4f}, {1, 1, 1, 1}, {0, 0, 0.5f, 0}, 12};
    SMaterialProperties magic = metal;
    magic.power = 3;
    SMaterialProperties wood = metal;
    wood.power = 99;
    // The name length decides where the floats start: at byte 2 + 11 = 13 for "shiny metal", at
    // byte 3 for "m".
    CResWriter()
        .Add("metal.mat", Entry("shiny metal", metal))
        .Add("magic.mat", Entry("m", magic))
        .Add("wood.mat", Entry("wood", wood).substr(0, 2 + 4 + 67)) // one byte short
        .WriteTo(dir / "materials.res");
    CMaterialManager& materials = Start();
    EXPECT_EQ(materials.CreateMaterial(19)->Properties(), metal);
    EXPECT_EQ(materials.CreateMaterial(25)->Properties(), materials.CreateMaterial(19)->Properties());
    SMaterialProperties glowing = magic;
    glowing.emissive = {1, 1, 1, 0};
    EXPECT_EQ(materials.CreateMaterial(23)->Properties(), glowing);
    // No part of a short entry is used: the 99 in the wood block must not show up here.
    EXPECT_EQ(materials.CreateMaterial(18)->Properties(), kDefaults);
    EXPECT_EQ(materials.CreateMaterial(20)->Properties(), kDefaults);

    CMaterial* none = materials.CreateMaterial(5);
    EXPECT_EQ(none->Properties(), SMaterialProperties{});
    // ApplyMaterial copies another kind's block; a missing material answers 0.
    EXPECT_EQ(materials.ApplyMaterial(none, 19), 1);
    EXPECT_EQ(none->Properties(), metal);
    EXPECT_EQ(materials.ApplyMaterial(none, 77), 1);
    EXPECT_EQ(none->Properties(), SMaterialProperties{});
    EXPECT_EQ(materials.ApplyMaterial(nullptr, 19), 0);
}

TEST_F(MaterialTest, CreateResetsNamesQueueAndExtras) {
    CMaterialManager& materials = Start();
    CMaterial* material = materials.CreateMaterial(21);
    material->SetSecondName("skin_01", 4);
    material->SetThirdName("face", 2);
    material->SetOpacity(0.25f);
    material->SetExtraColour(0.1f, 0.2f, 0.3f);
    EXPECT_TRUE(material->HasExtraColour());
    material->Entries().push_back({});
    material->Properties().diffuse.a = 0.5f;
    material->Properties().power = 7;
    // Create on a used material resets names, numbers, queue and opacity, and puts the diffuse
    // alpha back from 0.5 to 1.
    material->Create();
    EXPECT_EQ(material->GetSecondName(), "none");
    EXPECT_EQ(material->GetThirdNumber(), 0);
    EXPECT_TRUE(material->Entries().empty());
    EXPECT_EQ(material->GetOpacity(), 1.0f);
    EXPECT_EQ(material->Properties().diffuse.a, 1.0f);
    EXPECT_EQ(material->Properties().power, 7); // the rest waits for a block
    // Create has just emptied the queue, so it is filled again to give Destroy something to clear.
    material->Entries().push_back({});
    material->Destroy();
    EXPECT_TRUE(material->Entries().empty());
}

TEST(MaterialBlock, DamagedEntriesGiveTheDefaults) {
    const std::string good = Entry("x", SMaterialProperties{{1, 1, 1, 1}, {}, {}, {}, 2});
    struct SCase {
        const char* what;
        std::string bytes;
    };
    std::string longName = good;
    // The length now claims 65535 name bytes where only 69 bytes follow it.
    PatchU16(longName, 0, 0xFFFF);
    const SCase cases[] = {{"empty", ""},
                           {"one byte", "\x01"},
                           {"name beyond the end", longName},
                           {"floats cut short", good.substr(0, good.size() - 1)}};
    for (const SCase& c : cases) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
        EXPECT_EQ(CMaterialManager::ReadBlock(19, bytes, static_cast<uint32_t>(c.bytes.size())), kDefaults)
            << c.what;
    }
    // The intact entry gives its own power of 2, not the default 5, so the defaults above come
    // from the damage alone.
    EXPECT_EQ(CMaterialManager::ReadBlock(19, reinterpret_cast<const uint8_t*>(good.data()),
                                          static_cast<uint32_t>(good.size()))
                  .power,
              2);
}
