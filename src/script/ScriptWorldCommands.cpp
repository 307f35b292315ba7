/*
 * Carries out the script commands that act on map objects, world presentation, players and
 * parties. A command arrives as a prepared call, is wrapped with the engine's world in a small
 * context, and is offered to four dispatchers in turn until one recognises its id. True therefore
 * means that the id was recognised, not that the command had an effect: a missing player, object
 * or name commonly turns it into a silent no-op. Script variables live either in the host link or
 * in a player's server half, while the party commands work on the shared campaign state and on the
 * player's live party.
 */
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "ai/AIMap.h"
#include "ai/ObjectGrid.h"
#include "app/Settings.h"
#include "audio/MoviePlayer.h"
#include "core/BaseObject.h"
#include "core/VariableTable.h"
#include "game/Campaign.h"
#include "game/GameFlow.h"
#include "game/HeroRecord.h"
#include "game/Party.h"
#include "game/QuestDatabase.h"
#include "items/Item.h"
#include "items/ItemManager.h"
#include "net/GameServerLink.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "objects/MapObject.h"
#include "objects/MapObjectKinds.h"
#include "objects/Unit.h"
#include "render/Visualizator.h"
#include "script/Script.h"
#include "script/ScriptCommands.h"
#include "units/RelationTable.h"
#include "world/WorldServer.h"

namespace {

// Keyword ids of the world, player and party commands.
enum EWorldCommandId : int32_t {
    kPlayMusic = 29,
    kSetWind = 30,
    kSetBackGroundColor = 31,
    kAddObject = 34,
    kRemoveObject = 35,
    kSendEvent = 57,
    kSendStringEvent = 58,
    kGSSetVar = 127,
    kGSDelVar = 130,
    kAddUnitUnderControl = 131,
    kRemoveUnitFromControl = 132,
    kAddUnitToParty = 134,
    kRemoveUnitFromParty = 135,
    kAddUnitToServer = 136,
    kRemoveUnitFromServer = 137,
    kLeaveToZone = 138,
    kSetCP = 142,
    kSwitchLeverState = 145,
    kGiveQuestItem = 146,
    kEraseQuestItem = 147,
    kActivateTrap = 149,
    kRemoveObjectFromServer = 150,
    kGodMode = 151,
    kGSSetVarMax = 152,
    kCreateParty = 154,
    kRemoveParty = 155,
    kSetCurrentParty = 156,
    kCopyStats = 157,
    kSwitchLeverStateEx = 158,
    kQuestComplete = 159,
    kAddMob = 160,
    kPlayCamera = 161,
    kGiveItem = 166,
    kGiveMoney = 167,
    kSetScience = 172,
    kSetCPFast = 173,
    kRunWorldTime = 182,
    kFixWorldTime = 183,
    kSetWaterLevel = 184,
    kPlayMovie = 193,
    kHideObject = 194,
    kCopyLoot = 203,
    kEnableLever = 204,
    kRecalcMercBriefings = 210,
    kRedeployParty = 211,
    kCopyItems = 212,
    kFixItems = 223,
    kAddLoot = 224,
};

constexpr uint32_t kHiddenBit = 0x10000;    // bit 16 of the flags word
constexpr uint32_t kTrapArmedBit = 0x80000; // bit 19: a trap's armed flag
// Written into the height of a player's view point when the party is redeployed.
constexpr float kUnsetViewHeight = -1313.0f;
constexpr int32_t kPositionBlock = 2;

// What every command reads: the engine's world and the prepared call.
struct SContext {
    CWorldServer& world;
    SSCCmd& call;

