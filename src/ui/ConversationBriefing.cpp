// The briefing half of the conversation screen: the persons walk to their places,
// phrases play with voice, lips, animations and camera cuts, pictures of quest items
// come and go, the rewards close the text, and the persons walk home at the end.
#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "ai/UnitLogic.h"
#include "audio/MusicSystem.h"
#include "audio/SoundManager.h"
#include "core/CrtRandom.h"
#include "core/IniFile.h"
#include "core/IsaacRandom.h"
#include "core/Strings.h"
#include "core/TextFormat.h"
#include "core/VariableTable.h"
#include "figures/I3DFigure.h"
#include "game/Campaign.h"
#include "game/GameFlow.h"
#include "game/QuestDatabase.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/ItemManager.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "objects/ObjectFlags.h"
#include "objects/Unit.h"
#include "objects/UnitClient.h"
#include "platform/CodePage.h"
#include "render/Camera.h"
#include "ui/BriefingEntry.h"
#include "ui/ConversationScreen.h"
#include "ui/Interface3D.h"
#include "ui/PlayerVariables.h"
#include "ui/ScrollText.h"
#include "ui/TextManager.h"
#include "units/UnitServer.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"
#include "world/WorldServerPlayers.h"

namespace {

constexpr float kBriefPi = std::numbers::pi_v<float>;
constexpr float kBriefPixelsPerUnit = 100.0f;
constexpr float kBriefPanelBorder = 5.0f;
// Walks that have not arrived by then place their unit.
constexpr float kBriefWalkLimit = 30.0f;
// Compared with squared lengths: a walk has arrived within 0.1 units of its target, and a turn is
// done when the two unit facings differ by less than 0.1, which is about 6 degrees.
constexpr float kBriefArrived = 0.01f;
// Drops a person who would stand in the way of a camera shot far below the ground. PlayNextPhrase
// and EndBriefing set the height back to 0.
constexpr float kBriefSunkHeight = -100.0f;
// Seconds of a phrase per byte of its text, and the first phrase's extra second.
constexpr float kBriefSecondsPerByte = 0.05f;
constexpr float kBriefFirstPhraseExtra = 1.0f;
// Animation numbers for persons whose model is not "unhuma". That model draws one of four numbers
// from the two tables below instead.
constexpr int32_t kBriefAnimationTalk = 1;
constexpr int32_t kBriefAnimationListen = 2;
constexpr std::array<int32_t, 4> kBriefHumanTalk{1, 6, 7, 8};
constexpr std::array<int32_t, 4> kBriefHumanListen{2, 10, 12, 13};
// Screen places of the item pictures in pixels, one per slot. ShowBriefingObject takes the index
// modulo 7, so both tables must keep seven entries.
constexpr std::array<float, 7> kBriefPictureX{300, 500, 200, 400, 600, 75, 725};
constexpr std::array<float, 7> kBriefPictureY{300, 300, 300, 300, 300, 500, 500};

// Builds a five byte colour code for the scroll text. The braces make the string from single
// characters, so a component of 0 stays in it as a byte and does not end it. These bytes also
// count towards the reading time of a phrase.
std::string BriefColour(uint8_t red, uint8_t green, uint8_t blue) {
    return std::string{static_cast<char>(kScrollTextEscape), 'C', static_cast<char>(red),
                       static_cast<char>(green), static_cast<char>(blue)};
}

// The key is the preset result, so without a text manager the caller gets the key itself.
std::string BriefText(std::string_view key) {
    std::string text(key);
    if (CTextManager* texts = GetGameFlow().GetTextManager()) texts->GetString(key, text);
    return text;
}

// The server world's player 0 and its protocol half.
CPlayer* BriefServerPlayer() {
    return GetWorldServer().FindPlayer(0);
}

CPlayerServer* BriefServerHalf() {
    CPlayer* player = BriefServerPlayer();
    return player ? ServerHalf(*player) : nullptr;
}

// Client and server hold separate objects for one unit, joined by their key. The screen keeps
// client units and has to come through here before it gives orders or plays animations. The result
// may be null.
CUnit* BriefServerUnit(const CUnit* unit) {
    return unit ? GetWorldServer().GetUnit(unit->GetKey()) : nullptr;
}

// Null for a missing unit and also for one whose part is of another type, so callers have to test
// the result.
CUnitClientSpecific* BriefMouth(const CUnit* unit) {
    return unit ? dynamic_cast<CUnitClientSpecific*>(unit->GetUnitPart()) : nullptr;
}

// A null unit is passed on as a null server unit. BeginBriefing uses that with kind 3, where no
// unit is named.
void BriefHighlight(uint8_t kind, const CUnit* unit) {
    if (CPlayerServer* half = BriefServerHalf()) half->SendObjectHighlight(kind, BriefServerUnit(unit));
}

void BriefSetHeight(const CUnit* unit, float height) {
    if (unit) GetGameFlow().SetUnitHeight(unit->GetKey(), height);
}

// Talking flag set or cleared; a closed mouth whenever the unit does not talk.
void BriefSetTalking(const CUnit* unit, bool talking) {
    CUnitClientSpecific* part = BriefMouth(unit);
    if (!part) return;
    // The mouth texture has to load before the talking flag is set. If it does not, the unit is
    // treated as silent and gets the closed mouth.
    if (talking && part->LoadMouthTexture()) {
        part->SetTalking(true);
        return;
    }
    part->SetTalking(false);
    part->DrawMouthClosed(true);
}

CVector BriefFlat(const CVector& v) {
    return CVector{v.x, v.y, 0}.Normalized();
}

CMusicSystem* BriefMusic() {
    return GetWorldClient().GetMusic();
}

CSoundManager* BriefSounds() {
    return GetWorldClient().GetSoundManager();
}

// A queued sound counts as playing. Otherwise a phrase whose voice has not started yet would be
// taken as finished, and the next phrase would cut it off.
bool BriefVoicePlaying(int32_t voice) {
    CSoundManager* sounds = BriefSounds();
    return voice >= 0 && sounds && (sounds->GetPlayingVoice(voice) >= 0 || sounds->FindQueuedSound(voice));
}

// Returns -1, the value for no voice, so that callers stop the voice and clear their handle in one
// assignment.
int32_t BriefStopVoice(int32_t voice) {
    if (CSoundManager* sounds = BriefSounds(); sounds && voice >= 0) sounds->StopSound(voice);
    return -1;
}

// The first line of a text entry, empty without one.
std::string BriefFirstLine(std::string_view entryName) {
    std::string line;
    CTextManager* texts = GetGameFlow().GetTextManager();
    if (!texts) return line;
    // The entry is closed whether or not it could be opened, and a failed open leaves the line
    // empty.
    if (texts->OpenEntry(entryName)) texts->ReadLine(line, false);
    texts->CloseEntry();
    return line;
}

// A reward line: the white colour, a blank, then the filled text and a line break.
std::string BriefRewardLine(std::string_view format, std::initializer_list<CFormatArg> args) {
    return BriefColour(255, 255, 255) + " " + FormatChecked(format, args) + "\n";
}

// One ready-made camera shot. The sink flags lower the first person or the leader out of the
// picture before the camera is placed.
struct SBriefCameraPreset {
    bool sinkFirst;
    bool sinkLeader;
    // 0 none (between the two places), 1 the leader, 2 firstPerson, 3 secondPerson.
    int32_t unit;
    // Radians, measured from the facing of the unit, or from the line square to the two places
    // when no unit is chosen. PlaceCamera turns clockwise, seen from above, for positive values.
    float angle;
    float dist;
    // The distance is a multiple of the distance between the two places.
    bool distByPlaces;
    float height;
};

// Numbered from 1 by SelectCameraPreset. The twelve entries form three groups of four in the order
// both places, leader, first person, second person, and CutToSpeaker relies on this order for its
// presets 1 to 4.
constexpr SBriefCameraPreset kBriefCameraPresets[12] = {
    {false, false, 0, 0.0f, 3.0f, true, 1.5f},
    {true, false, 1, -kBriefPi * 0.16666667f, 4.0f, false, 1.5f},
    {false, true, 2, kBriefPi * 0.16666667f, 4.0f, false, 1.5f},
    {false, false, 3, 0.0f, 4.0f, false, 1.5f},
    {false, false, 0, kBriefPi * 0.083333336f, 2.7f, true, 3.0f},
    {true, false, 1, -kBriefPi * 0.25f, 3.5f, false, 3.0f},
    {false, true, 2, kBriefPi * 0.25f, 3.5f, false, 3.0f},
    {false, false, 3, kBriefPi * 0.083333336f, 3.5f, false, 3.0f},
    {false, false, 0, -kBriefPi * 0.083333336f, 2.4f, true, 3.0f},
    {false, false, 1, -kBriefPi * 0.083333336f, 3.0f, false, 1.0f},
    {false, false, 2, kBriefPi * 0.083333336f, 3.0f, false, 1.0f},
    {true, true, 3, -kBriefPi * 0.083333336f, 3.0f, false, 1.0f},
};

} // namespace

