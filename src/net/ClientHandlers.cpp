/*
 * Decodes the messages a server sends to the client and applies them to the world, the player, the
 * interface and the game flow. FillClientHandlers enters the handlers in a table indexed by
 * message id. A handler takes its data from the protocol half's input stream, then acts on what it
 * finds; it returns 0 when the message cannot be read or must not be accepted, and 1 otherwise,
 * often also when there is no world or player to act on. Objects and effects live under keys in
 * the player's tables of known things, so a creation must arrive before the changes and the
 * removal that name the same key.
 */
#include "net/ClientHandlers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <unordered_set>

#include "ai/MoveCommand.h"
#include "app/Settings.h"
#include "audio/SoundManager.h"
#include "core/ReportOnce.h"
#include "effects/Effect.h"
#include "effects/EffectManager.h"
#include "effects/Particle.h"
#include "figures/FigureManager.h"
#include "game/GameFlow.h"
#include "game/HeroRecord.h"
#include "items/Item.h"
#include "items/ItemManager.h"
#include "net/GameMessage.h"
#include "net/Player.h"
#include "net/SubPackets.h"
#include "objects/MapObject.h"
#include "objects/MapObjectManager.h"
#include "objects/Object3DClient.h"
#include "objects/Unit.h"
#include "objects/UnitClient.h"
#include "render/Camera.h"
#include "ui/Interface3D.h"
#include "units/UnitDatabase.h"
#include "world/WorldClient.h"

using namespace SubPackets;

namespace {

// The keys of the units the side statuses have announced, kept for the process.
std::unordered_set<int32_t>& AnnouncedUnits() {
    static std::unordered_set<int32_t> keys;
    return keys;
}

// The screen mode of a briefing zone, where units talk.
constexpr int32_t kBriefingScreenMode = 3;

// Ties the payload's own field reader to the half's input. False means that the payload was not
// read whole, and the handlers then return 0 before they use a field of it.
template <class Payload> bool Read(CPlayerClient& half, Payload& payload) {
    return ReadPayload(half.Input(), payload);
}

// For messages that carry one opaque block: the block is copied out of the input into its own
// stream, so the world loaders that parse it work on that copy.
bool ReadBlock(CPlayerClient& half, CMemoryStream& block) {
    return ReadMessageBlock(half.Input(), block);
}

// Replaces the name field's first "hr" part by the hair part of the prototype.
void SetHairPart(std::vector<std::string>& parts, int32_t hair) {
    // The match is on the whole string "hr", so a name that already carries a number, such as
    // "hr.02", is not touched. A list without a bare "hr" stays as it is.
    auto it = std::find(parts.begin(), parts.end(), "hr");
    if (it == parts.end()) return;
    // A hair number of -1 means no hair: the entry goes altogether, since a bare "hr" would
    // otherwise stay in the list as a part name.
    if (hair == -1) {
        parts.erase(it);
        return;
    }
    // The number is padded to at least two digits: 7 gives "hr.07" and 12 gives "hr.12". Even the
    // longest int32 value, 11 characters with its sign, fits the 16 bytes together with "hr." and
    // the terminator.
    char name[16];
    std::snprintf(name, sizeof name, "hr.%.2d", hair);
    *it = name;
}

} // namespace

// The handlers reach the protocol half's private parts through this friend.
struct CClientHandlers {
    // The result can be null, so the handlers test it before use.
    static CWorldClient* World(CPlayerClient& half) { return half.GetWorldClient(); }

    // The message has no payload, so nothing is read from the input, and a half without a player
    // still counts as success.
    static int CloseConnection(CPlayerClient& half) {
        if (CPlayer* player = half.GetPlayer()) player->CloseConnection();
        return 1;
    }

    // The block is taken from the input before the player and the world are checked, so the
    // message is consumed even when there is nothing to load it into.
    static int WorldInfo(CPlayerClient& half) {
        CMemoryStream block;
        if (!ReadBlock(half, block)) return 0;
        CPlayer* player = half.GetPlayer();
        CWorldClient* world = World(half);
        if (!player || !world) return 1;
        // Clearing has to come before loading: done afterwards, it could wipe what the new zone
        // gives the player. The result of LoadZone is the handler's own result.
        player->Clear();
        return world->LoadZone(block);
    }

    // Only a block that cannot be read fails the message; what LoadItemsAndSpells makes of the
    // contents does not change the result.
    static int ManagerInstances(CPlayerClient& half) {
        CMemoryStream block;
        if (!ReadBlock(half, block)) return 0;
        if (CWorldClient* world = World(half)) world->LoadItemsAndSpells(block);
        return 1;
    }

    static int CameraPlacement(CPlayerClient& half) {
        ToClient::SCameraPlacement payload;
        if (!Read(half, payload)) return 0;
        CWorldClient* world = World(half);
        CCamera* camera = world ? world->GetCamera() : nullptr;
        if (!camera) return 1;
        // The focus point is set in both branches below; they differ in distance and pitch, or in
        // the shortcut restored.
        world->FocusCamera(payload.position);
        // One zone has its own fixed distance and pitch. Elsewhere a stored camera shortcut is
        // restored: number 6 when the message's mode is 3, number 7 for any other mode.
        if (GetGameFlow().GetZoneName() == "gz20g") {
            camera->SetDistance(23.0f);
            camera->SetPitch(0.5235988f);
        } else {
            camera->RestoreShortcut(payload.mode == 3 ? 6 : 7);
        }
        // The heading comes last, so the angle the server sent stands whatever the restored
        // shortcut may have set.
        camera->SetDirectionAngle(payload.heading);
        return 1;
    }

    static int ItemSpells(CPlayerClient& half) {
        CMemoryStream block;
        if (!ReadBlock(half, block)) return 0;
        CWorldClient* world = World(half);
        // Without a world the block is dropped and the message counts as handled; with one, a
        // failed read of the records fails the message.
        return !world || world->ReadManagerRecords(block) ? 1 : 0;
    }