    // Parameters are counted per kind, not by their place in the script: GSSetVar reads its player
    // from F(0), its name from S(0) and its value from F(1). Nothing checks the index here, so a
    // command may ask only for parameters that its own call carries.
    float F(size_t i) const { return call.FloatArgs[i]; }
    const std::string& S(size_t i) const { return call.StringArgs[i]; }
    CBaseObject* O(size_t i) const { return call.ObjectAt(i); }
    // Takes three consecutive floats, so Point(0) uses parameters 0 to 2 and SetWind finds its
    // extra value at 3.
    CVector Point(size_t first) const { return {F(first), F(first + 1), F(first + 2)}; }
    // The player named by a float parameter (truncated), or null.
    CPlayer* Player(size_t i) const { return world.FindPlayer(TruncateToInt(F(i))); }
};

// Null for a null player and also for a half of another type, so callers need a single test.
CPlayerServer* HalfOf(CPlayer* player) {
    return player ? dynamic_cast<CPlayerServer*>(player->GetHalf()) : nullptr;
}

// The class id and the dynamic type must both agree; anything else, null included, gives null and
// the lever commands then do nothing.
CLeverObject* AsLever(CBaseObject* object) {
    return object && object->GetClassId() == 93 ? dynamic_cast<CLeverObject*>(object) : nullptr;
}

// Any nonzero value sets the bit and zero clears it, leaving the other flags alone: 0x30000 with
// kHiddenBit switched off becomes 0x20000.
void SetFlagBit(CBaseObject* object, uint32_t bit, float on) {
    if (object) object->SetFlags(on != 0 ? object->GetFlags() | bit : object->GetFlags() & ~bit);
}

// Variables live in the host link in a networked game whose link is open.
CGameServerLink* OpenHostLink(CWorldServer& world) {
    // A null answer sends the variable commands to the player's server half instead.
    CGameServerLink* link = world.GetServerLink();
    return GetGameFlow().IsNetworkGame() && link && !link->IsDead() ? link : nullptr;
}

// A component of a script colour: clamped to 0..255 (anything that is no number as 0),
// then through 0..1 and back to the nearest integer.
uint32_t ColourByte(float value) {
    // The comparison is false for a NaN, which is how it ends up as 0. For example 300 gives 255,
    // -5 gives 0 and 127.6 gives 128.
    const float clamped = value >= 0 ? std::min(value, 255.0f) : 0.0f;
    return static_cast<uint32_t>(RoundToInt(clamped / 255.0f * 255.0f));
}

// A movie named by a script is a bare file name in the movies folder: no folder
// separator, no drive or protocol prefix, no "..".
bool IsBareMovieName(std::string_view name) {
    // Two dots are refused anywhere in the name, not just as a folder of their own, so "a..b"
    // fails as well.
    if (name.empty() || name.find("..") != std::string_view::npos) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Without the cast, characters above 0x7F would be negative where char is signed and would
        // be refused as control characters.
        return c == '\\' || c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20;
    });
}

// --- hero paths "P::H" and "H" ---

struct SHeroPath {
    // Stays null when no party has the given name; callers must test it before use.
    CParty* party = nullptr;
    std::string hero;
};

// Splits at the first "::": "Guard::Bob" gives party "Guard" and hero "Bob", and "A::B::C" gives
// hero "B::C". Without a separator the whole text is the hero and the party name stays empty, but
// still goes through the same lookup.
SHeroPath ResolveHeroPath(CPlayer& player, std::string_view path) {
    SHeroPath result;
    std::string_view partyName;
    std::string_view hero = path;
    if (const size_t split = path.find("::"); split != std::string_view::npos) {
        partyName = path.substr(0, split);
        hero = path.substr(split + 2);
    }
    result.hero = hero;
    CCampaignState& campaign = GetCampaignState();
    // The active player's party is the live one held by the player object; other names are looked
    // up among the campaign's parties.
    result.party =
        partyName == campaign.activePlayerName ? &player.GetParty() : campaign.FindPartyByName(partyName);
    return result;
}

// The party is handed out even when the hero is not found in it, so a caller has to test the
// returned record as well.
CHeroRecord* FindHeroRecord(CPlayer& player, std::string_view path, CParty** party = nullptr) {
    const SHeroPath found = ResolveHeroPath(player, path);
    if (party) *party = found.party;
    return found.party ? found.party->FindHero(NameToObjectId(found.hero)) : nullptr;
}

// --- objects on the map ---

// Moves the object through the object grid when it is filed there (a place that does
// not fit leaves it where it was), else sets its position.
void MoveThroughGrid(CObjectGrid& grid, CMapObject& object, const CVector& point) {
    if (grid.Contains(&object))
        grid.Move(&object, point);
    else
        object.SetPosition(point);
}