// Finds the persons of the topic, sets out their places and brings them there. With startAtOnce
// they are placed and the first phrase plays within this call; otherwise the mode becomes Staging
// and UpdateBriefing starts the phrases after the walks. With saveHomes false the homes stored
// earlier stay, since the persons may still be standing at their briefing places.
void CConversationScreen::StartTopic(bool startAtOnce, bool saveHomes) {
    if (!m_leader || StringEqualsIgnoreCase(m_topicName, "goodbye")) {
        m_mode = ConversationMode::Free;
        return;
    }
    if (m_topicName.size() >= 6 &&
        StringEqualsIgnoreCase(std::string_view(m_topicName).substr(0, 6), "constr")) {
        // The number starts at the eighth character, so "constr_3" gives trader 3. A name of seven
        // characters or fewer gives trader 0.
        const int32_t trader =
            m_topicName.size() > 7 ? ParseLeadingInt(std::string_view(m_topicName).substr(7)) : 0;
        if (GetCampaignState().FindTrader(trader).first) {
            CGameFlow& flow = GetGameFlow();
            flow.SetConstructionStep(static_cast<float>(trader));
            flow.SendWithdrawParty(5);
        }
        m_mode = ConversationMode::Free;
        return;
    }

    m_firstPerson = m_secondPerson = nullptr;
    m_firstPersonKey = m_secondPersonKey = -1;
    if (!m_briefingEntry) m_briefingEntry = std::make_shared<CBriefingEntry>();
    CTextManager* texts = GetGameFlow().GetTextManager();
    // This reading serves to find the persons. BeginBriefing reads the entry once more before the
    // first phrase.
    if (!texts || !m_briefingEntry->Read(*texts, m_topicName)) {
        m_mode = ConversationMode::Free;
        m_autoBriefing = false;
        return;
    }
    CWorldClient& client = GetWorldClient();
    for (const std::string& name : m_briefingEntry->GetShownNames()) {
        const int32_t id = NameToObjectId(name);
        // The leader is left out because it has its own place, and names without a unit, such as
        // those of quest items, are skipped. The first unit found becomes the first person; of the
        // later different ones the last one stays as the second person.
        CUnit* unit = id == m_leader->GetKey() ? nullptr : client.GetUnit(id);
        if (!unit) continue;
        if (!m_firstPerson)
            m_firstPerson = unit;
        else if (unit != m_firstPerson)
            m_secondPerson = unit;
    }
    m_firstPersonKey = m_firstPerson ? m_firstPerson->GetKey() : -1;
    m_secondPersonKey = m_secondPerson ? m_secondPerson->GetKey() : -1;
    // A briefing needs somebody to talk to. Without a first person nothing has been moved yet, so
    // dropping back to Free is enough.
    if (!m_firstPerson) {
        m_mode = ConversationMode::Free;
        m_autoBriefing = false;
        return;
    }

    // Distance between the two places: a first person with a radius of 0.5 stands 3 units from the
    // leader.
    const float d = m_firstPerson->GetRadius() + 2.5f;
    // Place A belongs to the first person and place B to the leader. Whoever stays put fixes its
    // own place, and the other place lies at distance d along that unit's negative local Y axis.
    // The first person needs a stored home just when it is the one that walks.
    if (m_leaderStays) {
        m_pointB = m_leader->GetPosition();
        m_pointA = m_pointB - m_leader->m_localOrientation.GetAxisY() * d;
        if (saveHomes) {
            m_firstHome = m_firstPerson->GetPosition();
            m_firstHomeFacing = m_firstPerson->GetFacing();
        }
    } else {
        m_pointA = m_firstPerson->GetPosition();
        m_pointB = m_pointA - m_firstPerson->m_localOrientation.GetAxisY() * d;
    }
    // The second person's place is half the A to B line turned a quarter about its middle. With A
    // at (0, 0) and B at (4, 0) the middle is (2, 0), v is (-2, 0) and M becomes (2, 2), as far
    // from the middle as A and B are.
    const CVector middle = (m_pointA + m_pointB) * 0.5f;
    const CVector v = m_pointA - middle;
    m_pointM = {middle.x + v.y, middle.y - v.x, middle.z};

    if (!m_leaderStays) StageWalk(m_leader, m_pointB, m_pointA - m_pointB, true, startAtOnce, false);
    if (m_secondPerson && saveHomes) {
        m_secondHome = m_secondPerson->GetPosition();
        m_secondHomeFacing = m_secondPerson->GetFacing();
    }
    // Facings of the first person, the leader and the second person at their places. PlaceCamera
    // works with these and not with the units' present facings.
    m_facing1 = BriefFlat(m_pointB - m_pointA);
    m_facing2 = BriefFlat(m_pointA - m_pointB);
    m_facing3 = BriefFlat(middle - m_pointM);

    // A person still walking (home, or to an earlier briefing) starts from here; the
    // target of a walk home becomes its home again.
    for (auto it = m_walks.begin(); it != m_walks.end();) {
        const bool second = m_secondPerson && it->walker == m_secondPerson;
        const bool first = m_leaderStays && it->walker == m_firstPerson;
        if (!second && !first) {
            ++it;
            continue;
        }
        // An entry without waitFor is a walk home, so its target is the true home, while the
        // position saved above was just a point on the way. A walk to a briefing place leaves the
        // homes as they are.
        if (!it->waitFor) {
            (second ? m_secondHome : m_firstHome) = it->target;
            (second ? m_secondHomeFacing : m_firstHomeFacing) = it->facing;
        }
        it = m_walks.erase(it);
    }
    // These walks are staged after the loop above, which would otherwise erase them again as walks
    // of the same persons.
    if (m_secondPerson) StageWalk(m_secondPerson, m_pointM, middle - m_pointM, true, startAtOnce, false);
    if (m_leaderStays) StageWalk(m_firstPerson, m_pointA, m_pointB - m_pointA, true, startAtOnce, false);

    // When the persons were placed at once there is no walk to wait for, so the first phrase can
    // start now.
    if (startAtOnce)
        BeginBriefing();
    else
        m_mode = ConversationMode::Staging;
}

