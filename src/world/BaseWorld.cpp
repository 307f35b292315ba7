/*
 * Builds and tears down the managers shared by the worlds, and keeps the clock, the wind and the
 * object lookup beside them. Create resets the counters and fills the manager slots; each manager
 * made is also listed in m_ownedManagers, and DeleteManager takes it off that list before freeing
 * it. The clock stores no hour: GetHour works it out from the tick counter, the hours per tick and
 * an offset, so the setters change only the rate and the offset.
 */
#include "world/BaseWorld.h"

#include <cmath>

#include "app/PathSet.h"
#include "app/Settings.h"
#include "core/IsaacRandom.h"
#include "core/Stream.h"
#include "effects/EffectManager.h"
#include "figures/FigureManager.h"
#include "items/ItemManager.h"
#include "items/SpellManager.h"
#include "net/Player.h"
#include "objects/MapObject.h"

namespace {

// Attaches an object that is set up by its own Create rather than by a world.
template <class T> void CreateOwned(std::unique_ptr<T>& slot, std::vector<CBaseObject*>& order) {
    slot = std::make_unique<T>();
    slot->AddRef();
    slot->Create();
    order.push_back(slot.get());
}

} // namespace

CBaseWorld::CBaseWorld() = default;

CBaseWorld::~CBaseWorld() {
    // The derived part is already gone here, so the call names this class's own teardown. After an
    // earlier Destroy the manager slots are empty and DeleteManager skips them.
    CBaseWorld::Destroy();
}

int CBaseWorld::Create() {
    m_paused = false;
    const CSettings& settings = GetSettings();
    CPathSet& paths = GetPathSet();
    paths.workPath = settings.workPath;
    paths.resourcesPath = settings.resourcesPath;
    paths.cdRomPath = settings.cdromPath;

    m_tickCounter = 0;
    m_windDirection = {1, 0, 0};
    m_serverTickCount = 0;
    m_windForce = 0;

    AttachManager(m_playerManager);
    AttachManager(m_mapObjectManager);
    AttachManager(m_figureManager);
    AttachManager(m_effectManager);
    CreateOwned(m_spellConstructor, m_ownedManagers);
    AttachManager(m_spellManager);
    CreateOwned(m_itemConstructor, m_ownedManagers);
    AttachManager(m_itemManager);

    m_localHost.Take(new CLocalNetHost);
    CIsaacRandom::Global().Seed();
    m_valueFader.RemoveAll();
    return 1;
}

void CBaseWorld::Destroy() {
    if (m_spellManager) {
        CInstantIterator it;
        // Runs before the first manager is deleted, so the spells let go of their links while all
        // managers still stand.
        for (CBaseObject* spell = it.First(m_spellManager.get()); spell; spell = it.Next())
            spell->ReleaseLinks();
    }
    // Goes before the specific manager, which InstallSpecificManager handed to it.
    DeleteManager(m_playerManager);
    m_localHost.Release();
    ReleaseLinkHost();
    DeleteManager(m_mapObjectManager);
    // The loader may belong to the figure manager: let go of it first.
    ResetModelLoader();
    DeleteManager(m_figureManager);
    DeleteManager(m_specificManager);
    DeleteManager(m_itemConstructor);
    DeleteManager(m_itemManager);
    DeleteManager(m_spellConstructor);
    DeleteManager(m_spellManager);
    DeleteManager(m_effectManager);
}

// Takes ownership of a manager made by the caller, which must not be null, and repeats the steps
// of AttachManager so that DeleteManager can undo them. Call it after Create, which makes a new
// player manager that knows no half manager.
void CBaseWorld::InstallSpecificManager(std::unique_ptr<CBaseManager> manager) {
    DeleteManager(m_specificManager);
    m_specificManager = std::move(manager);
    m_specificManager->AddRef();
    m_specificManager->CreateForWorld(this);
    m_ownedManagers.push_back(m_specificManager.get());
    // Players get their protocol halves from the specific-part manager.
    if (m_playerManager) m_playerManager->SetHalfManager(m_specificManager.get());
}

void CBaseWorld::SetModelLoader(CBaseObject* loader) {
    if (loader == m_modelLoader) return;
    // The new reference is taken before the old loader goes, in case the old one held the last
    // reference to the new one.
    if (loader) loader->AddRef();
    ResetModelLoader();
    m_modelLoader = loader;
}

