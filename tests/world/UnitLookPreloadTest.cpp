// The figures of a zone's unit looks are made with the zone: the model loader holds, for
// every look, its model at the look's morph with the body, hair, armour and weapon figures
// a human shows or the parts a beast is named with, and the look's units draw through it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WorldFixture.h"
#include "core/RefCounting.h"
#include "core/Stream.h"
#include "figures/ModelInstance.h"
#include "figures/ModelLoader.h"
#include "items/ItemDatabase.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "support/FigWriter.h"
#include "support/ModelWriter.h"
#include "support/ResWriter.h"
#include "units/UnitDatabase.h"
#include "units/UnitLookRegistry.h"
#include "world/WorldClient.h"

namespace {

// An id packs two numbers, one of them above the low 16 bits. Both are 0 here because SetUp adds a
// single material, a single armour and a single weapon, which all sit at index 0.
constexpr int32_t kHelmetId = 0 << 16 | 0; // the helmet of iron
constexpr int32_t kSwordId = 0 << 16 | 0;  // the sword of iron

// A client world given its model loader without a display.
class CLoaderWorld : public CWorldClient {
public:
    using CBaseWorld::SetModelLoader;
};

// A man whose model holds body, head, hair 12, the helmet figures and the sword, and a
// beast of body, head and tail.
class UnitLookPreloadTest : public CWorldFixture {
protected:
    // The databases are filled and figures.res is written before the world is created and given
    // its loader, and the tests preload looks after that.
    void SetUp() override {
        CWorldFixture::SetUp();
        CItemDatabase& items = GetItemDatabase();
        items.Clear();
        items.Materials().Edit().emplace_back().name = "iron";
        CArmorPrototype& helmet = items.Armor().Edit().emplace_back();
        helmet.name = "helmet";
        helmet.type = 0;
        // This number returns as two digits in the part names: 5 gives "hd.armor05" and
        // "hr.12.armor05", as the sword's 3 gives "rh3.sword03".
        helmet.number = 5;
        CWeaponPrototype& sword = items.Weapons().Edit().emplace_back();
        sword.name = "sword";
        sword.type = 0;
        sword.number = 3;
        // Comes after the last edit, so that the maps cover both items.
        items.RebuildMaps();

        CUnitDatabase& units = GetUnitDatabase();
        units.Clear();
        for (const char* name : {"Man", "Beast"}) {
            CUnitPrototype prototype;
            prototype.name = name;
            // One side is made a std::string because comparing two const char* values would
            // compare addresses, not text.
            prototype.modelName = name == std::string("Man") ? "man" : "beast";
            prototype.hair = name == std::string("Man") ? 12 : -1;
            units.AddPrototype(prototype);
        }
        units.ResolveIndices();

        CResWriter figures;
        AddModel(figures, "man", {"bd", "hd", "hr.12", "rh3", "hd.armor05", "hr.12.armor05", "rh3.sword03"});
        AddModel(figures, "beast", {"bd", "hd", "tail"});
        figures.WriteTo(m_dir / "figures.res");
        // A failed ASSERT in SetUp skips the test body, but TearDown still runs.
        ASSERT_EQ(world.Create(), 1);
        world.SetModelLoader(new CModelLoader(nullptr, GetSettings().resourcesPath));
        loader = dynamic_cast<CModelLoaderBase*>(world.GetModelLoader());
        ASSERT_NE(loader, nullptr);
    }
    // The held units are released while their world still exists. The databases are shared by the
    // process, so they are emptied for the tests that follow.
    void TearDown() override {
        held.clear();
        world.Destroy();
        GetItemDatabase().Clear();
        GetUnitDatabase().Clear();
        CWorldFixture::TearDown();
    }
    // Builds a model whose root is "bd", with an empty parent name; the other parts hang directly
    // from it. A part gets one figure and a bone record of six vectors.
    static void AddModel(CResWriter& archive, const char* name, const std::vector<std::string>& parts) {
        SPackedModel model;
        model.name = name;
        for (const std::string& part : parts) {
            model.links.emplace_back(part, part == "bd" ? "" : "bd");
            model.figures.emplace_back(part, WriteFig(MakeFigSource(SFigSource::Layout::kFigSingle, 1, 0)));
            model.bones.emplace_back(part, WriteBoneRecord(std::vector<CVector>(6)));
        }
        model.withAnimations = false;
        model.AddTo(archive);
    }
    // The zone message's looks of these records, read by the world.
    void Preload(const std::vector<std::pair<CUnitLookRecord, int32_t>>& looks) {
        CUnitLookRegistry registry;
        for (const auto& [look, key] : looks) registry.AddLook(look, key);
        CMemoryStream stream;
        registry.Write(stream);
        // Writing leaves the position at the end of the stream, so it goes back to the start
        // before the world reads.
        stream.Seek(0);
        world.PreloadUnitLooks(stream);
    }
    static CUnitLookRecord Look(const char* prototype, std::vector<int32_t> armour,
                                std::vector<int32_t> weapons, float morph) {
        CUnitLookRecord look;
        // Looks the index up by name, so it must run after SetUp has added the prototypes and
        // resolved their indices.
        look.prototype = static_cast<uint16_t>(GetUnitDatabase().FindPrototypeIndex(prototype));
        look.armourIds = std::move(armour);
        look.weaponIds = std::move(weapons);
        // Slot 255 stands for an empty weapon list, as for the beast. A man with four ids of -1
        // still gets slot 0, since his list is not empty.
        look.weaponSlot = look.weaponIds.empty() ? 255 : 0;
        look.morph[0] = look.morph[1] = look.morph[2] = morph;
        return look;
    }
    // The loader's instance of the model at the morph; the cache must already hold it.
    CModelInstance* Cached(const char* model, float morph) {
        // A model that had to be made now would raise the count, so an unchanged count shows it
        // was there already. A mismatch is reported, yet the instance is still returned.
        const uint32_t before = loader->GetCachedCount();
        CModelInstance* instance = loader->GetModelWithParts(model, {}, morph, morph, morph, false);
        EXPECT_EQ(loader->GetCachedCount(), before) << model << " at " << morph << " was not made ahead";
        return instance;
    }