// A unit is moved and stopped, and that is all. Any other map object may now cover units, so its
// surroundings are checked and blocked units are shifted before the change is marked.
void SetObjectPosition(CWorldServer& world, CBaseObject* target, const CVector& point) {
    auto* object = dynamic_cast<CMapObject*>(target);
    if (!object) return;
    CAIMap& map = world.GetAIMap();
    CObjectGrid& grid = map.GetObjectGrid();
    const float oldZ = object->GetPosition().z;
    MoveThroughGrid(grid, *object, point);
    if (CUnit* unit = AsUnit(object)) {
        if (CUnitServer* server = unit->GetServer()) server->Stop();
        // For a unit only a changed height is marked here; a move within the plane is not.
        if (unit->GetPosition().z != oldZ) unit->MarkChanged(kPositionBlock);
        return;
    }
    // Units the object now stands on are pushed to the nearest place they can reach.
    std::vector<CMapObject*> near;
    // The search reaches twice the object's radius around its new position, not the old one.
    grid.GetObjectsInRadius(object->GetPosition(), 2 * object->GetRadius(), near);
    // The neighbours leave the grid before anything is tested or moved, because SetPosition below
    // does not go through the grid and would otherwise leave them filed under their old place. The
    // last loop must insert the whole list again, including those that did not move.
    for (CMapObject* each : near) grid.Remove(each);
    for (CMapObject* each : near) {
        CUnit* unit = AsUnit(each);
        // Skipping here only skips the push; the object is still filed again afterwards.
        if (!unit || map.HasExitFromCell(*unit)) continue;
        CVector goal = unit->GetPosition();
        // When no reachable point is found the unit stays where it is.
        if (!map.FindNearestReachablePoint(*unit, unit->GetPosition(), goal)) continue;
        unit->SetPosition(goal);
        if (CUnitServer* server = unit->GetServer()) server->Stop();
    }
    for (CMapObject* each : near) grid.Insert(each);
    object->MarkChanged(kPositionBlock);
}

// The quick variant does not look for units under the object. The sector graph flag is off only
// during the move and is then set to true, whatever it was before, so a new early return must not
// be placed between the two calls.
void SetObjectPositionFast(CWorldServer& world, CBaseObject* target, const CVector& point) {
    auto* object = dynamic_cast<CMapObject*>(target);
    if (!object) return;
    CAIMap& map = world.GetAIMap();
    map.SetSectorGraphFlag(false);
    MoveThroughGrid(map.GetObjectGrid(), *object, point);
    if (CUnit* unit = AsUnit(object))
        if (CUnitServer* server = unit->GetServer()) server->Stop();
    map.SetSectorGraphFlag(true);
    object->MarkChanged(kPositionBlock);
}

// Floats 2 to 5 are switches for bits 0 to 3 of the lock flags: 1, 0, 1, 0 gives 1 + 4 = 5. The
// first two floats follow the flags as whole numbers.
void SetScience(const SContext& c) {
    CLeverObject* lever = AsLever(c.O(0));
    if (!lever) return;
    int32_t flags = 0;
    for (size_t bit = 0; bit < 4; ++bit)
        if (c.F(2 + bit) != 0) flags |= 1 << bit;
    lever->SetLock({flags, TruncateToInt(c.F(0)), TruncateToInt(c.F(1))});
}

// --- players and parties ---

void SetVariable(const SContext& c, bool raiseOnly) {
    const std::string& name = c.S(0);
    const float value = c.F(1);
    // With an open host link the player parameter is not looked at, so the variable is stored even
    // if that player does not exist.
    if (CGameServerLink* link = OpenHostLink(c.world)) {
        if (raiseOnly)
            link->RaiseVariable(name, value);
        else
            link->SetVariable(name, value);
        return;
    }
    CPlayerServer* half = HalfOf(c.Player(0));
    if (!half) return;
    if (raiseOnly)
        half->RaiseVariable(name, value);
    else
        half->SetVariable(name, value);
}

void DeleteVariable(const SContext& c) {
    if (CGameServerLink* link = OpenHostLink(c.world)) {
        link->DeleteVariable(c.S(0));
        return;
    }
    if (CPlayerServer* half = HalfOf(c.Player(0))) half->DeleteVariable(c.S(0));
}

void GiveItem(const SContext& c) {
    // The player is looked up before the item is created, so that no item is made without somebody
    // to receive it.
    CPlayer* player = c.Player(0);
    if (!player) return;
    CItem* item = c.world.CreateItemByName(c.S(0));
    if (!item) return;
    CBaseObject* const items[] = {item};
    player->AddItems(items, 0);
}

void GiveMoney(const SContext& c) {
    CPlayer* player = c.Player(0);
    if (!player) return;
    // The amount loses its fraction, so 10.9 adds 10, and a negative amount takes money away.
    player->SetMoney(player->GetMoney() + TruncateToInt(c.F(1)));
    // An empty list only tells the connection half.
    player->AddItems({}, 0);
}