    // The message carries the player's new total of money, not the gain, together with the keys of
    // the items. The items themselves must already exist in the world's item manager, because only
    // keys are sent.
    static int ItemsGiven(CPlayerClient& half) {
        ToClient::SItemsGiven payload;
        if (!Read(half, payload)) return 0;
        CPlayer* player = half.GetPlayer();
        CWorldClient* world = World(half);
        if (!player) return 1;
        // The old sum has to be fetched before SetMoney replaces it, as the interface is told the
        // difference: from 120 to a new total of 150 it gets 30, and from 150 to 120 it gets -30.
        const int32_t oldMoney = player->GetMoney();
        player->SetMoney(static_cast<int32_t>(payload.money));
        std::vector<CBaseObject*> items;
        std::vector<CItem*> pickedUp;
        CItemManager* manager = world ? world->GetItemManager() : nullptr;
        for (int32_t key : payload.items.keys) {
            CBaseObject* item = manager ? manager->FindInstant(key) : nullptr;
            // A key without an instance is skipped and the rest are still handed over. Without a
            // world no item is found at all, but the money has been set all the same.
            if (!item) continue;
            items.push_back(item);
            // Two lists are kept because the player takes any base object found, while the
            // interface is given only those that really are CItem.
            if (auto* typed = dynamic_cast<CItem*>(item)) pickedUp.push_back(typed);
        }
        player->AddItems(items, payload.flag);
        GetInterface3D().NotifyItemsPickedUp(pickedUp, static_cast<int32_t>(payload.money) - oldMoney,
                                             payload.flag);
        return 1;
    }

    static int ScreenMode(CPlayerClient& half) {
        ToClient::SScreenMode payload;
        if (!Read(half, payload)) return 0;
        CPlayer* player = half.GetPlayer();
        if (!player) return 1;
        // During playback the mode in the message is read but not applied, and the early return
        // leaves the world's tick counter and the units alone.
        if (half.IsPlayback()) {
            player->SetScreenMode(player->GetScreenMode());
            // A recording switches screens as if Enter were pressed.
            GetInterface3D().OnKeyDown(static_cast<uint32_t>(-1), 13, 0);
            return 1;
        }
        // The player's mode is stored before the interface switches. ObjectCreated and SideStatus
        // later ask the player, not the interface, which mode is on.
        player->SetScreenMode(static_cast<int32_t>(payload.screenMode));
        GetInterface3D().SetScreen(static_cast<int32_t>(payload.screenMode));
        CWorldClient* world = World(half);
        if (world) {
            // The client's tick counter is set to the server's here, before the unit parts are
            // notified with the same tick, so both go by one clock.
            world->SetTickCounter(static_cast<int32_t>(payload.serverTick));
            if (payload.screenMode == 3) world->NotifyUnitParts(static_cast<int32_t>(payload.serverTick));
        }
        // The loop walks a snapshot of the player's units and not the live list, so a change to
        // that list made during the call does not disturb the iteration.
        for (const CObjectRef& unit : player->GetUnits().Snapshot()) half.OnUnitMapChanged(unit.Get());
        if (GetGameFlow().IsNetworkGame()) GetGameFlow().StartIntroScene();
        return 1;
    }

    static int ChangeZone(CPlayerClient& half) {
        ToClient::SChangeZone payload;
        if (!Read(half, payload)) return 0;
        GetGameFlow().RequestZoneChange(payload.zoneName, payload.entrance);
        return 1;
    }

    // No field of the payload is used; reading it checks the message and moves the input past it.
    static int GameEnded(CPlayerClient& half) {
        ToClient::SGameEnded payload;
        if (!Read(half, payload)) return 0;
        GetInterface3D().NotifyEndOfGame();
        return 1;
    }

    static int ItemTaken(CPlayerClient& half) {
        ToClient::SItemTaken payload;
        if (!Read(half, payload)) return 0;
        if (CPlayer* player = half.GetPlayer()) player->RemoveItemByKey(payload.item);
        // The pick-up notice is used here with no items and no money, so the interface learns of
        // the change without being told of a gain.
        GetInterface3D().NotifyItemsPickedUp({}, 0, 0);
        return 1;
    }

    static int ObjectNotice(CPlayerClient& half) {
        ToClient::SObjectNotice payload;
        if (!Read(half, payload)) return 0;
        GetInterface3D().NotifySay(payload.object, static_cast<int32_t>(payload.code));
        return 1;
    }

    static int FieldValues(CPlayerClient& half) {
        ToClient::SFieldValues payload;
        if (!Read(half, payload)) return 0;
        CWorldClient* world = World(half);
        CItemManager* items = world ? world->GetItemManager() : nullptr;
        // The pairs hold an item's key and its new durability. A key that is unknown, or that
        // belongs to something other than a CItem, is passed over without failing the message.
        for (const auto& [key, value] : payload.values.pairs)
            if (auto* item = dynamic_cast<CItem*>(items ? items->FindInstant(key) : nullptr))
                item->durability = value;
        return 1;
    }

    static int MusicTheme(CPlayerClient& half) {
        ToClient::SMusicTheme payload;
        if (!Read(half, payload)) return 0;
        CWorldClient* world = World(half);
        if (CMusicSystem* music = world ? world->GetMusic() : nullptr) music->PlayNamedTrack(payload.theme);
        return 1;
    }