// Moves the server unit through the object grid and turns both the server and the client unit. The
// final Stop ends a move order that may still be running and would lead the unit away from its
// target.
void CConversationScreen::PlaceWalker(CUnit* unit, const CVector& target, const CVector& facing) {
    CUnit* server = BriefServerUnit(unit);
    if (!server || !server->GetServer()) return;
    GetWorldServer().GetAIMap().GetObjectGrid().Move(server, target);
    const CVector f = facing.Normalized();
    for (CUnit* each : {server, unit}) {
        each->SetHeading(f.x, f.y);
        each->SetOrientation(each->m_localOrientation);
    }
    server->GetServer()->Stop();
}

// Sends a unit to a place and remembers the walk for UpdateWalks. Entries with waitFor hold back
// the start of the phrases; walks home are staged without it. No entry is made when there is no
// server unit, when the unit is placed at once or when it is speaking, so nothing waits for such a
// unit.
void CConversationScreen::StageWalk(CUnit* unit, const CVector& target, const CVector& facing, bool waitFor,
                                    bool atOnce, bool run) {
    CUnit* server = BriefServerUnit(unit);
    if (!server || !server->GetServer()) return;
    // The target keeps the unit's present height, because the places are worked out from another
    // person's position.
    const CVector to{target.x, target.y, server->GetPosition().z};
    if (atOnce) {
        PlaceWalker(unit, to, facing);
        return;
    }
    if ((server->GetFlags() | unit->GetFlags()) & ObjectFlag::kSpeaking) return;
    StagingWalk walk;
    walk.target = to;
    walk.facing = facing;
    // The states run from 1, walking, through 2, turning to the facing, to 0, done and ready for
    // removal.
    walk.state = 1;
    walk.walker = unit;
    walk.walkerKey = unit->GetKey();
    walk.waitFor = waitFor;
    walk.elapsed = 0.0f;
    m_walks.push_back(walk);
    server->GetServer()->GetLogic().OrderMoveTo(to, run, false);
}

// Fetches the held units again by their keys, since a unit can leave the client world while the
// screen still points to it. Walks and participants whose unit is gone are dropped. Losing the
// first person also ends the briefing in the way that fits its mode.
void CConversationScreen::ResolveUnits() {
    CWorldClient& client = GetWorldClient();
    // True when the held unit is gone.
    const auto resolve = [&client](CUnit*& unit, int32_t& key) {
        // A pointer that was already null is not reported as gone, so a briefing without that
        // person does not count as having just lost it.
        if (!unit) return false;
        unit = client.GetUnit(key);
        if (!unit) key = -1;
        return !unit;
    };
    resolve(m_leader, m_leaderKey);
    resolve(m_speaker, m_speakerKey);
    resolve(m_secondPerson, m_secondPersonKey);
    const bool firstGone = resolve(m_firstPerson, m_firstPersonKey);
    for (StagingWalk& walk : m_walks) walk.walker = client.GetUnit(walk.walkerKey);
    m_walks.remove_if([](const StagingWalk& walk) { return !walk.walker; });
    for (BriefingParticipant& participant : m_participants)
        participant.unit = client.GetUnit(participant.key);
    std::erase_if(m_participants, [](const BriefingParticipant& participant) { return !participant.unit; });
    // The loss of the first person is handled after the lists are cleaned, because the branches
    // below stage walks and release participants and must not meet units that are gone.
    if (!firstGone) return;

    if (m_mode == ConversationMode::Staging) {
        // Nothing was shown yet (the camera and the music are as they were): the walks
        // to the places end, the second person goes home and no outcome is given.
        m_walks.remove_if([](const StagingWalk& walk) { return walk.waitFor; });
        if (m_secondPerson) {
            StageWalk(m_secondPerson, m_secondHome, m_secondHomeFacing, false, false, false);
            m_secondPerson = nullptr;
            m_secondPersonKey = -1;
        }
        m_autoBriefing = false;
        m_mode = ConversationMode::Free;
    } else if (m_mode == ConversationMode::Playing) {
        // The phrases cannot go on without the person: the briefing closes as at its end.
        EndBriefing();
    }
    // A finished briefing needs no first person to close.
}