// The order matters: rebuilding fills the placements, the campaign then stores the party and reads
// it back, and only after that are the party sent to the client and the player entered with those
// placements.
void RedeployParty(const SContext& c) {
    CPlayer* player = c.Player(0);
    if (!player) return;
    CParty& party = player->GetParty();
    std::vector<CHeroPlacement> placements;
    c.world.RebuildParty(*player, placements);
    CCampaignState& campaign = GetCampaignState();
    campaign.StorePlayerParty(party);
    campaign.RestorePlayerParty(party);
    // Uses the hero key the party holds after the restore, so this has to follow it. The match is
    // only unambiguous with one placement and one hero; larger parties keep the keys the rebuild
    // gave.
    if (placements.size() == 1 && party.GetHeroCount() == 1) placements[0].key = party.GetHero(0).key;
    CPlayerServer* half = HalfOf(player);
    if (half) {
        half->SendParty();
        CVector view = half->GetViewPoint();
        view.z = kUnsetViewHeight;
        half->SetViewPoint(view);
    }
    c.world.EnterPlayer(*player, &placements, false);
}

void AddUnitToParty(const SContext& c) {
    CPlayer* player = c.Player(0);
    if (!player) return;
    const SHeroPath path = ResolveHeroPath(*player, c.S(0));
    if (path.party) path.party->AddHero(path.hero, c.S(1), "");
}

void RemoveUnitFromParty(const SContext& c) {
    CPlayer* player = c.Player(0);
    if (!player) return;
    const SHeroPath path = ResolveHeroPath(*player, c.S(0));
    if (path.party) path.party->RemoveHero(NameToObjectId(path.hero));
}

// Copies the stats and the unit name only; belongings are left to CopyItems.
void CopyStats(const SContext& c) {
    CPlayer* player = c.Player(0);
    if (!player) return;
    CHeroRecord* from = FindHeroRecord(*player, c.S(0));
    CHeroRecord* to = FindHeroRecord(*player, c.S(1));
    if (!from || !to || from == to) return;
    to->stats = from->stats;
    to->unitName = from->unitName;
}

void CopyItems(const SContext& c) {
    CPlayer* player = c.Player(0);
    if (!player) return;
    CParty* toParty = nullptr;
    CHeroRecord* from = FindHeroRecord(*player, c.S(0));
    // The receiving party is needed along with the record, so it is asked for on this lookup only.
    CHeroRecord* to = FindHeroRecord(*player, c.S(1), &toParty);
    if (from && to && toParty) to->CopyItemsFrom(*from, *toParty);
}

// CopyLoot replaces the destination's stock and money by the source's; AddLoot adds
// them. A record copied onto itself keeps what it has.
void MoveLoot(const SContext& c, bool replace) {
    // The player only has to exist; the parties themselves are found by name in the campaign.
    if (!c.Player(0)) return;
    CCampaignState& campaign = GetCampaignState();
    CParty* from = campaign.FindPartyByName(c.S(0));
    CParty* to = campaign.FindPartyByName(c.S(1));
    // When replacing, emptying the destination would also empty the source if they were the same
    // party.
    if (!from || !to || (replace && from == to)) return;
    if (replace) {
        // A copy of the list is walked because RemoveItem changes the party's own list.
        const CParty::CItemList held = to->GetItems();
        for (const CTypedRef<CItem>& item : held)
            if (item) to->RemoveItem(item.Get(), true);
    }
    // A snapshot: adding to the same party merges into the stacks being walked.
    const CParty::CItemList added = from->GetItems();
    for (const CTypedRef<CItem>& item : added)
        if (item) to->AddItem(item.Get(), true, true);
    // With 100 in the source and 30 in the destination, CopyLoot leaves 100 and AddLoot 130. The
    // source's money is not reduced.
    to->money = replace ? from->money : to->money + from->money;
}

// A network game shares the experience without naming a player, and only if the game flow accepts
// the completion. A local game needs the player from the first parameter and also marks the
// traders for restocking.
void QuestComplete(const SContext& c) {
    const CQuestRecord* quest = GetQuestDatabase().FindQuest(c.S(0));
    if (!quest) return;
    const float exp = quest->exp;
    CGameFlow& flow = GetGameFlow();
    if (flow.IsNetworkGame()) {
        if (flow.CompleteNetworkQuest(c.S(0))) c.world.ShareExperience(nullptr, exp);
        return;
    }
    CPlayer* player = c.Player(0);
    if (!player) return;
    c.world.ShareExperience(player, exp);
    GetCampaignState().MarkTradersForRestock();
}