    // The path a unit was ordered along, shown to its player: dots where the path puts
    // the unit in the coming ticks and a marker at the goal, green where the path
    // reaches it and a red cross where it does not. The unit's part holds both.
    static int UnitMovement(CPlayerClient& half) {
        ToClient::SUnitMovement payload;
        if (!Read(half, payload)) return 0;
        CWorldClient* world = World(half);
        // The particle manager stays null when there is no world or when the setting for drawing
        // paths is off. That null is what tells the rest of the handler, and ReadShownPath, to
        // show nothing.
        CParticleManager* particles = world && GetSettings().drawPath ? world->GetParticleManager() : nullptr;
        CObjectRef dots;
        // The coded path follows the payload in the same input, so it must be read even if nothing
        // will be drawn; otherwise its bytes would be left over. With kNoPath there is none, and
        // dots stays empty.
        if (payload.kind != ToClient::SUnitMovement::kNoPath &&
            !ReadShownPath(half, payload, particles, dots))
            return 0;
        // This test may come only after the path has been read. Beyond it the world is known to
        // exist, since the particle manager came from it.
        if (!particles) return 1;
        CParticle* marker =
            particles->CreateParticle(payload.flag ? CParticle::kPathTargetFlagged : CParticle::kPathTarget);
        if (marker) marker->m_localPosition = {payload.targetX, payload.targetY, 0};
        CUnit* unit = world->GetUnit(payload.unit);
        // The cast of dots is sound because ReadShownPath is the one place that fills it, and it
        // assigns a CParticle. For an order without a path the part gets a null trail beside the
        // marker.
        if (auto* part = dynamic_cast<CUnitClientSpecific*>(unit ? unit->GetUnitPart() : nullptr))
            part->SetMarkerEffects(static_cast<CParticle*>(dots.Get()), marker);
        return 1;
    }

    // The command is coded against an empty command: a temporary unit codes its own
    // into a fresh slot and reads the message's data from it. With particles to show
    // it, the unit walks the path at its own pace while the dots are laid in one tick.
    static bool ReadShownPath(CPlayerClient& half, const ToClient::SUnitMovement& payload,
                              CParticleManager* particles, CObjectRef& dots) {
        // Without a world there is no walker, but the path is still decoded, into a spare command,
        // so that the input ends up past it.
        CWorldClient* world = World(half);
        CMapObjectManager* objects = world ? world->GetMapObjectManager() : nullptr;
        CUnit* walker = objects ? AsUnit(objects->NewInstant(CMapObjectManager::kHuman)) : nullptr;
        // Holds a reference to the temporary unit until the function returns, on each of its
        // return paths.
        CObjectRef hold(walker);
        CMoveCommand spare;
        CMoveCommand& command = walker ? walker->GetMoveCommand() : spare;
        CDeltaSlot slot;
        slot.BeginUpdate(false);
        // Writing comes before reading: the untouched command fills the slot with the values that
        // the message's data is relative to. A different starting state would give a different
        // path from the same bytes.
        command.Write(slot);
        slot.EndUpdate();
        slot.BeginRead(false, half.Input());
        const bool read = command.Read(slot);
        // The slot is closed before the result is looked at, so a failed read leaves it closed as
        // well.
        slot.EndUpdate();
        if (!read || !half.Input().IsOk()) return false;
        // From here on the message has been read whole, so a missing walker, particle manager or
        // trail means only that no dots are shown, and the result is still true.
        if (!walker || !particles) return true;
        // The command just read is the walker's own, taken by reference above, so the unit already
        // has the path when it starts to move.
        walker->StartMovement(0.5f, 1.0e10f);
        CParticle* trail = particles->CreateParticle(CParticle::kPathTrail);
        if (!trail) return true;
        // The colour by the kind of order (a move, an approach, an attack) and how
        // many ticks ahead to dot.
        trail->m_areaHalfWidth = payload.kind == 0 ? 1.0f : payload.kind == 2 ? 2.0f : 0.0f;
        trail->m_areaHalfDepth = payload.value;
        // The walker carries the trail only while Segment lays the dots. The carrier is cleared
        // straight afterwards because the walker is temporary, and the trail, which goes on to the
        // unit's part, must not keep pointing at it.
        trail->SetCarrier(walker);
        trail->Segment();
        trail->SetCarrier(nullptr);
        // Hands the trail to the caller's reference, which holds it until the caller has passed it
        // to the unit's part.
        dots.Assign(trail);
        return true;
    }

    static int CameraFlight(CPlayerClient& half) {
        ToClient::SCameraFlight payload;
        if (!Read(half, payload)) return 0;
        CWorldClient* world = World(half);
        // Mode 0 releases the fixed eye (the player's view turns and zooms again from
        // there); mode 1 keeps it fixed at the eye.
        if (CCamera* camera = world ? world->GetCamera() : nullptr) {
            // The view is placed in both modes; the mode only decides whether the camera is then
            // released.
            camera->LookFromTo(payload.from, payload.to);
            if (payload.mode == 0) camera->SetFreeView(false);
        }
        return 1;
    }

    // The server refused the login (wrong version): the text is shown and the
    // connection closes.
    static int VersionRejected(CPlayerClient& half) {
        ToClient::SVersionRejected payload;
        if (!Read(half, payload)) return 0;
        // The server's text is an argument and not the format string, so a percent sign in it is
        // printed as it is.
        WarningPrint("The server refused this client's version: %s\n", payload.text.c_str());
        GetInterface3D().ShowServerMessage(payload.text);
        if (CPlayer* player = half.GetPlayer()) player->CloseConnection();
        return 1;
    }

    static int ScriptValue(CPlayerClient& half) {
        ToClient::SScriptValue payload;
        if (!Read(half, payload)) return 0;
        if (CWorldClient* world = World(half)) world->SetScriptValue(payload.value);
        return 1;
    }

    static int InterfaceCommand(CPlayerClient& half) {
        ToClient::SInterfaceCommand payload;
        if (!Read(half, payload)) return 0;
        GetInterface3D().ExecuteInterfaceCommand(payload.text);
        return 1;
    }

    // The item is looked up in the party's item manager, whereas FieldValues goes to the world's.
    // A key that is not found there, or is no CItem, changes nothing.
    static int WatchedItemValue(CPlayerClient& half) {
        ToClient::SWatchedItemValue payload;
        if (!Read(half, payload)) return 0;
        CPlayer* player = half.GetPlayer();
        CItemManager* items = player ? player->GetParty().GetItemManager() : nullptr;
        if (auto* item = dynamic_cast<CItem*>(items ? items->FindInstant(payload.item) : nullptr)) {
            item->durability = payload.value;
            // The player is known to exist here, because the item could only be found through the
            // player's party.
            player->WatchItem(item);
        }
        return 1;
    }