// Leads each walk through its states by watching the client unit, while the orders go to the
// server unit. The time limit covers walking and turning together, so a blocked person cannot hold
// up the briefing for good.
void CConversationScreen::UpdateWalks() {
    const float seconds = GetFrameSeconds();
    for (StagingWalk& walk : m_walks) {
        walk.elapsed += seconds;
        // StageWalk stores the facing as given, often with the length of the way between two
        // places. It has to have length 1 before it can be compared with the unit's facing.
        const CVector facing = walk.facing.Normalized();
        if (walk.elapsed > kBriefWalkLimit) {
            PlaceWalker(walk.walker, walk.target, walk.facing);
            walk.state = 0;
        } else if (walk.state == 1) {
            // The turn is ordered after arrival and the entry stays in the list, so a Staging
            // briefing also waits until the person faces the right way.
            if (DistanceSquaredXY(walk.walker->GetPosition(), walk.target) < kBriefArrived) {
                walk.state = 2;
                if (CUnit* server = BriefServerUnit(walk.walker); server && server->GetServer())
                    server->GetServer()->GetLogic().OrderTurnTo(facing, 1.0f);
            }
        } else if (walk.state == 2) {
            const CVector difference = facing - walk.walker->GetFacing();
            if (difference.x * difference.x + difference.y * difference.y < kBriefArrived) walk.state = 0;
        }
    }
    m_walks.remove_if([](const StagingWalk& walk) { return walk.state == 0; });
}

// Drives the briefing frame by frame: it waits for the walks in Staging, moves on to the next
// phrase in Playing, and in Finished just lets the last phrase run out.
void CConversationScreen::UpdateBriefing() {
    switch (m_mode) {
    case ConversationMode::Staging:
        // Walks home have waitFor unset and do not delay the start. An empty list passes at once.
        if (std::ranges::none_of(m_walks,
                                 [](const StagingWalk& walk) { return walk.waitFor && walk.state > 0; }))
            BeginBriefing();
        return;
    case ConversationMode::Playing:
    case ConversationMode::Finished:
        break;
    default:
        return;
    }
    for (size_t i = 2; i < GetFigureCount(); ++i)
        if (CI3DFigure* figure = GetFigure(i)) figure->m_visible = 1;
    if (m_text) m_text->SetVisible(true, false);

    // A phrase with a voice lasts as long as the voice is playing or queued. The timer counts for
    // phrases without one, including those whose sound did not start.
    bool runOut;
    if (m_voice < 0) {
        m_phraseTimer -= GetFrameSeconds();
        runOut = m_phraseTimer < 0;
    } else {
        runOut = !BriefVoicePlaying(m_voice);
    }
    if (!runOut) return;
    if (m_mode == ConversationMode::Playing) {
        PlayNextPhrase(false);
    } else if (m_speaker) {
        // In Finished the phrase stays run out in the following frames too, so the talking test
        // keeps the mouth from being closed again in each of them.
        if (CUnitClientSpecific* part = BriefMouth(m_speaker); part && part->IsTalking())
            BriefSetTalking(m_speaker, false);
    }
}

// Stores the camera, clears the text and the log, and plays the first phrase. The entry is read
// again here because StartTopic read it in an earlier frame when the persons had to walk.
void CConversationScreen::BeginBriefing() {
    m_voice = BriefStopVoice(m_voice);
    if (CMusicSystem* music = BriefMusic()) music->FadeOut();
    if (!m_briefingEntry) m_briefingEntry = std::make_shared<CBriefingEntry>();
    CTextManager* texts = GetGameFlow().GetTextManager();
    if (!texts || !m_briefingEntry->Read(*texts, m_topicName)) {
        m_mode = ConversationMode::Free;
        return;
    }
    if (CPlayerServer* half = BriefServerHalf()) half->SendObjectHighlight(3, nullptr);
    if (CCamera* camera = GetWorldClient().GetCamera()) {
        const CQuaternion& q = camera->GetOrientation();
        m_savedEye = camera->GetEye();
        // The camera's Z axis taken from its quaternion gives a point one unit ahead of the eye.
        // With the identity rotation that is the eye plus (0, 0, 1). EndBriefing flies back to
        // this pair unless the briefing started by itself.
        m_savedTarget = m_savedEye + CVector{2 * (q.x * q.z + q.w * q.y), 2 * (q.y * q.z - q.w * q.x),
                                             q.w * q.w - q.x * q.x - q.y * q.y + q.z * q.z};
    }
    m_briefingLog.clear();
    if (m_text) m_text->SetText("");
    // The mode is set before the first phrase plays, because a briefing with a single phrase
    // reaches AppendRewards within that call and must be left in Finished.
    m_mode = ConversationMode::Playing;
    m_firstPhrase = true;
    PlayNextPhrase(false);
}