// Runs over the item manager's objects, so the repair does not depend on who holds an item.
void FixItems(CWorldServer& world) {
    CInstantIterator it;
    for (CBaseObject* object = it.First(world.GetItemManager()); object; object = it.Next())
        if (auto* item = dynamic_cast<CItem*>(object)) item->durability = item->maxDurability;
}

void SetBackgroundColour(const SContext& c) {
    // The top byte is full alpha, followed by red, green and blue: 255, 128, 0 gives 0xFFFF8000.
    // Fog takes the same colour so that distant things fade into the background.
    const uint32_t colour =
        0xFF000000u | ColourByte(c.F(0)) << 16 | ColourByte(c.F(1)) << 8 | ColourByte(c.F(2));
    CVisualizator* renderer = GetVisualizator();
    renderer->SetBackgroundColour(colour);
    renderer->SetFogColor(colour);
}

void PlayScriptMovie(const std::string& name) {
    if (!IsBareMovieName(name)) {
        WarningPrint("PlayMovie: \"%s\" is not a bare movie file name: ignored\n", name.c_str());
        return;
    }
    // The folder is joined without a separator, so the CD path has to end with one.
    PlayMovie(GetGameFlow().GetCdRomPath() + "Movies\\" + name, 0, 1, 1, 1, 1, 1);
}

// As in the other dispatchers, true claims the id even when the target was missing, and false
// passes the call on to the next one.
bool RunObjectCommand(const SContext& c) {
    CWorldServer& world = c.world;
    switch (c.call.Id) {
    case kSetCP:
        SetObjectPosition(world, c.O(0), c.Point(0));
        return true;
    case kSetCPFast:
        SetObjectPositionFast(world, c.O(0), c.Point(0));
        return true;
    case kHideObject:
        SetFlagBit(c.O(0), kHiddenBit, c.F(0));
        return true;
    case kActivateTrap:
        SetFlagBit(c.O(0), kTrapArmedBit, c.F(0));
        return true;
    case kEnableLever:
        if (CLeverObject* lever = AsLever(c.O(0))) lever->SetLocked(c.F(0) != 0);
        return true;
    case kSwitchLeverState:
        // SwitchLeverState has no second value, so -1 goes where SwitchLeverStateEx hands over its
        // own.
        if (CLeverObject* lever = AsLever(c.O(0))) lever->SetState(TruncateToInt(c.F(0)), -1.0f);
        return true;
    case kSwitchLeverStateEx:
        if (CLeverObject* lever = AsLever(c.O(0))) lever->SetState(TruncateToInt(c.F(0)), c.F(1));
        return true;
    case kSetScience:
        SetScience(c);
        return true;
    case kAddMob:
        (void)world.LoadMapObjectsFile(c.S(0).c_str(), true); // a refused file is told by the load
        return true;
    case kAddUnitToServer:
        // A hero whose prototype is unknown is told by the unit database and not made.
        (void)world.CreateNamedHero(NameToObjectId(c.S(0)), c.S(1), c.S(2), c.Point(0));
        return true;
    case kRemoveUnitFromServer:
    case kRemoveObjectFromServer:
        // The object is removed through the world by its key; the pointer must not be used after
        // this call.
        if (CBaseObject* object = c.O(0)) world.DestroyMapObject(object->GetKey());
        return true;
    case kAddObject:
        if (c.call.GroupArgs[0]) c.call.GroupArgs[0]->Add(c.O(0));
        return true;
    case kRemoveObject:
        // A null object is not passed on, because a group read from a stream may hold null entries
        // that are meant to stay until DropRemoved.
        if (c.call.GroupArgs[0] && c.O(0)) c.call.GroupArgs[0]->Remove(c.O(0));
        return true;
    default:
        return false;
    }
}