    // Shows experience as a number over the unit; the unit's own experience is not changed here. A
    // unit the world does not hold shows nothing.
    static void AddExperience(CPlayerClient& half, int32_t key, float amount) {
        CWorldClient* world = World(half);
        CUnit* unit = world ? world->GetUnit(key) : nullptr;
        if (!unit) return;
        // The amount grows by 4 percent for each level above 25 and shrinks likewise below it. An
        // amount of 100 shows as 100 at level 25, as 148 at level 35 (1.04 to the 10th is about
        // 1.48) and as 68 at level 15. lrint rounds to a whole number instead of cutting the
        // fraction off.
        const double scaled = std::pow(1.04, unit->GetLevel() - 25) * amount;
        world->AddFlyingNumber(key, static_cast<int32_t>(std::lrint(scaled)), 8);
    }

    // The amount is not divided among the player's units: each is passed the full amount, which
    // AddExperience then scales by that unit's own level, so the numbers shown can differ.
    static int SharedExperience(CPlayerClient& half) {
        ToClient::SSharedExperience payload;
        if (!Read(half, payload)) return 0;
        if (CPlayer* player = half.GetPlayer())
            for (const CObjectRef& unit : player->GetUnits().Snapshot())
                AddExperience(half, unit->GetKey(), payload.amount);
        return 1;
    }

    static int UnitExperience(CPlayerClient& half) {
        ToClient::SUnitExperience payload;
        if (!Read(half, payload)) return 0;
        AddExperience(half, payload.unit, payload.amount);
        return 1;
    }

    static int WeaponRemoved(CPlayerClient& half) {
        ToClient::SWeaponRemoved payload;
        if (!Read(half, payload)) return 0;
        // The hero's record loses the broken weapon too, so the camp screens no longer
        // offer it before the next party arrives.
        CPlayer* player = half.GetPlayer();
        if (CHeroRecord* hero = player ? player->GetParty().FindHero(payload.unit) : nullptr) {
            CHeroRecord::CItemList& weapons = hero->Weapons();
            // The index comes from the server and is checked against the client's list. With two
            // weapons, 0 and 1 remove an entry, while 2 leaves the record as it is and the message
            // still succeeds.
            if (payload.index < weapons.size())
                weapons.erase(weapons.begin() + static_cast<std::ptrdiff_t>(payload.index));
        }
        CWorldClient* world = World(half);
        CUnit* unit = world ? world->GetUnit(payload.unit) : nullptr;
        // This step does not depend on the one above: a unit without a hero record, or with an
        // index out of range, has its selection reset too.
        if (unit && unit->GetUnitPart()) unit->GetUnitPart()->SelectWeapon(-1);
        return 1;
    }

    static int AllItemsTaken(CPlayerClient& half) {
        ToClient::SAllItemsTaken payload;
        if (!Read(half, payload)) return 0;
        if (CPlayer* player = half.GetPlayer()) player->RemoveAllItems();
        GetInterface3D().NotifyItemsPickedUp({}, 0, 0);
        return 1;
    }

    // Kinds 0 to 2 act on the named unit and do nothing if the world does not hold it; kind 3
    // ignores the name and clears the whole selection. Any other kind fails the message.
    static int Highlight(CPlayerClient& half) {
        ToClient::SHighlight payload;
        if (!Read(half, payload)) return 0;
        CWorldClient* world = World(half);
        CUnit* unit = world ? world->GetUnit(payload.object) : nullptr;
        constexpr uint32_t kSelected = ObjectFlag::kSelected, kHighlighted = ObjectFlag::kBoxHighlighted;
        switch (payload.kind) {
        case 0:
            if (unit && world) world->SelectObject(unit);
            break;
        case 1:
            // A unit that is already selected or highlighted is left alone, so a repeated message
            // does not switch the highlight on twice.
            if (unit && !(unit->GetFlags() & (kSelected | kHighlighted))) {
                unit->SetFlags(unit->GetFlags() | kHighlighted);
                unit->SetHighlight(true);
            }
            break;
        case 2:
            // Selection takes precedence: a unit selected since it was highlighted keeps its
            // highlight. A unit without the highlight flag has nothing to take back.
            if (unit && (unit->GetFlags() & kHighlighted) && !(unit->GetFlags() & kSelected)) {
                unit->SetFlags(unit->GetFlags() & ~kHighlighted);
                unit->SetHighlight(false);
            }
            break;
        case 3:
            // Every selected unit loses its selection marks too, not only its place in the list.
            if (world) world->DeselectObject(static_cast<CMapObject*>(nullptr));
            break;
        default:
            return 0;
        }
        return 1;
    }

    // A human's skins are composed under its key; other objects take the record's names,
    // a secondary "none" counting as none. A human the zone's looks did not hold (a party
    // hero who arrives later) has no skin made yet: it is made now from what the unit is
    // known to wear, under the name its composition chose; the gear read next refines it.
    static void ApplyCreatedTextures(CObject3DClientSpecific& looks, const ToClient::SObjectCreated& record,
                                     CMapObject& object, const CWorldClient& world) {
        if (record.creationKey == CWorldClient::kHumanCreationKey) {
            // The names are built from the object's key: key 42 gives "mo42p" for the first skin
            // and "mo42s" for the second.
            const std::string key = std::to_string(record.key);
            std::string names[2] = {"mo" + key + "p", "mo" + key + "s"};
            const std::vector<std::string>& preloaded = world.GetPreloadedSkins();
            auto* unit = dynamic_cast<CUnit*>(&object);
            auto* part = unit ? dynamic_cast<CUnitClientSpecific*>(unit->GetUnitPart()) : nullptr;
            // Pass 0 asks for the primary skin and pass 1 for the secondary. A skin already
            // preloaded keeps its name, and so does one whose composition fails or returns an
            // empty name. Without a client unit part the loop does not run at all.
            for (int k = 0; k < 2 && part; ++k) {
                if (std::ranges::find(preloaded, names[k]) != preloaded.end()) continue;
                std::string made;
                if (part->ComposeSkin(k == 0, made) && !made.empty()) names[k] = made;
            }
            looks.SetTextures(names[0].c_str(), names[1].c_str());
            return;
        }
        // An absent texture is handed on as null and not as an empty string, for the primary as
        // well as the secondary.
        const bool noSecondary = record.secondaryTexture.empty() || record.secondaryTexture == "none";
        looks.SetTextures(record.primaryTexture.empty() ? nullptr : record.primaryTexture.c_str(),
                          noSecondary ? nullptr : record.secondaryTexture.c_str());
    }