// Plays one phrase, or with skip set takes it into the log without voice, animation or camera cut.
// When the last phrase is reached either way, the rewards follow and the mode becomes Finished, so
// UpdateBriefing asks for no further phrase.
void CConversationScreen::PlayNextPhrase(bool skip) {
    SBriefingStep step;
    bool read = false;
    if (m_briefingEntry) {
        // The person and picture changes are made before the phrase is read on.
        read = m_briefingEntry->ReadStep(step);
        for (const SBriefingHeader* header : step.objects) {
            if (header->kind == BriefingHeader::Show)
                ShowBriefingObject(header->words[1], header->GetSlotIndex(), 0);
            else
                HideBriefingObject(header->words[1], skip, header->IsRun());
        }
    }

    // Stays true when no phrase could be read, so that a skip still reaches the closing steps at
    // the bottom.
    bool last = true;
    if (!read) {
        if (!skip && m_text) m_text->AddText("");
        AppendRewards(skip);
    } else {
        const int32_t id = NameToObjectId(step.speaker);
        std::string name = step.speaker;
        // The name shown is the unit's own, then the one known for its id, and at last the
        // speaker's name as written in the entry.
        if (CUnit* unit = GetWorldClient().GetUnit(id)) {
            name = unit->GetName();
            if (name.empty()) {
                const auto known = m_personNames.find(id);
                name = known != m_personNames.end() ? known->second : step.speaker;
            }
        }
        std::string formatted = BriefColour(255, 179, 49) + " " + name + ":\n";
        formatted += step.lips ? BriefColour(228, 215, 167) : BriefColour(168, 168, 168);
        formatted += " " + step.text + "\n";
        // The log grows in both modes. It is what the text is refilled from when the phrases are
        // skipped.
        m_briefingLog += formatted;

        // Asked after ReadStep, so it tells whether another phrase follows this one. The rewards
        // are then added together with the last phrase and not one step later.
        last = !m_briefingEntry->HasPhraseAhead();
        m_voice = BriefStopVoice(m_voice);
        if (!skip) {
            if (step.voice >= 1 && CGameFlow::IsBareNetworkName(m_topicName)) {
                // Picks one of two voice folders by chance. A draw of 16383 gives 32766 / 32767 =
                // 0 and "t", 16384 gives 1 and "s". The top draw of 32767 gives 2, which the
                // modulo turns back into 0.
                const char* letter = ((CrtRand() * 2) / 32767) % 2 == 0 ? "t" : "s";
                const std::string file =
                    FormatChecked("%s\\briefing\\%s\\%d.mp3", {letter, m_topicName, step.voice});
                if (CSoundManager* sounds = BriefSounds())
                    m_voice = sounds->PlaySound(file, 256, 100, 0, false, false, true, true);
            }
            // The whole formatted string counts, with name and colour codes. At 100 bytes a phrase
            // stands for 5 seconds, or 6 if it is the first. The timer is set even with a voice,
            // as it takes over when no sound was started.
            m_phraseTimer = kBriefSecondsPerByte * static_cast<float>(formatted.size()) +
                            (m_firstPhrase ? kBriefFirstPhraseExtra : 0.0f);
            if (m_text) m_text->AddText(formatted);
        }
        if (last) AppendRewards(skip);
    }

    // Heights are reset before the cut because the preset of an earlier phrase may have sunk
    // somebody, and the new preset may sink a person again. In the other order its sinking would
    // be undone. While skipping, this is done once, at the last phrase.
    if (!skip || last) {
        BriefSetHeight(m_leader, 0.0f);
        BriefSetHeight(m_firstPerson, 0.0f);
        if (const BriefingParticipant* speaking = read ? FindParticipant(step.speaker) : nullptr)
            CutToSpeaker(*speaking, step.camera, step.angles, step.angle, step.dist, step.height);
    }

    // The speaker is cleared first and set again in the loop, so it stays null when the phrase
    // belongs to someone who is not among the participants.
    if (read && !skip) {
        m_speaker = nullptr;
        m_speakerKey = -1;
        const BriefingParticipant* speaking = FindParticipant(step.speaker);
        for (const BriefingParticipant& participant : m_participants) {
            CUnit* unit = participant.unit;
            // FindParticipant returns a pointer into this same list, so comparing addresses is
            // enough. The list must not change between the search and this loop.
            if (&participant != speaking) {
                PlayPersonAnimation(unit, false);
                BriefSetTalking(unit, false);
                continue;
            }
            const CUnit* server = BriefServerUnit(unit);
            const SAnimationEntry* entry =
                step.animation > 0 && server
                    ? server->FindNumberedAnimation(static_cast<uint32_t>(step.animation))
                    : nullptr;
            // A phrase can ask for a numbered animation. If the model does not have it, the person
            // stays in its idle pose and no talking animation is chosen in its place.
            if (step.animation > 0) {
                if (CUnitServer* half = server ? server->GetServer() : nullptr) {
                    half->ResetToIdle();
                    half->SetSequenceEndCallback(&CConversationScreen::OnParticipantAnimationEnd);
                    if (entry) half->PlayAnimation(entry->name);
                }
            } else {
                PlayPersonAnimation(unit, true);
            }
            BriefSetTalking(unit, step.lips);
            m_speaker = unit;
            m_speakerKey = participant.key;
        }
    }

    m_firstPhrase = false;
    // A skip ends with the state a viewer would have reached: the full text scrolled to its end,
    // everybody silent and listening, and no pictures. The participants stay listed so that
    // EndBriefing can release them.
    if (skip && last) {
        if (m_text) {
            m_text->SetText(m_briefingLog);
            m_text->SetPosition(m_text->GetRange());
        }
        for (const BriefingParticipant& participant : m_participants) {
            BriefSetTalking(participant.unit, false);
            PlayPersonAnimation(participant.unit, false);
        }
        m_speaker = nullptr;
        m_speakerKey = -1;
        RemovePictures();
    }
}