bool RunPresentationCommand(const SContext& c) {
    CWorldServer& world = c.world;
    switch (c.call.Id) {
    case kSetWind:
        world.SetWind(c.Point(0), c.F(3));
        return true;
    case kRunWorldTime:
        world.SetDayLength(static_cast<float>(GetSettings().defaultTimeScale));
        world.SetTimeOfDay(c.F(0));
        return true;
    case kFixWorldTime:
        world.SetDayLength(0);
        world.SetTimeOfDay(c.F(0));
        return true;
    case kSetWaterLevel:
        // The last value is rounded and then kept at 1 or more, so 0.3 becomes 1 rather than 0.
        world.AddValueFade(RoundToInt(c.F(0)), c.F(1), std::max(1, RoundToInt(c.F(2))));
        return true;
    case kSetBackGroundColor:
        SetBackgroundColour(c);
        return true;
    case kFixItems:
        FixItems(world);
        return true;
    case kPlayCamera:
        GetGameFlow().PlayCameraPathFile(c.S(0));
        return true;
    case kPlayMovie:
        PlayScriptMovie(c.S(0));
        return true;
    case kPlayMusic:
        if (CPlayerServer* half = HalfOf(c.Player(0))) half->SendMusic(c.S(0));
        return true;
    case kSendEvent:
        if (CPlayerManager* players = world.GetPlayerManager())
            players->SendScriptValueToAll(TruncateToInt(c.F(0)),
                                          static_cast<uint32_t>(TruncateToInt(c.F(1))));
        return true;
    case kSendStringEvent:
        if (CPlayerManager* players = world.GetPlayerManager())
            players->SendInterfaceCommandToAll(TruncateToInt(c.F(0)), c.S(0));
        return true;
    default:
        return false;
    }
}

bool RunPlayerCommand(const SContext& c) {
    CWorldServer& world = c.world;
    switch (c.call.Id) {
    case kGodMode:
        if (CPlayer* player = c.Player(0))
            player->SetInvulnerability(static_cast<uint8_t>(TruncateToInt(c.F(1))));
        return true;
    case kGSSetVar:
    case kGSSetVarMax:
        SetVariable(c, c.call.Id == kGSSetVarMax);
        return true;
    case kGSDelVar:
        DeleteVariable(c);
        return true;
    case kGiveMoney:
        GiveMoney(c);
        return true;
    case kGiveItem:
    case kGiveQuestItem:
        GiveItem(c);
        return true;
    case kEraseQuestItem:
        // Erasing names the item by its numeric key, whereas giving one uses a name.
        if (CPlayer* player = c.Player(0)) player->RemoveItemByKey(TruncateToInt(c.F(1)));
        return true;
    case kAddUnitUnderControl:
        if (CPlayer* player = c.Player(0))
            if (CUnit* unit = AsUnit(c.O(0))) unit->SetParty(player);
        return true;
    case kRemoveUnitFromControl:
        // Needs no player: the unit is simply left without a party.
        if (CUnit* unit = AsUnit(c.O(0))) unit->SetParty(nullptr);
        return true;
    case kLeaveToZone:
        if (CPlayerServer* half = HalfOf(c.Player(0)))
            half->LeaveToZone(c.S(0), static_cast<uint32_t>(TruncateToInt(c.F(1))));
        return true;
    case kRedeployParty:
        RedeployParty(c);
        return true;
    case kRecalcMercBriefings:
        world.UpdateMercenaryVariables();
        return true;
        return true;
    default:
        return false;
    }
}

bool RunPartyCommand(const SContext& c) {
    switch (c.call.Id) {
    case kCreateParty:
        if (c.Player(0)) GetCampaignState().AddPlayer(c.S(0));
        return true;
    case kRemoveParty:
        if (c.Player(0)) GetCampaignState().RemovePlayer(c.S(0));
        return true;
    case kSetCurrentParty:
        // Hero paths are compared with activePlayerName, so this selection does not change which
        // party they treat as the live one.
        if (c.Player(0)) GetCampaignState().selectedPlayerName = c.S(0);
        return true;
    case kAddUnitToParty:
        AddUnitToParty(c);
        return true;
    case kRemoveUnitFromParty:
        RemoveUnitFromParty(c);
        return true;
    case kCopyStats:
        CopyStats(c);
        return true;
    case kCopyItems:
        CopyItems(c);
        return true;
    case kCopyLoot:
    case kAddLoot:
        MoveLoot(c, c.call.Id == kCopyLoot);
        return true;
    case kQuestComplete:
        QuestComplete(c);
        return true;
    default:
        return false;
    }
}

} // namespace

// Answers false without a world, as it does for an unknown id. The dispatchers share no id, so
// their order does not affect the result; a new command belongs in exactly one of them.
bool RunWorldCommand(CScript& engine, SSCCmd& call) {
    CWorldServer* world = engine.GetWorld();
    if (!world) return false;
    const SContext context{*world, call};
    return RunObjectCommand(context) || RunPresentationCommand(context) || RunPlayerCommand(context) ||
           RunPartyCommand(context);
}