    // Builds an object in a fixed order: head of the record, instance, model, looks, baseline,
    // update, world. The update at the end of the message can be read only by the finished object,
    // so a step that prevents the object from being made returns 0 instead of skipping the
    // message.
    static int ObjectCreated(CPlayerClient& half) {
        CMessageStream& in = half.Input();
        ToClient::SObjectCreated record;
        // Every field up to the delta data, which the object reads itself.
        Detail::SReader reader{in};
        record.VisitHead(reader);
        if (!reader.ok || !in.IsOk()) return 0;
        // A script, model or texture name of more than 255 characters fails the message before
        // anything is created from it.
        for (std::string* name :
             {&record.scriptName, &record.modelName, &record.primaryTexture, &record.secondaryTexture})
            if (name->size() > 255) return 0;

        CWorldClient* world = World(half);
        CPlayer* player = half.GetPlayer();
        CMapObjectManager* manager = world ? world->GetMapObjectManager() : nullptr;
        if (!manager || !player) return 0;
        // The server's key is given to the new instance, so both sides name the object alike. The
        // creation key chooses the class; if the result is no CMapObject, the message fails.
        auto* object = dynamic_cast<CMapObject*>(manager->NewInstant(record.creationKey, record.key));
        if (!object) return 0;
        // One reference while the object is made; the maps take their own.
        CObjectRef hold(object);
        object->SetModelName(record.modelName);
        object->SetSavedWord(static_cast<int32_t>(record.savedWord));
        object->SetMorph(record.morph[0], record.morph[1], record.morph[2]);
        // The morph received also becomes the default one, and it is copied before ResetMorph is
        // called.
        std::copy(std::begin(record.morph), std::end(record.morph), object->m_defaultMorph);
        object->ResetMorph();
        object->SetScriptName(record.scriptName);

        const CUnitPrototype* prototype = nullptr;
        // The class id decides once whether this is a unit; the static casts to CUnit further down
        // all rely on it.
        const bool isUnit = object->GetClassId() == CUnit::kClassId;
        if (isUnit) {
            // The saved word serves as the prototype's number for a unit. The result can be null,
            // and the uses below allow for that.
            prototype = GetUnitDatabase().GetPrototype(static_cast<int32_t>(record.savedWord));
            static_cast<CUnit*>(object)->SetVoicePrototypeIndex(record.unitRecord);
            static_cast<CUnit*>(object)->TakeModelAnimationSpeeds();
        }
        // From the server's flags only the bits in kReplicated are taken, and they are added to
        // the object's own flags without clearing any.
        object->SetFlags(object->GetFlags() | (record.flags & ObjectFlag::kReplicated));
        if (record.modelName == "unmoco1" || record.modelName == "unmoco2")
            object->SetFlags(object->GetFlags() | ObjectFlag::kFrozen);
        // Works on a copy, so the list in the record stays as it was received while the hair part
        // is replaced.
        std::vector<std::string> parts = record.partNames.names;
        if (record.creationKey == CWorldClient::kHumanCreationKey &&
            (record.modelName == "unhuma" || record.modelName == "unhufe"))
            SetHairPart(parts, prototype ? prototype->hair : -1);
        // A model the server names but this client lacks ends the connection, not the program.
        if (CFigureManager* figures = world->GetFigureManager()) {
            CModelRecord* model = figures->LoadModel(record.modelName);
            // An empty model name is let through here; a name that is given must have a skeleton.
            if (!record.modelName.empty() && !figures->HasSkeleton(model, record.modelName)) {
                WarningPrint("The server names the model \"%s\", whose skeleton this client does not have.\n",
                             record.modelName.c_str());
                return 0;
            }
            // A listed part the model lacks is left out of the object (its server copy lacks it
            // too); the data's fault is told once.
            for (const std::string& part : parts)
                if (!figures->HasFigure(model, record.modelName, part) &&
                    FirstReportOf("figure " + record.modelName + "/" + part))
                    WarningPrint(
                        "The server names the part \"%s\" of the model \"%s\", which this client does "
                        "not have; its objects are shown without it.\n",
                        part.c_str(), record.modelName.c_str());
        }
        if (!object->SetModel(record.modelName, parts, 0)) return 0;
        // This model comes with several weapon figures, and the surplus ones are taken off. The
        // axe and the sword always go; natural weapon type 5 also loses the pike and keeps the
        // sling, and any other type, or no prototype, loses the sling and keeps the pike. Figures
        // that are not found are skipped.
        if (record.modelName == "unmogo") {
            const bool pike = prototype && prototype->naturalWeaponType == 5;
            for (const char* part : {"rh3.axeth00", "rh3.sword00", pike ? "rh3.pike00" : "sling"})
                if (CFigure* figure = object->FindPart(part)) object->RemoveFigure(figure);
        }
        if (record.modelName == "unmowi") AddGlow(*world, *object);
        // Anything that is not a unit is marked static.
        if (!isUnit) {
            object->SetPartFlags(8);
            object->SetFlags(object->GetFlags() | ObjectFlag::kStatic);
        }
        auto* looks = dynamic_cast<CObject3DClientSpecific*>(object->GetSpecificPart());
        if (looks) looks->LoadTextures();
        {
            // The render device lock covers the animation reset and the setting of the textures
            // together. The braces end it there, so it is not held while the update is read and
            // the object joins the world.
            std::lock_guard lock(platform::RenderDeviceLock());
            object->SetAnimation(0, "");
            object->RewindAnimation();
            if (looks) ApplyCreatedTextures(*looks, record, *object, *world);
        }
        if (isUnit) static_cast<CUnit*>(object)->SetName(record.unitName);

        // From here ObjectChanged and ObjectRemoved can find the object by the server's key.
        player->GetKnownObjects().SetAt(record.key, object);
        // The baseline holds the prototype's values, as the server's creation state does.
        object->ApplyPrototypeByName(
            isUnit ? (prototype ? std::string_view(prototype->name) : std::string_view())
                   : std::string_view(record.modelName));
        // The packed state is what the update below is read against, so the prototype's values
        // must be in place first. Anything that changes the object's state between these steps
        // would shift the baseline away from the server's.
        object->PackFullState();
        // False marks this as the first update; ObjectChanged passes true for the later ones.
        if (!object->ReadUpdate(in, false)) return 0;
        // The world gets the object only after its update has been read, so one with a broken
        // update does not enter it.
        world->AddObject(object);
        // The variable's name is made of "q.", the zone and the script name: in zone gz20g, an
        // object with the script name abc looks up "q.gz20g.abc". Objects without a script name
        // get no mark from here.
        if (!record.scriptName.empty())
            object->SetQuestMark(
                player->GetVariables().Get("q." + GetGameFlow().GetZoneName() + "." + record.scriptName));
        // A unit of a briefing can be made to talk at once.
        if (isUnit && player->GetScreenMode() == kBriefingScreenMode)
            if (auto* part = dynamic_cast<CUnitClientSpecific*>(static_cast<CUnit*>(object)->GetUnitPart()))
                (void)part
                    ->LoadMouthTexture(); // without its texture (told by the loader) the mouth stays still
        return 1;
    }