// Writes the rewards of the topic as text and changes nothing the player owns; the briefing is
// completed on the server in EndBriefing. The mode becomes Finished even if the topic has no
// record.
void CConversationScreen::AppendRewards(bool skip) {
    m_mode = ConversationMode::Finished;
    const CBriefingRecord* reward = GetQuestDatabase().FindBriefing(m_topicName);
    if (!reward) return;
    // The lines are gathered first, so that the log and the visible text receive them in the same
    // order.
    std::vector<std::string> lines;
    if (reward->exp > 0)
        lines.push_back(BriefRewardLine("%s %d", {BriefText("brief_get_exp"), WholeValue(reward->exp)}));
    if (reward->money > 0)
        lines.push_back(BriefRewardLine("%s %d", {BriefText("brief_get_money"), WholeValue(reward->money)}));

    CTextManager* texts = GetGameFlow().GetTextManager();
    CItemManager* items = GetWorldClient().GetItemManager();
    // An item is created just to have its name formatted, and the reference holds it meanwhile. If
    // none can be created the name is empty, but the reward line is still written.
    const auto itemName = [&](std::string_view text) {
        std::string name;
        CObjectRef item(items ? items->CreateItemByName(text) : nullptr);
        if (item.Get() && texts) texts->FormatItemName(*static_cast<const CItem*>(item.Get()), name);
        return name;
    };
    for (const std::string& text : reward->giveItems)
        lines.push_back(BriefRewardLine("%s %s", {BriefText("brief_get_item"), itemName(text)}));
    const std::string lostLabel = BriefText("brief_lost_item");
    // In a network game, topics beginning with "z" or "Z" also list the quest items that the
    // server player is holding as lost, ahead of those named in the record.
    if (GetGameFlow().IsNetworkGame() && !m_topicName.empty() && ToLowerAZ(m_topicName[0]) == 'z') {
        if (CPlayer* player = BriefServerPlayer()) {
            for (const CObjectRef& ref : player->GetItems()) {
                const auto* item = static_cast<const CItem*>(ref.Get());
                if (!item || item->GetClassId() != CItemQuest::kClassId) continue;
                std::string name;
                if (texts) texts->FormatItemName(*item, name);
                lines.push_back(BriefRewardLine("%s %s", {lostLabel, name}));
            }
        }
    }
    for (const std::string& text : reward->removeItems)
        lines.push_back(BriefRewardLine("%s %s", {lostLabel, itemName(text)}));
    // A quest name must split into three parts, and the third names its text entry: "quest " plus
    // that part. The first line of the entry serves as the title. Names of another form and quests
    // without an entry give no line.
    const auto quests = [&](const std::vector<std::string>& names, std::string_view label) {
        const std::string text = BriefText(label);
        for (const std::string& quest : names) {
            const std::vector<std::string_view> parts = SplitVariableName(quest);
            if (parts.size() != 3 || !texts) continue;
            const std::string entry = "quest " + std::string(parts[2]);
            if (!texts->HasEntry(entry)) continue;
            lines.push_back(BriefRewardLine("%s %s", {text, BriefFirstLine(entry)}));
        }
    };
    quests(reward->giveQuests, "brief_get_quest");
    quests(reward->completeQuests, "brief_complete_quest");
    // The outcome's extra word counts the specials it grants.
    if (const auto specials = static_cast<int32_t>(reward->extraWord); specials > 0)
        lines.push_back(BriefColour(255, 255, 255) + " " +
                        BriefText(FormatChecked("brief_get_specials_%d", {specials})) + "\n");

    for (const std::string& line : lines) {
        m_briefingLog += line;
        // While skipping, the visible text is left alone, because PlayNextPhrase sets it from the
        // finished log afterwards. Adding the lines here as well would be wasted.
        if (!skip && m_text) m_text->AddText(line);
    }
}

// The returned pointer goes into m_participants and holds until that list next changes. Letter
// case does not matter.
const BriefingParticipant* CConversationScreen::FindParticipant(std::string_view name) const {
    for (const BriefingParticipant& participant : m_participants)
        if (StringEqualsIgnoreCase(participant.name, name)) return &participant;
    return nullptr;
}

// Compares client units. A server unit of the same person is a different object and would not be
// found, so it has to be translated by key first.
bool CConversationScreen::IsParticipant(const CUnit* unit) const {
    return unit && std::ranges::any_of(m_participants, [&](const BriefingParticipant& participant) {
               return participant.unit == unit;
           });
}

// Without explicit angles the shot comes from the preset table. With them, cameras 2, 3 and 4
// choose the leader, the first or the second person, and other numbers aim between the two places.
void CConversationScreen::CutToSpeaker(const BriefingParticipant& participant, int32_t camera, bool angles,
                                       float angle, float dist, float height) {
    if (!angles) {
        int32_t preset = camera;
        // No camera was given: the first phrase opens with both places in view, and later ones
        // show whoever speaks. A speaker who is neither the leader nor the second person gets the
        // first person's shot.
        if (preset <= 0) {
            if (m_firstPhrase)
                preset = 1;
            else if (participant.unit == m_leader)
                preset = 2;
            else if (participant.unit == m_secondPerson)
                preset = 4;
            else
                preset = 3;
        }
        SelectCameraPreset(preset);
        return;
    }
    CUnit* unit = nullptr;
    switch (camera) {
    case 2:
        unit = m_leader;
        break;
    case 3:
        unit = m_firstPerson;
        break;
    case 4:
        unit = m_secondPerson;
        break;
    default:
        break;
    }
    // A chosen person who is missing leaves the camera where it is. PlaceCamera would take the
    // null for a view between the places.
    if ((camera == 2 || camera == 3 || camera == 4) && !unit) return;
    PlaceCamera(unit, angle, dist, height);
}