    CLoaderWorld world;
    CModelLoaderBase* loader = nullptr;
    // Declared after world and so destroyed before it, even if TearDown has not emptied it.
    std::vector<CObjectRef> held;
};

TEST_F(UnitLookPreloadTest, EveryLookHasItsModelMadeAheadWithTheFiguresItsUnitsShow) {
    const std::vector<int32_t> helmetOnly{kHelmetId, -1, -1, -1, -1, -1, -1};
    CUnitLookRecord beast = Look("Beast", {}, {}, 0.5f);
    // The model also has "hd", but this look names two parts, so the case below expects "hd" to be
    // absent.
    beast.names = {"bd", "tail"};
    Preload({{Look("Man", helmetOnly, {kSwordId, -1, -1, -1}, 0.25f), 5},
             {Look("Man", std::vector<int32_t>(7, -1), std::vector<int32_t>(4, -1), 0.75f), 6},
             {beast, 7}});
    // Three entries, since no two looks share both model and morph: man at 0.25, man at 0.75 and
    // beast at 0.5.
    EXPECT_EQ(loader->GetCachedCount(), 3u);

    struct SCase {
        const char* what;
        const char* model;
        float morph;
        std::vector<std::string> shown, absent;
    };
    const SCase cases[] = {
        {"a helmeted swordsman",
         "man",
         0.25f,
         {"bd", "hd", "hr.12", "hd.armor05", "hr.12.armor05", "rh3.sword03"},
         {}},
        {"a bare-headed man", "man", 0.75f, {"bd", "hd", "hr.12", "rh3"}, {"hd.armor05", "rh3.sword03"}},
        {"a beast of its own parts", "beast", 0.5f, {"bd", "tail"}, {"hd"}},
    };
    for (const SCase& c : cases) {
        // Adds the case's name to failures reported inside Cached as well, which knows just the
        // model and morph.
        SCOPED_TRACE(c.what);
        CModelInstance* instance = Cached(c.model, c.morph);
        ASSERT_NE(instance, nullptr);
        for (const std::string& part : c.shown) EXPECT_TRUE(instance->HasPart(part)) << part;
        for (const std::string& part : c.absent) EXPECT_FALSE(instance->HasPart(part)) << part;
    }
}

TEST_F(UnitLookPreloadTest, AUnitOfAPreloadedLookDrawsThroughTheInstanceMadeAhead) {
    Preload({{Look("Man", std::vector<int32_t>(7, -1), std::vector<int32_t>(4, -1), 0.25f), 5}});
    ASSERT_EQ(loader->GetCachedCount(), 1u);
    CModelInstance* ahead = Cached("man", 0.25f);
    auto* unit = AsUnit(world.GetMapObjectManager()->NewInstant(CMapObjectManager::kHuman, 5));
    ASSERT_NE(unit, nullptr);
    held.emplace_back(unit);
    // The morph is set before the model, so that SetModel asks for "man" at 0.25, the key of the
    // instance made ahead.
    unit->SetMorph(0.25f, 0.25f, 0.25f);
    unit->SetModel("man", {"bd", "hd", "hr.12"}, 0);
    // Compares pointers: an equal but separately built instance would fail here, and the count
    // below shows that no second one entered the cache.
    EXPECT_EQ(unit->GetModelInstance(), ahead);
    EXPECT_EQ(loader->GetCachedCount(), 1u);
}

} // namespace