    // The glow that a wisp carries with it wherever it goes.
    static void AddGlow(CWorldClient& world, CMapObject& object) {
        CParticleManager* particles = world.GetParticleManager();
        CParticle* glow = particles ? particles->CreateParticle(CParticle::kUnitGlow) : nullptr;
        if (!glow) return;
        glow->SetCarrier(&object);
        // Scales the glow to the same size whatever its base size: a base of 0.2 gets the scale
        // 0.25, and 0.2 times 0.25 is 0.05. A base size of zero is left unscaled, as it cannot be
        // divided by.
        if (glow->GetBaseSize() != 0) glow->SetScale(0.05f / glow->GetBaseSize());
    }

    static int ObjectChanged(CPlayerClient& half) {
        CMessageStream& in = half.Input();
        // Only the key is read here; the rest of the message is the object's update, which the
        // object reads itself. If the key is unknown, nobody can read that rest, and the message
        // fails.
        const int32_t key = in.ReadInt32();
        if (!in.IsOk()) return 0;
        CPlayer* player = half.GetPlayer();
        auto* object = dynamic_cast<CMapObject*>(player ? player->GetKnownObjects().Lookup(key) : nullptr);
        if (!object || !object->ReadUpdate(in, true)) return 0;
        const int classId = object->GetClassId();
        // Bridges are brought up to date after the update has been read, so that they follow the
        // new state of the building or lever.
        if (classId == CWorldClient::kBuildingClassId || classId == CWorldClient::kLeverClassId)
            if (CWorldClient* world = World(half)) world->UpdateBridges(object);
        return 1;
    }

    static int ObjectRemoved(CPlayerClient& half) {
        ToClient::SObjectRemoved payload;
        if (!Read(half, payload)) return 0;
        CPlayer* player = half.GetPlayer();
        if (!player) return 0;
        // A unit of the player's own leaves its party first. That lookup is separate from the one
        // in the known objects, since most objects removed need not be party units.
        if (auto* unit = AsUnit(player->GetUnits().Lookup(payload.key))) unit->SetParty(nullptr);
        CBaseObject* object = player->GetKnownObjects().Lookup(payload.key);
        if (!object) return 0;
        // The flag is set while the table still holds the object, because removing the key may
        // drop the last reference. Whoever else still refers to the object can tell from the flag
        // that it is gone.
        object->SetFlags(object->GetFlags() | ObjectFlag::kDead);
        player->GetKnownObjects().RemoveKey(payload.key);
        // The known objects and the world keep separate entries, so the key has to be removed from
        // both.
        if (CWorldClient* world = World(half)) world->RemoveObject(payload.key);
        return 1;
    }

    static int UnitEvent(CPlayerClient& half) {
        ToClient::SUnitEvent payload;
        if (!Read(half, payload)) return 0;
        // The server tells the players who know a unit that it has fallen: its blood
        // spreads under it.
        CWorldClient* world = World(half);
        CUnit* unit = world ? world->GetUnit(payload.unit) : nullptr;
        if (unit && unit->GetUnitPart()) unit->GetUnitPart()->AddBloodPrint();
        return 1;
    }

    static int EffectCreated(CPlayerClient& half) {
        CMessageStream& in = half.Input();
        const int32_t key = in.ReadInt32();
        const uint32_t classId = in.ReadUInt32();
        CWorldClient* world = World(half);
        CPlayer* player = half.GetPlayer();
        CEffectManager* effects = world ? world->GetEffectManager() : nullptr;
        // The stream is tested once, after both reads. The upper limit on the class id keeps the
        // cast to int32 below from turning it negative.
        if (!in.IsOk() || !effects || !player || classId > 0x7FFFFFFF) return 0;
        auto* effect = dynamic_cast<CEffect*>(effects->NewInstant(static_cast<int32_t>(classId), key));
        if (!effect) return 0;
        // Keeps the effect alive while it decodes itself, and lets it go again if the decoding
        // fails.
        CObjectRef hold(effect);
        // The 0 marks the first decoding, where EffectChanged passes 1. The effect enters the
        // table only after success, so a damaged one cannot be found by later messages.
        if (!effect->Decode(0, in)) return 0;
        player->GetKnownEffects().SetAt(key, effect);
        return 1;
    }