// A name that belongs to a unit makes it a participant; any other name is looked up as a quest
// item and shown as a picture in the slot given by the index.
void CConversationScreen::ShowBriefingObject(std::string_view name, int32_t index, int32_t /*flag*/) {
    if (CUnit* unit = GetWorldClient().GetUnit(NameToObjectId(name))) {
        // An earlier entry of the unit is removed first, so a person shown twice is listed once
        // and gets one animation per phrase.
        std::erase_if(m_participants,
                      [&](const BriefingParticipant& participant) { return participant.unit == unit; });
        m_participants.push_back({unit, std::string(name), unit->GetKey()});
        BriefHighlight(1, unit);
        CUnit* server = BriefServerUnit(unit);
        // The leader's face should be seen while it talks. ReleaseParticipant puts the helmet
        // back.
        if (server && unit == m_leader) server->SetHelmetVisible(false);
        if (CUnitServer* half = server ? server->GetServer() : nullptr)
            half->SetSequenceEndCallback(&CConversationScreen::OnParticipantAnimationEnd);
        return;
    }
    if (index < 0) return;
    // A picture shown again replaces the old one. The loop has to stop after the removal, because
    // that erases the element the iterator points to.
    for (auto it = m_pictures.begin(); it != m_pictures.end(); ++it) {
        if (!StringEqualsIgnoreCase(it->name, name)) continue;
        HideBriefingObject(it->name, false, false);
        break;
    }
    // Prototypes are looked up by lower case names with blanks, so "Old_Key" becomes "old key".
    std::string key(name);
    ReplaceChar(key, '_', ' ');
    key = platform::LowerAZ(key);
    const CQuestItemPrototype* prototype = GetItemDatabase().FindQuestItemPrototype(key);
    if (!prototype) return;

    // Indices from 7 upwards reuse the same places: index 9 falls on slot 2 at (200, 300). The
    // index itself decides the look: below 7 there is a dark panel with a frame, above 7 the
    // picture gets its own colour and alpha, and 7 has neither.
    const auto slot = static_cast<size_t>(index % 7);
    const float x = kBriefPictureX[slot], y = kBriefPictureY[slot];
    BriefingPicture picture;
    picture.name = std::string(name);
    if (index < 7) {
        if ((picture.background = AddShapeFigure())) {
            picture.background->SetQuad(20, kBriefPixelsPerUnit, x - 60, y - 60, x + 60, y + 60, 0, 0, 256,
                                        256);
            picture.background->m_texture = nullptr;
            picture.background->m_colour[0] = picture.background->m_colour[1] =
                picture.background->m_colour[2] = 0;
            picture.background->m_alpha = 0xA0;
        }
        if ((picture.frame = AddShapeFigure()))
            picture.frame->SetStripFrame(20, kBriefPixelsPerUnit, x - 65, y - 65, x + 65, y + 65,
                                         kBriefPanelBorder, 2, 254, 180, 249);
    }
    picture.picture = AddFigure(FormatChecked("initqu%ditem", {prototype->number}));
    // Without the picture figure the panel and frame would stay on the screen with no list entry
    // to remove them by, so they are taken away here.
    if (!picture.picture) {
        if (picture.background) RemoveFigure(picture.background);
        if (picture.frame) RemoveFigure(picture.frame);
        return;
    }
    if (index > 7) {
        picture.picture->m_colour[0] = picture.picture->m_colour[1] = picture.picture->m_colour[2] = 1;
        picture.picture->m_alpha = 0x82;
    }
    if ((picture.texture = AddNewTexture(256, 256, 32))) {
        // A missing picture is told by LoadPicture and drawn white.
        (void)LoadPicture(picture.texture, FormatChecked("quitem%04d", {prototype->number}), 64, 64, 64, 64,
                          0, 192);
        picture.picture->m_texture = picture.texture;
    }
    picture.picture->SetScreenPosition(x, y, 12.0f);
    picture.picture->Rotate({1, 0, 0}, kBriefPi);
    // The picture is listed last, so the list holds pictures that have their figure. Background,
    // frame and texture may still be null, which the removing code tests for.
    m_pictures.push_back(picture);
}

// The counterpart of ShowBriefingObject. A second person is also sent home and forgotten as such:
// with skip it is placed there at once, otherwise it walks or runs. The first person is not sent
// home here; EndBriefing does that.
void CConversationScreen::HideBriefingObject(std::string_view name, bool skip, bool run) {
    if (CUnit* unit = GetWorldClient().GetUnit(NameToObjectId(name))) {
        if (IsParticipant(unit)) {
            ReleaseParticipant(unit);
            std::erase_if(m_participants,
                          [&](const BriefingParticipant& participant) { return participant.unit == unit; });
            // A unit that has left the briefing must not stay the speaker, or UpdateBriefing would
            // go on handling its mouth.
            if (m_speaker == unit) {
                m_speaker = nullptr;
                m_speakerKey = -1;
            }
        }
        if (unit == m_secondPerson) {
            StageWalk(m_secondPerson, m_secondHome, m_secondHomeFacing, false, skip, run);
            m_secondPerson = nullptr;
            m_secondPersonKey = -1;
        }
        return;
    }
    const auto found = std::ranges::find_if(m_pictures, [&](const BriefingPicture& picture) {
        return StringEqualsIgnoreCase(picture.name, name);
    });
    if (found == m_pictures.end()) return;
    // The figures go before the texture, because the picture figure points to it.
    for (CI3DFigure* figure : {found->picture, found->background, found->frame})
        if (figure) RemoveFigure(figure);
    if (found->texture) RemoveTexture(found->texture);
    m_pictures.erase(found);
}

void CConversationScreen::RemovePictures() {
    for (const BriefingPicture& picture : m_pictures) {
        for (CI3DFigure* figure : {picture.picture, picture.background, picture.frame})
            if (figure) RemoveFigure(figure);
        if (picture.texture) RemoveTexture(picture.texture);
    }
    m_pictures.clear();
}

// Takes back what showing and speaking did to a unit: highlight, mouth, helmet, height and
// animation. It leaves m_participants alone, so EndBriefing can call it while looping over that
// list; removing the entry is up to the caller.
void CConversationScreen::ReleaseParticipant(CUnit* unit) {
    BriefHighlight(2, unit);
    BriefSetTalking(unit, false);
    CUnit* server = BriefServerUnit(unit);
    if (!server) return;
    server->SetHelmetVisible(true);
    BriefSetHeight(server, 0.0f);
    if (CUnitServer* half = server->GetServer()) {
        // Ends the chain in which each finished animation starts a listening one.
        half->SetSequenceEndCallback(nullptr);
        half->ResetToIdle();
    }
}

// Starts a talking or listening animation on the server unit and sets the callback that carries on
// when it ends. If the model lacks the chosen number, the unit stays idle.
void CConversationScreen::PlayPersonAnimation(CUnit* unit, bool talking) {
    if (!unit) return;
    int32_t n = talking ? kBriefAnimationTalk : kBriefAnimationListen;
    if (unit->GetModelName() == "unhuma") {
        const size_t index = CIsaacRandom::Global().Next() % 4;
        n = talking ? kBriefHumanTalk[index] : kBriefHumanListen[index];
    }
    CUnit* server = BriefServerUnit(unit);
    CUnitServer* half = server ? server->GetServer() : nullptr;
    if (!half) return;
    half->ResetToIdle();
    half->SetSequenceEndCallback(&CConversationScreen::OnParticipantAnimationEnd);
    if (const SAnimationEntry* entry = server->FindNumberedAnimation(static_cast<uint32_t>(n)))
        half->PlayAnimation(entry->name);
}

