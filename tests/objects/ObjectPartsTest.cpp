/*
 * Checks which parts the client and server part managers make from a creation key, and how objects
 * take those parts over. One test asks both managers for the same keys and compares class names
 * and ids. Another hands parts to a unit, a tree and a torch through SetSpecificPart and watches
 * the owner change as parts are replaced. The last asks a bare server unit part for its default
 * answers. Managers are created before the first NewInstant and destroyed at the end of the test
 * that made them.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/PlayerClient.h"
#include "net/PlayerServer.h"
#include "objects/MapObject.h"
#include "objects/MapObjectKinds.h"
#include "objects/Object3DClient.h"
#include "objects/ObjectPartManagers.h"
#include "objects/ObjectParts.h"

namespace {

TEST(ObjectPartManagersTest, EachWorldMakesThePartsOfItsKeys) {
    // Keys 68 and 76 lie just outside the range that yields parts and 74 is a gap inside it, so
    // both the edges and the gap must answer null. Key 69 has a part in the client world only.
    struct SCase {
        int32_t key;
        const char* client; // null: no part
        const char* server;
    } cases[] = {
        {69, "CFigureClientSpecific", nullptr},
        {70, "CObject3DClientSpecific", "CObject3DServer"},
        {71, "CMapObjectClientSpecific", "CMapObjectServer"},
        {72, "CUnitClientSpecific", "CUnitServer"},
        {73, "CPlayerClient", "CPlayerServer"},
        {74, nullptr, nullptr},
        {75, "CTorchObjectClientSpecific", "CTorchObjectSpecific"},
        {68, nullptr, nullptr},
        {76, nullptr, nullptr},
        {-1, nullptr, nullptr},
    };
    CClientSpecificManager client;
    CServerSpecificManager server;
    client.Create();
    server.Create();
    for (const SCase& c : cases) {
        // The pair type is spelt out because the two addresses have different manager types, while
        // a braced list needs one element type to loop over.
        for (auto [manager, expected] : {std::pair<CBaseManager*, const char*>{&client, c.client},
                                         std::pair<CBaseManager*, const char*>{&server, c.server}}) {
            CBaseObject* part = manager->NewInstant(c.key);
            if (!expected) {
                EXPECT_EQ(part, nullptr) << manager->GetClassName() << " key " << c.key;
                continue;
            }
            // A null part has to end the test here, since the next lines call methods on it.
            ASSERT_NE(part, nullptr) << manager->GetClassName() << " key " << c.key;
            EXPECT_EQ(std::string(part->GetClassName()), expected);
            EXPECT_EQ(part->GetCreationKey(), c.key);
        }
    }
    // The class ids tell a server part from a client part.
    EXPECT_EQ(server.NewInstant(71)->GetClassId(), 57);
    // The order of the ids flips between the levels: for key 71 the server part has the lower id,
    // 57 against 58, while for key 70 the client part has it, 55 against 56.
    EXPECT_EQ(client.NewInstant(71)->GetClassId(), 58);
    EXPECT_EQ(server.NewInstant(70)->GetClassId(), 56);
    EXPECT_EQ(client.NewInstant(70)->GetClassId(), 55);
    client.Destroy();
    server.Destroy();
}

// A server part that notes its owner each time it is released.
template <class Base> class CWatchedPart : public Base {
public:
    // The owner is read before the base call, since that call may give up the last hold on the
    // part and its fields with it.
    CBaseObject* Release() override {
        ownerAtRelease = this->GetOwner();
        releases += 1;
        return Base::Release();
    }
    CObject3D* ownerAtRelease = nullptr;
    int releases = 0;
};

TEST(ObjectPartManagersTest, SetSpecificPartHandsEachKeyToItsLevelAndLetsTheOldPartGo) {
    CServerSpecificManager server;
    server.Create();
    CMapObjectManager objects;
    objects.Create();
    auto* unit = static_cast<CUnit*>(objects.NewInstant(CMapObjectManager::kHuman));
    auto* tree = static_cast<CMapObject*>(objects.NewInstant(CMapObjectManager::kTree));

    CBaseObject* model = server.NewInstant(70);
    CBaseObject* map = server.NewInstant(71);
    CBaseObject* unitPart = server.NewInstant(72);
    // One call serves the three levels: the part's key decides whether it lands in the model, map
    // or unit slot.
    for (CBaseObject* part : {model, map, unitPart}) unit->SetSpecificPart(part);
    EXPECT_EQ(unit->GetSpecificPart(), model);
    EXPECT_EQ(unit->GetMapPart(), map);
    EXPECT_EQ(unit->GetUnitPart(), unitPart);
    EXPECT_EQ(unit->GetMapObjectPart(), map);
    for (CBaseObject* part : {model, map, unitPart})
        EXPECT_EQ(static_cast<CObjectSpecific*>(part)->GetOwner(), unit);

    // A plain map object ignores the unit level; null is ignored everywhere.
    tree->SetSpecificPart(server.NewInstant(72));
    tree->SetSpecificPart(nullptr);
    EXPECT_EQ(tree->GetMapPart(), nullptr);
    EXPECT_EQ(tree->GetSpecificPart(), nullptr);

    // Each level replaced: the old part has lost its owner by the time it is released.
    auto* oldModel = new CWatchedPart<CObject3DServer>;
    auto* oldMap = new CWatchedPart<CMapObjectServer>;
    auto* oldUnit = new CWatchedPart<CUnitServer>;
    const std::initializer_list<CObjectSpecific*> watched{oldModel, oldMap, oldUnit};
    for (CObjectSpecific* part : watched) {
        part->Orphan();
        part->AddRef(); // the test's own hold
        unit->SetSpecificPart(part);
        EXPECT_EQ(part->GetOwner(), unit);
    }
    // Each replacement makes the unit let go of the old part. The counters can still be read
    // afterwards because the test took a hold of its own above.
    for (int32_t key : {70, 71, 72}) unit->SetSpecificPart(server.NewInstant(key));
    for (auto [released, owner] : {std::pair{oldModel->releases, oldModel->ownerAtRelease},
                                   std::pair{oldMap->releases, oldMap->ownerAtRelease},
                                   std::pair{oldUnit->releases, oldUnit->ownerAtRelease}}) {
        EXPECT_EQ(released, 1);
        EXPECT_EQ(owner, nullptr);
    }
    // These calls go through the counting override too and would raise each count to 2, so they
    // come after the checks for exactly one release.
    for (CObjectSpecific* part : watched) part->Release();

    // The torch level likewise.
    auto* torch = static_cast<CTorchObject*>(objects.NewInstant(CMapObjectManager::kTorch));
    auto* oldTorch = new CWatchedPart<CTorchObjectSpecific>;
    oldTorch->Orphan();
    oldTorch->AddRef();
    torch->SetSpecificPart(oldTorch);
    EXPECT_EQ(oldTorch->GetOwner(), torch);
    torch->SetSpecificPart(server.NewInstant(CTorchObjectSpecific::kCreationKey));
    EXPECT_EQ(oldTorch->releases, 1);
    EXPECT_EQ(oldTorch->ownerAtRelease, nullptr);
    // The test's hold keeps the old torch part alive, so its owner can be asked directly here as
    // well as through the note taken at release.
    EXPECT_EQ(oldTorch->GetOwner(), nullptr);
    oldTorch->Release();
    objects.Destroy();
    server.Destroy();
}

TEST(UnitPartTest, APartThatOverridesNothingGivesTheBaseAnswers) {
    CUnitServer part;
    // Braced initialisers run from left to right, so the part answers ten operations before its
    // Create is called, and without having an owner at any time.
    struct SCase {
        const char* operation;
        int answer;
        int expected;
    } cases[] = {
        {"RecalculateParameters", part.RecalculateParameters(1), 0},
        {"OnHit", part.OnHit(nullptr, nullptr, nullptr), 0},
        {"OnHeal", part.OnHeal(5), 0},
        {"OnEquipmentChanged", part.OnEquipmentChanged(), 0},
        {"OnWeaponChanged", part.OnWeaponChanged(), 0},
        {"UpdateWounds", part.UpdateWounds(), 0},
        {"ShouldLeavePlayer", part.ShouldLeavePlayer(), 0},
        {"OnModelRefreshed", part.OnModelRefreshed(), 1},
        {"AddWeaponId", part.AddWeaponId(7) ? 1 : 0, 0},
        {"RemoveWeaponId", part.RemoveWeaponId(7) ? 1 : 0, 0},
        {"Create", part.Create(), 1},
    };
    for (const SCase& c : cases) EXPECT_EQ(c.answer, c.expected) << c.operation;
    EXPECT_EQ(part.GetOwner(), nullptr);
    // The key belongs to the class: this part stands on the stack and came from no manager, yet it
    // answers 72.
    EXPECT_EQ(part.GetCreationKey(), 72);
}

} // namespace