    static int EffectChanged(CPlayerClient& half) {
        CMessageStream& in = half.Input();
        const int32_t key = in.ReadInt32();
        CPlayer* player = half.GetPlayer();
        // The key is looked up only if it was read properly; a missing player, an unknown key and
        // a bad read all end as a null effect and so as 0.
        auto* effect =
            dynamic_cast<CEffect*>(player && in.IsOk() ? player->GetKnownEffects().Lookup(key) : nullptr);
        return effect && effect->Decode(1, in) ? 1 : 0;
    }

    static int EffectRemoved(CPlayerClient& half) {
        ToClient::SEffectRemoved payload;
        if (!Read(half, payload)) return 0;
        CPlayer* player = half.GetPlayer();
        CBaseObject* effect = player ? player->GetKnownEffects().Lookup(payload.key) : nullptr;
        if (!effect) return 0;
        // The flag is set before the key is removed, while the table's entry still keeps the
        // effect reachable.
        effect->SetFlags(effect->GetFlags() | CEffect::kFlagRemoved);
        player->GetKnownEffects().RemoveKey(payload.key);
        return 1;
    }

    // The message carries the complete list of visible units, not the changes. The old marks are
    // therefore cleared before the new ones are set, and a unit that has dropped out of the list
    // loses its mark.
    static int SideStatus(CPlayerClient& half) {
        ToClient::SSideStatus payload;
        if (!Read(half, payload)) return 0;
        CWorldClient* world = World(half);
        CPlayer* player = half.GetPlayer();
        std::unordered_set<int32_t>& announced = AnnouncedUnits();
        for (int32_t key : half.m_knownUnits) {
            announced.erase(key);
            if (CUnit* unit = world ? world->GetUnit(key) : nullptr)
                unit->SetFlags(unit->GetFlags() & ~ObjectFlag::kVisibleToPlayer);
        }
        if (world) world->SetPaused(payload.paused != 0);
        // The list is replaced between the two loops: the first needs the old keys to clear their
        // marks, the second goes through the new ones.
        half.m_knownUnits = payload.knownUnits.keys;
        for (int32_t key : half.m_knownUnits) {
            CUnit* unit = world ? world->GetUnit(key) : nullptr;
            // A key may name a unit the world does not hold. It gets no mark now, but the key
            // stays in the list for the next status to work from.
            if (!unit) continue;
            unit->SetFlags(unit->GetFlags() | ObjectFlag::kVisibleToPlayer);
            const bool isNew = announced.insert(key).second;
            if (isNew && player && player->GetScreenMode() == 1 && !unit->HasParty() &&
                world->GetSegmentCounter() > 0 && unit->GetUnitPart())
                unit->GetUnitPart()->StartAction(world->GetTickCounter());
        }
        if (world) world->SetMusicState(static_cast<int32_t>(payload.alarm));
        half.m_lootHolders = payload.lootHolders.keys;
        return 1;
    }

    static int Weather(CPlayerClient& half) {
        ToClient::SWeather payload;
        if (!Read(half, payload)) return 0;
        // The u16 is the change duration in ticks, handed on as it stands.
        if (CWorldClient* world = World(half))
            world->GetWeather().SetPrecipitation(payload.kind, static_cast<float>(payload.intensity));
        return 1;
    }

    static int TimeOfDay(CPlayerClient& half) {
        ToClient::STimeOfDay payload;
        if (!Read(half, payload)) return 0;
        if (CWorldClient* world = World(half)) {
            // The length of the day and the hour are both set before the light is updated, so the
            // light is worked out from the new values.
            world->SetDayLength(payload.dayLength);
            world->SetTimeOfDay(payload.hour);
            world->UpdateDayLight();
        }
        return 1;
    }

    static int Wind(CPlayerClient& half) {
        ToClient::SWind payload;
        if (!Read(half, payload)) return 0;
        if (CWorldClient* world = World(half)) world->SetWind(payload.direction, payload.force);
        return 1;
    }

    static int ValueFades(CPlayerClient& half) {
        CWorldClient* world = World(half);
        // There is no payload here that could be read without a world, as the world itself reads
        // the fades from the input; so its absence fails the message.
        if (!world) return 0;
        return world->ReadValueFades(half.Input()) ? 1 : 0;
    }

    static int Party(CPlayerClient& half) {
        ToClient::SParty payload;
        if (!Read(half, payload)) return 0;
        CPlayer* player = half.GetPlayer();
        if (!player) return 1;
        // A full copy, taken before the party is read, because reading may replace the player's
        // variables. In a network game the copy is put back below, whether or not the read
        // succeeded.
        const CVariableTable kept = player->GetVariables();
        CMemoryStream block;
        block.Write(payload.party.bytes.data(), payload.party.bytes.size());
        // Writing leaves the position at the end of the block, so it is set back to the start
        // before the party is read from it.
        block.Seek(0);
        // The flag is true here and false in PlainParty. The result also decides below whether the
        // character is saved.
        const bool whole = player->GetParty().Read(block, true);
        if (whole) {
            // Items worn below their full value are watched for the server's updates;
            // the keys watched before belong to the party just replaced.
            player->ForgetWatchedItems();
            CItemManager* items = player->GetParty().GetItemManager();
            CInstantIterator iterator;
            for (CBaseObject* object = items ? iterator.First(items) : nullptr; object;
                 object = iterator.Next()) {
                auto* item = dynamic_cast<CItem*>(object);
                // Only items with durability below their maximum are watched: one at 40 of 50 is,
                // one at 50 of 50 is not.
                if (item && item->durability < item->maxDurability) player->WatchItem(item);
            }
        }
        if (GetGameFlow().IsNetworkGame()) player->GetVariables() = kept;
        // The marks are refreshed only after the kept variables are back, so they do not show
        // values that are about to be replaced.
        if (CWorldClient* world = World(half)) world->RefreshQuestMarks();
        DebugPrint("party received on client\n");
        if (whole) {
            GetGameFlow().SaveNetworkParty();
        } else {
            // A damaged record never replaces the character file.
            WarningPrint("The party the host sent is damaged: the network character is not saved.\n");
            GetGameFlow().StartIntroScene();
        }
        return 1;
    }