void CBaseWorld::ResetModelLoader() {
    CBaseObject* loader = std::exchange(m_modelLoader, nullptr);
    if (!loader) return;
    // A loader without a manager is deleted by its last holder; a managed one goes back
    // to its manager's pool on its last release.
    CBaseManager* owner = loader->GetManager();
    // The owner was read beforehand, because after the last release the loader may no longer be
    // asked.
    if (!loader->Release() && !owner) delete loader;
}

CBaseObject* CBaseWorld::GetObject(int32_t key) {
    return m_mapObjectManager ? m_mapObjectManager->FindInstant(key) : nullptr;
}

CUnit* CBaseWorld::GetUnit(int32_t key) {
    CBaseObject* object = GetObject(key);
    // static_cast checks nothing, so the class id must match first; a key of another kind of
    // object gives null.
    return object && object->GetClassId() == kUnitClassId ? static_cast<CUnit*>(object) : nullptr;
}

double CBaseWorld::GetHour() const {
    // Long double keeps large tick counts exact where a float would round them. For example, 450
    // ticks at 1/15 hour make 30, and an offset of -2 gives 28, which wraps to 4.
    const long double hours =
        static_cast<long double>(m_tickCounter) * m_hoursPerTick + static_cast<long double>(m_hourOffset);
    return static_cast<double>(std::fmod(hours, 24.0L));
}

void CBaseWorld::SetTimeOfDay(float hour) {
    // Only the part within the day is subtracted, which keeps the offset small: with 30 hours
    // elapsed, setting hour 4 stores 4 - 6 = -2.
    const long double elapsed = std::fmod(static_cast<long double>(m_tickCounter) * m_hoursPerTick, 24.0L);
    m_hourOffset = static_cast<float>(hour - elapsed);
}

void CBaseWorld::SetDayLength(float value) {
    // Read before the rate changes, because the rate applies to all past ticks; setting the same
    // hour again at the end keeps the clock from jumping.
    const double hour = GetHour();
    float rate = 0;
    if (value > 0) {
        rate = 1.0f / value;
    } else if (value < 0) {
        // A default time scale of 0 or below would divide by zero: the clock stands.
        const int32_t scale = GetSettings().defaultTimeScale;
        rate = scale > 0 ? 1.0f / static_cast<float>(scale) : 0.0f;
    }
    // A day length too small for its inverse to be finite stands the clock too.
    if (!std::isfinite(rate)) rate = 0;
    // The factor is 1/15 hour: day length 1 gives a day of 360 ticks, 2 gives 720. GetClock
    // inverts this with its factor 15.
    m_hoursPerTick = static_cast<float>(rate * 0.06666666666666667);
    SetTimeOfDay(static_cast<float>(hour));
}

void CBaseWorld::GetClock(float& hour, float& dayLength) const {
    hour = static_cast<float>(GetHour());
    // A standing clock reports day length 0, the value that stops it again.
    dayLength = m_hoursPerTick != 0 ? 1.0f / (m_hoursPerTick * 15.0f) : 0.0f;
}

int CBaseWorld::IsNight() const {
    const double hour = GetHour();
    return hour >= 22 || hour < 6 ? 1 : 0;
}

// Steps from 1 to 0 at hour 8, then climbs by a quarter per hour after 20: 0.5 at 22 and close to
// 1 at midnight, where it meets the morning value. At hour 7 it is still 1 although IsNight
// already answers 0.
float CBaseWorld::GetNightFactor() const {
    const double hour = GetHour();
    if (hour < 8) return 1.0f;
    if (hour <= 20) return 0.0f;
    return static_cast<float>((hour - 20) * 0.25);
}

void CBaseWorld::SetWind(const CVector& direction, float force) {
    m_windDirection = direction;
    m_windForce = force;
}

std::string CBaseWorld::GetMapsFolder() const {
    // Nothing is put between the two, so workPath must end in its own separator.
    return GetPathSet().workPath + "maps\\";
}

void CBaseWorld::ReleaseLinkHost() {
    m_linkHost.Release();
}

void CBaseWorld::CreateLinkHost() {
    m_linkHost.Take(new CLinkNetHost);
}

void WriteObjectList(const std::vector<CBaseObject*>& objects, CStream& stream) {
    for (CBaseObject* object : objects) {
        stream.WriteUInt8(1);
        stream.WriteInt32(object->GetKey());
        stream.WriteInt32(object->GetCreationKey());
        stream.WriteInt32(object->GetSavedWord());
        // No length is written here, so a reader must consume exactly what Save wrote to find the
        // next marker byte. An empty list is just the final 0.
        object->Save(stream);
    }
    stream.WriteUInt8(0);
}