// Called with a server unit, so the client unit is found by key before the participants are
// searched. The next animation is a listening one even if the person is still speaking. Nothing
// happens when another screen is on top or the unit has left the briefing.
void CConversationScreen::OnParticipantAnimationEnd(CUnit* unit) {
    auto* screen = dynamic_cast<CConversationScreen*>(GetInterface3D().GetTopScreen());
    CUnit* client = unit && screen ? GetWorldClient().GetUnit(unit->GetKey()) : nullptr;
    if (client && screen->IsParticipant(client)) screen->PlayPersonAnimation(client, false);
}

// Aims at a unit, or between the two places if it is null, and sends the flight through the
// player's server half. The three main persons are taken at their places and not where they stand
// at the moment, so a shot does not depend on how exactly they arrived.
void CConversationScreen::PlaceCamera(CUnit* unit, float angle, float dist, float height) {
    CVector target;
    float u, v;
    if (unit) {
        CVector position = unit->GetPosition();
        CVector facing = unit->GetFacing();
        if (unit == m_leader) {
            position = m_pointB;
            facing = m_facing2;
        } else if (unit == m_firstPerson) {
            position = m_pointA;
            facing = m_facing1;
        } else if (unit == m_secondPerson) {
            position = m_pointM;
            facing = m_facing3;
        }
        // The camera looks at the front edge of the unit at eye height, not at its centre on the
        // ground.
        target = position + facing * unit->GetRadius();
        target.z = position.z + unit->GetStandingEyeHeight();
        const CVector flat = CVector{facing.x, facing.y, 0}.Normalized();
        u = flat.x;
        v = flat.y;
    } else {
        target = (m_pointA + m_pointB) * 0.5f;
        // The line from A to B turned a quarter clockwise, which points away from the second
        // person's place. With A at (0, 0) and B at (4, 0) it is (0, -1), while M lies at (2, 2),
        // so the second person stands behind the pair as the camera sees it.
        const CVector across = CVector{m_pointB.y - m_pointA.y, m_pointA.x - m_pointB.x, 0}.Normalized();
        u = across.x;
        v = across.y;
    }
    const float c = std::cos(angle), s = std::sin(angle);
    // Turns the direction (u, v) clockwise by the angle and steps back along it. For a facing of
    // (1, 0), an angle of -30 degrees and a distance of 4, the eye is at about (3.46, 2) from the
    // target, raised by the height.
    const CVector eye{target.x + dist * (u * c + v * s), target.y + dist * (v * c - u * s),
                      target.z + height};
    if (CPlayerServer* half = BriefServerHalf()) half->SendCameraFlight(eye, target, 1);
}

// Preset numbers start at 1, and numbers outside the table leave the camera as it is.
void CConversationScreen::SelectCameraPreset(int32_t n) {
    if (n < 1 || n > static_cast<int32_t>(std::size(kBriefCameraPresets))) return;
    const SBriefCameraPreset& preset = kBriefCameraPresets[n - 1];
    if (preset.sinkFirst && m_firstPerson) BriefSetHeight(m_firstPerson, kBriefSunkHeight);
    if (preset.sinkLeader && m_leader) BriefSetHeight(m_leader, kBriefSunkHeight);
    // The order must match the unit codes of the presets, since the code is used as the index.
    CUnit* const units[] = {nullptr, m_leader, m_firstPerson, m_secondPerson};
    CUnit* unit = units[preset.unit];
    if (preset.unit != 0 && !unit) return;
    // Shots of both places move back with the distance between them so that both stay in view:
    // with places 3 units apart, preset 1 puts the camera 9 units away.
    const float dist = preset.distByPlaces ? preset.dist * DistanceXY(m_pointA, m_pointB) : preset.dist;
    PlaceCamera(unit, preset.angle, dist, preset.height);
}

// Closes the briefing: it undoes the sound, picture and person changes, sends the persons home,
// completes the briefing on the server and gives the camera back. ResolveUnits also comes here
// when the first person vanishes during the phrases.
void CConversationScreen::EndBriefing() {
    m_voice = BriefStopVoice(m_voice);
    if (CMusicSystem* music = BriefMusic()) music->FadeIn();
    RemovePictures();
    // The participants are released while they are still listed; clearing the list first would
    // leave them with highlight, callback and hidden helmet.
    for (const BriefingParticipant& participant : m_participants) ReleaseParticipant(participant.unit);
    m_participants.clear();
    m_speaker = nullptr;
    m_speakerKey = -1;
    BriefSetHeight(m_leader, 0.0f);
    BriefSetHeight(m_firstPerson, 0.0f);
    if (m_secondPerson) {
        StageWalk(m_secondPerson, m_secondHome, m_secondHomeFacing, false, false, false);
        m_secondPerson = nullptr;
        m_secondPersonKey = -1;
    }
    // The first person walked here just when the leader stayed in place. In the other case it
    // never left its position and has no home to return to.
    if (m_leaderStays && m_firstPerson)
        StageWalk(m_firstPerson, m_firstHome, m_firstHomeFacing, false, false, false);

    for (const auto& [name, value] : QuerySortedVariables("b.")) {
        const std::vector<std::string_view> parts = SplitVariableName(name);
        // The briefing variable has three parts, the last being the topic. The first match is
        // completed for player 0 and the search ends, so the outcome is not given twice.
        if (parts.size() != 3 || !StringEqualsIgnoreCase(parts[2], m_topicName)) continue;
        GetWorldServer().CompleteBriefing(0, name);
        break;
    }

    m_mode = ConversationMode::Free;
    CPlayerServer* half = BriefServerHalf();
    if (half) half->SendObjectHighlight(0, BriefServerUnit(m_leader));
    if (m_autoBriefing) {
        // A briefing that started by itself puts the camera at the leader and ends the free view.
        // One chosen in the conversation flies back to the view stored by BeginBriefing.
        if (half && m_leader) half->SendCameraPosition(m_leader->GetPosition(), 0, 1);
        if (CCamera* camera = GetWorldClient().GetCamera())
            camera->SetFlags(camera->GetFlags() & ~CCamera::kFlagFreeView);
        m_autoBriefing = false;
    } else if (half) {
        half->SendCameraFlight(m_savedEye, m_savedTarget, 0);
    }
}