    static int SetPartyVariable(CPlayerClient& half) {
        ToClient::SSetPartyVariable payload;
        if (!Read(half, payload)) return 0;
        CPlayer* player = half.GetPlayer();
        if (player) player->GetVariables().Set(payload.name, payload.value);
        // The interface and the world are told even when there is no player to store the variable
        // for.
        NoteQuestVariable(half, payload.name, payload.value);
        return 1;
    }

    static int RemovePartyVariable(CPlayerClient& half) {
        ToClient::SRemovePartyVariable payload;
        if (!Read(half, payload)) return 0;
        if (CPlayer* player = half.GetPlayer()) player->GetVariables().Erase(payload.name);
        // A removed variable is reported with the value 0, so listeners see no difference between
        // erased and set to zero.
        NoteQuestVariable(half, payload.name, 0);
        return 1;
    }

    static void NoteQuestVariable(CPlayerClient& half, const std::string& name, float value) {
        // Only names that begin with "q." and have something after it count as quest variables:
        // "q.a" passes, "q." and "a.q" do not.
        if (name.size() <= 2 || name.compare(0, 2, "q.") != 0) return;
        GetInterface3D().NotifyQuestChanged(name, value);
        if (CWorldClient* world = World(half)) world->ApplyBriefingVariable(name, value);
    }

    // Unlike Party, this handler leaves the watched items, the quest marks and the saved character
    // alone; it only reads the record into the player's party.
    static int PlainParty(CPlayerClient& half) {
        ToClient::SPlainParty payload;
        if (!Read(half, payload)) return 0;
        CMemoryStream block;
        block.Write(payload.party.bytes.data(), payload.party.bytes.size());
        block.Seek(0);
        // A refused record leaves the party empty; the message itself was whole.
        if (CPlayer* player = half.GetPlayer(); player && !player->GetParty().Read(block, false))
            WarningPrint("The host's party record (%zu bytes) is refused: it is cut short or damaged\n",
                         payload.party.bytes.size());
        return 1;
    }
};

// A handler is reached through this table only if it is entered here, so a new one needs its own
// line. Slots not named below keep what the caller put in them.
void FillClientHandlers(std::array<CClientPacketHandler, CPlayerClient::kHandlerCount>& table) {
    using H = CClientHandlers;
    // The ids index the array directly and operator[] does not check its range, so each id must be
    // below kHandlerCount. Two messages with the same id would leave only the later entry.
    table[ToClient::SCloseConnection::kId] = &H::CloseConnection;
    table[ToClient::SWorldInfo::kId] = &H::WorldInfo;
    table[ToClient::SManagerInstances::kId] = &H::ManagerInstances;
    table[ToClient::SCameraPlacement::kId] = &H::CameraPlacement;
    table[ToClient::SItemSpells::kId] = &H::ItemSpells;
    table[ToClient::SItemsGiven::kId] = &H::ItemsGiven;
    table[ToClient::SScreenMode::kId] = &H::ScreenMode;
    table[ToClient::SChangeZone::kId] = &H::ChangeZone;
    table[ToClient::SGameEnded::kId] = &H::GameEnded;
    table[ToClient::SItemTaken::kId] = &H::ItemTaken;
    table[ToClient::SObjectNotice::kId] = &H::ObjectNotice;
    table[ToClient::SFieldValues::kId] = &H::FieldValues;
    table[ToClient::SMusicTheme::kId] = &H::MusicTheme;
    table[ToClient::SUnitMovement::kId] = &H::UnitMovement;
    table[ToClient::SCameraFlight::kId] = &H::CameraFlight;
    table[ToClient::SVersionRejected::kId] = &H::VersionRejected;
    table[ToClient::SScriptValue::kId] = &H::ScriptValue;
    table[ToClient::SInterfaceCommand::kId] = &H::InterfaceCommand;
    table[ToClient::SWatchedItemValue::kId] = &H::WatchedItemValue;
    table[ToClient::SSharedExperience::kId] = &H::SharedExperience;
    table[ToClient::SWeaponRemoved::kId] = &H::WeaponRemoved;
    table[ToClient::SAllItemsTaken::kId] = &H::AllItemsTaken;
    table[ToClient::SUnitExperience::kId] = &H::UnitExperience;
    table[ToClient::SHighlight::kId] = &H::Highlight;
    table[ToClient::SObjectCreated::kId] = &H::ObjectCreated;
    table[ToClient::SObjectChanged::kId] = &H::ObjectChanged;
    table[ToClient::SObjectRemoved::kId] = &H::ObjectRemoved;
    table[ToClient::SUnitEvent::kId] = &H::UnitEvent;
    table[ToClient::SEffectCreated::kId] = &H::EffectCreated;
    table[ToClient::SEffectChanged::kId] = &H::EffectChanged;
    table[ToClient::SEffectRemoved::kId] = &H::EffectRemoved;
    table[ToClient::SSideStatus::kId] = &H::SideStatus;
    table[ToClient::SWeather::kId] = &H::Weather;
    table[ToClient::STimeOfDay::kId] = &H::TimeOfDay;
    table[ToClient::SWind::kId] = &H::Wind;
    table[ToClient::SValueFades::kId] = &H::ValueFades;
    table[ToClient::SParty::kId] = &H::Party;
    table[ToClient::SSetPartyVariable::kId] = &H::SetPartyVariable;
    table[ToClient::SRemovePartyVariable::kId] = &H::RemovePartyVariable;
    table[ToClient::SPlainParty::kId] = &H::PlainParty;
}
