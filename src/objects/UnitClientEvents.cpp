/*
 * Turns a unit's animation progress, damage and acknowledgements into sounds, camera shakes,
 * ground prints and particles. ProcessAnimationEvents compares the animation time with the time it
 * stored last and fires what lies between; step marks go on through MakeStep to MakeFootprint.
 * OnHitLocationDamaged picks a sound from weapon class and material, then adds blood.
 * Acknowledgements wait in m_speech: QueueSpeechEntry adds or drops them, and StepSpeech starts
 * and retires the front one. Attack sounds and speech codes 2 and 28 share m_exclusiveSound, so
 * neither starts while the other is heard.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "app/Settings.h"
#include "core/CrtRandom.h"
#include "effects/EffectManager.h"
#include "figures/Animation.h"
#include "figures/Figure.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "objects/MapObject.h"
#include "objects/ObjectFlags.h"
#include "objects/Unit.h"
#include "objects/UnitClient.h"
#include "platform/Clock.h"
#include "units/UnitDatabase.h"

// The sounds, camera shakes, footprints, blood and spoken acknowledgements of a
// unit's presentation copy.

namespace {

constexpr float kNearDistance = 8.0f, kFarDistance = 40.0f;
// A hit's splash starts a little above its body part. Its two area values are one tick's
// time (a splash of one direction) and the blow's strength (the size of its drops).
constexpr float kHitBloodRise = 0.1f;
constexpr float kHitBloodTimeStep = 0.033333335f;
constexpr float kLifeLostSparkTime = 10.0f;
// Ground classes that keep their own step sounds while the unit crawls; on other classes a
// crawling unit uses the common crawl samples.
constexpr int32_t kCrawlClasses[] = {6, 14};
constexpr int32_t kBridgeClass = 2;
constexpr uint8_t kSilentStepsEffect = 16;
// Entries with this code raise the server unit's speaking flag when they start and must lower it
// through EndSpeech when they leave the queue.
constexpr int32_t kSpeakingCode = 43;
constexpr int32_t kHumanWeaponTypeBow = 5, kHumanWeaponTypeCrossbow = 6;

// rand() x n / 32767 mod n, the C runtime draw of 0..n-1.
int32_t Draw(int32_t n) {
    // The final modulo folds the top draw back into range: with n = 6, a draw of 32767 gives 6 and
    // so 0, while 32766 gives 5. An n of 0 or less returns 0 without using up a random number.
    return n > 0 ? CrtRand() * n / 32767 % n : 0;
}

// The format must take a string and then an integer, in that order. A result longer than the
// buffer is cut short, not overrun.
std::string Format(const char* format, const std::string& text, int32_t number) {
    char name[260];
    std::snprintf(name, sizeof name, format, text.c_str(), number);
    return name;
}

std::string FormatNumber(const char* format, int32_t number) {
    char name[260];
    std::snprintf(name, sizeof name, format, number);
    return name;
}

} // namespace

// --- animation events ---

void CUnitClientSpecific::ProcessAnimationEvents() {
    CUnit* unit = Unit();
    CAnimationSystem2* animation = unit ? unit->GetAnimationSystem() : nullptr;
    if (!animation) return;
    const SAnimationEntry* entry = animation->GetCurrentEntry();
    const float t = animation->GetTime();
    // A different entry restarts the window at 0, so its early events are not measured against the
    // time reached in the previous one. The entry is compared by pointer.
    if (entry != m_lastEventEntry) {
        m_lastEventTime = 0;
        m_lastEventEntry = entry;
    }
    // With no time passed the window is empty, and returning here keeps a paused frame from firing
    // its events again.
    if (!entry || t == m_lastEventTime) return;
    const float from = m_lastEventTime;
    // Open at the start and closed at the end, so a frame landing exactly on t fires now and not
    // again on the next call, when t has become the start.
    const auto passes = [&](float frame) { return from < frame && frame <= t; };
    std::string name;
    int priority = 0;
    const uint32_t kind = entry->GetKind();
    switch (kind) {
    case 1:
        name = GetEventSoundName(*entry, from, t, false);
        priority = 1000;
        break;
    case 2: {
        if (Services()->GetLocalPlayerMode() == 3) return;
        if (m_idleSound != -1) Host()->StopSound(m_idleSound);
        const CUnitPrototype* prototype = unit->GetPrototype();
        if (passes(static_cast<float>(entry->moment)) && prototype && prototype->cameraShake > 0)
            Services()->ShakeCamera(unit->GetPosition(), 5.0f, prototype->cameraShake, 0.25f);
        // The miss sound is played directly and leaves m_exclusiveSound alone, so it is heard even
        // while an earlier attack sound runs, and beside the regular attack sound chosen below.
        if (IsHuman() && unit->GetActionFlag()) {
            const std::string miss = GetEventSoundName(*entry, from, t, true);
            if (!miss.empty())
                Host()->PlaySoundAt(miss, 1000, unit->GetPosition(), kNearDistance, kFarDistance);
        }
        name = GetEventSoundName(*entry, from, t, false);
        priority = 1000;
        break;
    }
    case 4:
    case 5:
        for (size_t mark = 0; mark < entry->stepMarks.size(); ++mark) {
            // Marks hold the frame plus one, and a value of 1 ends the list. Marks 9, 21, 1 mean
            // steps at frames 8 and 20; moving from 7.5 to 8.2 fires mark 0. The mark's index goes
            // along because its parity selects the foot. One call makes at most one step.
            const int32_t value = entry->stepMarks[mark];
            if (value == 1) break;
            if (passes(static_cast<float>(value - 1))) {
                MakeStep(static_cast<int32_t>(mark));
                break;
            }
        }
        break;
    case 6:
    case 8:
        name = GetEventSoundName(*entry, from, t, false);
        break;
    case 7:
        // This kind cuts off both the idle sound and the exclusive one, which may be an attack or
        // an acknowledgement, before choosing its own.
        if (m_idleSound != -1) Host()->StopSound(m_idleSound);
        if (m_exclusiveSound != -1) Host()->StopSound(m_exclusiveSound);
        name = GetEventSoundName(*entry, from, t, false);
        priority = 1000;
        break;
    default:
        break;
    }
    if (!name.empty()) {
        const bool attack = kind == 2;
        // An attack sound that finds the exclusive one still running is dropped, not postponed,
        // because the stored time moves past its frame below.
        if (!attack || !Host()->IsSoundActive(m_exclusiveSound)) {
            const int32_t id =
                Host()->PlaySoundAt(name, priority, unit->GetPosition(), kNearDistance, kFarDistance);
            // The ids are kept so that later events can stop these sounds: kinds 2 and 7 end the
            // idle one, kind 7 also the exclusive one.
            if (attack) m_exclusiveSound = id;
            if (kind == 6) m_idleSound = id;
        }
    }
    m_lastEventEntry = entry;
    m_lastEventTime = t;
}

// Chooses the sample in stages: the sound frame must lie in the window, then one of the entry's
// leading nonzero sound numbers is drawn, then the entry's kind decides the folder and whether a
// chance roll applies. Because of the random draws, two calls with the same arguments can differ.
std::string CUnitClientSpecific::GetEventSoundName(const SAnimationEntry& entry, float from, float to,
                                                   bool miss) const {
    const CUnit* unit = Unit();
    const CUnitPrototype* voice = unit ? unit->GetVoicePrototype() : nullptr;
    const auto frame = static_cast<float>(entry.soundFrame);
    // A sound frame of 0 means the entry is silent. The window here includes its start and
    // excludes its end, unlike the one for shakes and steps.
    if (!voice || entry.soundFrame == 0 || frame < from || frame >= to) return {};
    if (miss) return "weapons\\miss.wav";
    // The list ends at the first zero or after four numbers. Sounds 3, 7, 0, 9 give a count of 2,
    // so only 3 or 7 can be drawn.
    int32_t count = 0;
    while (count < 4 && entry.sounds[static_cast<size_t>(count)] != 0) ++count;
    if (count == 0) return {};
    const auto n = static_cast<int32_t>(entry.sounds[static_cast<size_t>(Draw(count))]);
    const CUnitModelRecord* model = GetUnitDatabase().GetUnitModelRecord(voice->modelIndex);
    // The voice prototype's own folder wins; otherwise its model's folder is used, which need not
    // be the model the unit itself shows.
    const std::string folder = !voice->voiceFolder.empty() ? voice->voiceFolder
                               : model                     ? model->voiceFolder
                                                           : std::string();
    switch (entry.GetKind()) {
    case 1:
        switch (entry.GetNumber()) {
        case 19:
            return "heroes\\human\\skills\\tame.wav";
        case 20:
            return "heroes\\human\\skills\\steal.wav";
        case 21:
            return "heroes\\human\\skills\\science.wav";
        case 22:
        case 48:
        case 52:
        case 53:
            return "heroes\\human\\skills\\loot.wav";
        default:
            return {};
        }
    case 2: {
        const int32_t id = CurrentWeaponId();
        const int32_t type = id != -1 ? GetWeaponTypeById(static_cast<uint32_t>(id)) : -1;
        // Bow and crossbow shots of a human skip the chance roll and the voice folder, so they
        // sound whenever their frame is reached.
        if (IsHuman() && (type == kHumanWeaponTypeBow || type == kHumanWeaponTypeCrossbow))
            return FormatNumber("weapons\\%d.wav", n);
        const int32_t chance = model ? model->attackSoundChance[0] : 0;
        // The chance is a percentage: 30 lets draws 0 to 29 through, 0 silences the sound and 100
        // always plays it.
        return Draw(100) < chance ? Format("%s\\attack\\%d.wav", folder, n) : std::string();
    }
    case 6: {
        const int32_t chance = model ? model->idleSoundChance[0] : 0;
        return Draw(100) < chance ? Format("%s\\idle\\%d.wav", folder, n) : std::string();
    }
    case 7:
        return Format("%s\\death\\%d.wav", folder, n);
    case 8:
        return Format("%s\\hit\\%d.wav", folder, n);
    default:
        return {};
    }
}

std::string CUnitClientSpecific::GetStepSoundName(int32_t stepClass) const {
    const CUnit* unit = Unit();
    const CUnitModelRecord* model = GetModelRecord();
    if (!unit || !model) return {};
    const CVector& at = unit->GetPosition();
    auto* services = const_cast<CUnitClientSpecific*>(this)->Services();
    // The bridge test must come before the class is used, since the class passed in describes the
    // terrain below. The absolute value makes a surface lying under the terrain height count as
    // well.
    if (std::fabs(services->GetBridgeRise(at.x, at.y)) > 0.01f) stepClass = kBridgeClass;
    const bool crawlable = std::ranges::find(kCrawlClasses, stepClass) == std::end(kCrawlClasses);
    // Gait 0 is crawling. This comes before the range check, so a crawling unit is heard even when
    // the class is -1 for missing terrain, whereas a walking one then stays silent.
    if (unit->GetGait() == 0 && crawlable) return FormatNumber("steps\\human\\crawl\\%d.wav", Draw(6) + 1);
    if (stepClass < 0 || static_cast<size_t>(stepClass) >= model->soundNames.size() ||
        static_cast<size_t>(stepClass) >= model->soundCounts.size())
        return {};
    const int32_t count = model->soundCounts[static_cast<size_t>(stepClass)];
    if (count <= 0) return {};
    return Format("%s\\%d.wav", model->soundNames[static_cast<size_t>(stepClass)], Draw(count) + 1);
}

// The caller must have checked that the unit exists. The silencing effect removes only the sound;
// the shake and the print still follow. A crawling unit gets neither of those.
void CUnitClientSpecific::MakeStep(int32_t stepIndex) {
    CUnit* unit = Unit();
    if (!unit->HasTimedEffect(kSilentStepsEffect)) {
        const CVector& at = unit->GetPosition();
        const std::string name = GetStepSoundName(Services()->GetStepClass(at.x, at.y));
        if (!name.empty()) Host()->PlaySoundAt(name, 0, at, kNearDistance, kFarDistance);
    }
    if (unit->GetGait() == 0) return;
    const CUnitPrototype* prototype = unit->GetPrototype();
    if (prototype && prototype->cameraShake > 0)
        Services()->ShakeCamera(unit->GetPosition(), 5.0f, prototype->cameraShake, 0.25f);
    MakeFootprint(stepIndex);
}

void CUnitClientSpecific::MakeFootprint(int32_t stepIndex) {
    CUnit* unit = Unit();
    const CUnitModelRecord* model = GetModelRecord();
    const CUnitPrototype* prototype = unit->GetPrototype();
    if (!model || !prototype || model->footprintKind < 0 || model->footPart < 1 || model->footPart > 8)
        return;
    // Even marks are the left foot and odd ones the right, unless the model's startFoot swaps
    // them. With footPart 2, mark 0 looks for the part "ll2", or "rl2" when swapped.
    int32_t foot = stepIndex % 2; // 0 left, 1 right
    if (model->startFoot) foot ^= 1;
    const std::string prefix = FormatNumber(foot == 0 ? "ll%d" : "rl%d", model->footPart);
    const CFigure* part = unit->FindPartByPrefix(prefix);
    if (!part) return;
    const CVector axis = unit->m_worldOrientation.GetAxisY();
    const CVector size = part->GetBoxMaximum() - part->GetBoxMinimum();
    CVector at = unit->GetPartWorldPosition(*part);
    at.x -= 0.5f * size.x * axis.x;
    at.y -= 0.5f * size.y * axis.y;
    // The floor keeps the division valid when the axis points straight up or down, and the clamp
    // keeps rounding from pushing acos out of its domain.
    const float root = std::max(0.0001f, std::sqrt(axis.x * axis.x + axis.y * axis.y));
    // Turns the horizontal heading into a signed angle: axis (0, 1) gives pi, (1, 0) gives pi/2,
    // (-1, 0) gives -pi/2 and (0, -1) gives 0.
    float angle = std::numbers::pi_v<float> - std::acos(std::clamp(axis.y / root, -1.0f, 1.0f));
    if (axis.x < 0) angle = -angle;
    float strength = prototype->conspicuousness[0];
    if (unit->GetGait() == 1) strength *= 0.75f;
    const bool shown =
        !GetSettings().drawVisibleOnly || (unit->GetFlags() & ObjectFlag::kVisibleToPlayer) != 0;
    // The foot is packed above the low 16 bits of the kind: kind 3 is sent as 3 for the left foot
    // and 65539 for the right. The previous print's id goes along to link the trail.
    const int32_t id = Services()->AddFootprint(
        at, size.x, size.y, angle, model->footprintKind + (foot << 16), strength, shown, m_previousFootprint);
    // Lets the trail survive a few steps that leave no print. With a countdown of 4, five failed
    // attempts still pass the old id and the sixth passes -1. A successful print restarts the
    // countdown at 4 to 7.
    if (m_footprintCountdown > 0)
        --m_footprintCountdown;
    else
        m_previousFootprint = -1;
    if (id >= 0) {
        m_previousFootprint = id;
        m_footprintCountdown = 4 + Draw(4);
    }
}

// --- spoken acknowledgements ---

bool CUnitClientSpecific::SpeechReplaces(int32_t newCode, int32_t queuedCode) {
    switch (newCode) {
    case 13:
        return queuedCode == 9;
    case 14:
        return queuedCode == 1;
    case 15:
    case 16:
    case 19:
        return queuedCode == 3;
    case 17:
        return queuedCode == 5 || queuedCode == 6;
    default:
        return false;
    }
}

// Urgent codes may line up behind other entries; the rest are accepted only when the queue is
// empty.
bool CUnitClientSpecific::IsUrgentSpeech(int32_t code) {
    return (code >= 29 && code <= 31) || (code >= 35 && code <= 38) || code == 42;
}

// An entry without a sound does not count as finished here, because it may still be waiting for
// its turn; StepSpeech removes those that started but got no sound.
bool CUnitClientSpecific::IsSpeechFinished(const CSpeechEntry& entry) {
    return entry.soundId != -1 && !Host()->IsSoundActive(entry.soundId);
}

void CUnitClientSpecific::EndSpeech(const CSpeechEntry& entry) {
    if (entry.speaking && m_owner) Services()->SetServerUnitSpeaking(m_owner->GetKey(), false);
}

void CUnitClientSpecific::QueueSpeech(const void* record, int32_t code) {
    QueueSpeechEntry(record, code);
}

int32_t CUnitClientSpecific::QueueSpeechEntry(const void* record, int32_t code) {
    if (!record) return 0;
    // Both removals must come before the emptiness test below, so that an obsolete or finished
    // entry does not block the new one.
    std::erase_if(m_speech, [code](const CSpeechEntry& entry) { return SpeechReplaces(code, entry.code); });
    std::erase_if(m_speech, [this](const CSpeechEntry& entry) {
        if (!IsSpeechFinished(entry)) return false;
        EndSpeech(entry);
        return true;
    });
    if (!IsUrgentSpeech(code) && !m_speech.empty()) return code;
    CSpeechEntry entry;
    entry.record = record;
    entry.code = code;
    entry.speaking = code == kSpeakingCode;
    // The first entry starts at once, before it is copied into the list, so the stored copy
    // already holds its sound id and a countdown of -1. Later ones keep the default countdown of
    // 3.
    if (m_speech.empty()) {
        entry.countdown = 0;
        StartSpeech(entry);
    }
    m_speech.push_back(entry);
    return 0;
}

void CUnitClientSpecific::StartSpeech(CSpeechEntry& entry) {
    if (entry.speaking && m_owner) Services()->SetServerUnitSpeaking(m_owner->GetKey(), true);
    // Marked as started even if nothing gets played. The sound id then stays -1, and the next
    // StepSpeech on this entry lowers the speaking flag and removes it.
    entry.countdown = -1;
    if (entry.code == 2 || entry.code == 28) {
        if (Host()->IsSoundActive(m_exclusiveSound)) return;
        if (PlaySpeech(entry)) m_exclusiveSound = entry.soundId;
        return;
    }
    PlaySpeech(entry);
}

bool CUnitClientSpecific::PlaySpeech(CSpeechEntry& entry) {
    const uint32_t now = platform::GetClock().Milliseconds();
    // The same record is refused within five seconds of its last start. Unsigned subtraction keeps
    // this right when the millisecond counter wraps: from 4294967000 to 704 counts as 1000.
    if (entry.record == m_lastSpeechRecord && now - m_lastSpeechTime < kSpeechRepeatMs) return false;
    const std::string sample = Services()->GetSpeechSample(entry.record);
    if (sample.empty()) return false;
    entry.soundId = Host()->PlaySound(sample, 1, 100);
    m_lastSpeechRecord = entry.record;
    m_lastSpeechTime = now;
    return entry.soundId != -1;
}

void CUnitClientSpecific::StepSpeech() {
    if (m_speech.empty()) return;
    CSpeechEntry& first = m_speech.front();
    // Only the front entry counts down, so a queued one begins its wait after its predecessor is
    // gone. From 3 it goes to 2, 1 and 0, and starts on the third call.
    if (first.countdown >= 0) {
        if (--first.countdown <= 0) StartSpeech(first);
        return;
    }
    if (first.soundId == -1 || !Host()->IsSoundActive(first.soundId)) {
        EndSpeech(first);
        m_speech.pop_front();
    }
}

void CUnitClientSpecific::StopSpeech() {
    // Flags are lowered as well as sounds stopped, since clearing the list alone would leave the
    // server's unit marked as speaking.
    for (const CSpeechEntry& entry : m_speech) {
        if (entry.soundId != -1) Host()->StopSound(entry.soundId);
        EndSpeech(entry);
    }
    m_speech.clear();
}

// --- hits ---

std::string CUnitClientSpecific::GetHitMaterial(int32_t location) const {
    const CUnitModelRecord* model = GetModelRecord();
    std::string material = model ? model->bodyMaterial : std::string();
    if (!IsHuman()) return material;
    // Armour types covering each hit location, tried from left to right; -1 ends a row. The
    // locations run in the order of kParts in AddHitBlood.
    static constexpr int32_t kCover[6][3] = {{0, -1, -1}, {1, 3, -1}, {1, 3, 6},
                                             {1, 3, 6},   {2, 4, 5},  {2, 4, 5}};
    if (location >= 0 && location < 6) {
        for (int32_t type : kCover[location]) {
            if (type < 0) break;
            const int32_t id = m_armourIds[static_cast<size_t>(type)];
            if (id == -1) continue;
            // The low 16 bits of an item id select its material. An id of 0x20005 asks for
            // material 5, and an id without a known material falls through to the next covering
            // type.
            if (const CItemMaterial* found =
                    GetItemDatabase().GetMaterial(static_cast<uint32_t>(id) & 0xFFFF)) {
                material = found->name;
                break;
            }
        }
    }
    // A human's material is reduced to the three names stone, Metal and leather; bare skin and
    // unknown materials end up as leather. Other units returned their model's material unchanged
    // above.
    if (material == "Crystal" || material == "Bone" || material == "Stone") return "stone";
    if (material == "Metal") return material;
    return "leather";
}

int32_t CUnitClientSpecific::GetHitWeaponClass() const {
    const CUnit* unit = Unit();
    const int32_t code = unit ? unit->GetPackedStats().GetUInt16(CPackedUnitStats::kLastHit) : 7;
    // Codes below 16 are the weapon class itself; higher ones name a prototype, so 20 means
    // prototype 4 and its hit class. The fallback 7 has no entry in HitSoundName and is therefore
    // silent.
    if (code < 16) return code;
    const CUnitPrototype* prototype = GetUnitDatabase().GetPrototype(code - 16);
    return prototype ? prototype->hitSoundClass[0] : 7;
}

std::string CUnitClientSpecific::HitSoundName(int32_t weaponClass, std::string_view material) {
    const char* format = nullptr;
    switch (weaponClass) {
    case 0:
    case 1:
    case 13:
        format = "weapons\\slash\\%s\\1.wav";
        break;
    case 2:
    case 3:
    case 5:
    case 6:
    case 10:
        format = "weapons\\pierce\\%s\\1.wav";
        break;
    case 4:
    case 11:
        format = "weapons\\crash\\%s\\1.wav";
        break;
    case 9:
        format = "weapons\\hands1\\%s\\1.wav";
        break;
    case 12:
        format = "weapons\\hands4\\%s\\1.wav";
        break;
    case 14:
        format = "weapons\\hands6\\%s\\1.wav";
        break;
    case 15:
        format = "weapons\\hands7\\%s\\1.wav";
        break;
    default:
        return {};
    }
    char name[260];
    std::snprintf(name, sizeof name, format, std::string(material).c_str());
    return name;
}

void CUnitClientSpecific::OnHitLocationDamaged(int32_t location, float loss, uint32_t flags) {
    CUnit* unit = Unit();
    // Flag 8 or a negligible loss suppresses both the sound and the blood.
    if (!unit || (flags & 8) || loss <= 0.0001f) return;
    const std::string name = HitSoundName(GetHitWeaponClass(), GetHitMaterial(location));
    if (!name.empty()) Host()->PlaySoundAt(name, 1000, unit->GetPosition(), kNearDistance, kFarDistance);
    AddHitBlood(location, loss);
}

void CUnitClientSpecific::AddHitBlood(int32_t location, float loss) {
    static constexpr const char* kParts[] = {"hd", "bd", "lh2", "rh2", "ll2", "rl2"};
    // The body point the splash rides on: head, body, arms and legs.
    static constexpr int32_t kAttachCodes[] = {1, 7, 3, 4, 5, 6};
    CUnit* unit = Unit();
    const CUnitModelRecord* model = GetModelRecord();
    if (location < 0 || location >= 6 || !model) return;
    const CFigure* part = unit->FindPartByPrefix(kParts[location]);
    const int32_t blood = model->bloodKind;
    if (!part || !(unit->GetFlags() & ObjectFlag::kLoaded) || blood < 1 || blood > 8) return;
    static constexpr int32_t kBloodParticles[] = {8207, 8241, 8242, 8243};
    // Kinds 5 to 8 reuse the four splashes of kinds 1 to 4, so kind 6 gets 8241 as kind 2 does,
    // but they leave no print on the ground, which is why the method returns further down.
    if (CParticle* particle = Host()->CreateParticle(kBloodParticles[(blood - 1) % 4])) {
        particle->m_localPosition = {0, 0, kHitBloodRise};
        // Dividing by the base size makes the result independent of the effect: radius 0.2 and
        // base size 0.5 give a scale of 1.
        particle->SetScale(2.5f * part->GetRadius() / particle->GetBaseSize());
        // A graze throws small drops, a heavy blow large ones.
        particle->SetArea(kHitBloodTimeStep, std::clamp(loss, 0.1f, 1.0f), 0, 0);
        particle->SetBodyPointSelector(kAttachCodes[location]);
        particle->SetCarrier(unit);
        particle->Release();
    }
    if (blood > 4) return;
    const CBoundingRecord& bounds = unit->GetBounds();
    const CVector at = JitterBloodPoint(unit->GetPartWorldPosition(*part),
                                        std::min({bounds.boxMaximum.x, bounds.boxMaximum.y, 1.0f}));
    const CVector extent = part->GetBoxMaximum() - part->GetBoxMinimum();
    const float size = 0.3f * 0.5f * (extent.x + extent.y);
    // The blood kind less one sits above the low 16 bits and the picture variant below: kind 3
    // with a draw of 1 gives 131073. Hits use variants 0 and 1, AddBloodPrint 2 and 3.
    Services()->AddBloodPrint(at, size, 3 * size, Draw(2) + ((blood - 1) << 16), 1);
}

CVector CUnitClientSpecific::JitterBloodPoint(CVector at, float s) {
    // The range is counted in steps of 0.02. For s = 0.5 it is 50, the draw is 0 to 49, and the
    // offset runs from -0.5 to 0.48.
    const auto r = static_cast<int32_t>(std::lrint(100.0f * s));
    // A range that rounds to 0 gives no jitter.
    if (r <= 0) return at;
    at.x += static_cast<float>(Draw(r)) * 0.02f - s;
    at.y += static_cast<float>(Draw(r)) * 0.02f - s;
    return at;
}

void CUnitClientSpecific::AddBloodPrint() {
    CUnit* unit = Unit();
    if (!unit) return;
    // Done before the blood test, so the unit's light goes out even when its model leaves no
    // blood.
    if (auto* mapPart = dynamic_cast<CMapObjectClientSpecific*>(unit->GetMapPart())) mapPart->DisableLight();
    const CUnitModelRecord* model = GetModelRecord();
    const int32_t blood = model ? model->bloodKind : 0;
    if (blood < 1 || blood > 4) return;
    CVector at = unit->GetPosition();
    float size = 0;
    if (const CFigure* body = unit->FindPartByPrefix("bd")) {
        at = unit->GetPartWorldPosition(*body);
        const CVector extent = body->GetBoxMaximum() - body->GetBoxMinimum();
        size = 0.5f * (extent.x + extent.y);
    } else {
        const CBoundingRecord& bounds = unit->GetBounds();
        size = 0.75f * std::min(bounds.boxMaximum.x, bounds.boxMaximum.y);
    }
    Services()->AddBloodPrint(at, size, 3 * size, 2 + Draw(2) + ((blood - 1) << 16), 0);
}

void CUnitClientSpecific::OnLifeLost(float /*loss*/) {
    CUnit* unit = Unit();
    if (!unit) return;
    if (CParticle* particle = Host()->CreateParticle(8259)) {
        particle->SetCarrier(unit);
        particle->SetScale(unit->GetBounds().radius / particle->GetBaseSize());
        // The sparks run for ten ticks, spread over the body.
        particle->m_areaHalfDepth = kLifeLostSparkTime;
        particle->SetBodyPointSelector(7);
        particle->Release();
    }
    // The tint is switched on only when no countdown runs, so this test must precede the line that
    // raises it. A further loss during the tint just extends it to at least 4.
    if (m_hitTintCountdown == 0) SetHitTint(true);
    m_hitTintCountdown = std::max(m_hitTintCountdown, 4);
}
