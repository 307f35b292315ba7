/*
 * Holds the figures that make up a 3D object, loads them for a model name and morph, and derives
 * the object's bounds from them. SetModel is the main path: it chooses the shared model instance,
 * LoadFigures and LoadFigure build the parts, HoldFigure takes a reference and attaches each one
 * to the animation system, and ComputeBounds measures the result. RefreshModel completes a delayed
 * load by moving figures from the pending list to the loaded one, with the kLoaded flag telling
 * whether that is still due. The animation system, the specific part and the model instance are
 * optional and tested before use; drawing and hit tests go to the specific part.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <strings.h>

#include "core/Fatal.h"
#include "core/ReportOnce.h"
#include "effects/Particle.h"
#include "figures/Animation.h"
#include "figures/Figure.h"
#include "figures/FigureManager.h"
#include "figures/ModelLoader.h"
#include "objects/MapObject.h"

#include "objects/AnimationDatabase.h"
#include "platform/DebugOutput.h"
#include "world/BaseWorld.h"

namespace {

// The size test comes first because a string_view need not end in a null character, and it keeps
// strncasmp's read within the name.
bool StartsWithNoCase(std::string_view name, std::string_view prefix) {
    return name.size() >= prefix.size() && strncasecmp(name.data(), prefix.data(), prefix.size()) == 0;
}

// Works on each axis separately, so the result encloses both boxes even when neither contains the
// other.
void Widen(CVector& minimum, CVector& maximum, const CVector& low, const CVector& high) {
    minimum = {std::min(minimum.x, low.x), std::min(minimum.y, low.y), std::min(minimum.z, low.z)};
    maximum = {std::max(maximum.x, high.x), std::max(maximum.y, high.y), std::max(maximum.z, high.z)};
}

// The figure's box takes centre, radius and corners of its part's record in the model
// instance; the flags the object gave the box and its node offset stay.
void TakeInstanceBox(CFigure& figure, const CBoundingRecord& box) {
    // The flags are merged while the geometry is replaced. Replacing the flags as well would lose
    // the part bits set by LoadFigure when SetMorph comes here for a figure already in use.
    CBoundingRecord& bounds = figure.GetBounds();
    bounds.flags |= box.flags;
    bounds.centre = box.centre;
    bounds.radius = box.radius;
    bounds.boxMinimum = box.boxMinimum;
    bounds.boxMaximum = box.boxMaximum;
}

// The record of a part in the model instance, which first gathers a part it lacks (a
// unit's armour asked for after the model was set); null when it cannot have the part.
const CModelPartRecord* GatheredPart(CModelInstance& instance, const std::string& part) {
    // LoadPart runs only when HasPart fails, so a part already present is not loaded again.
    return instance.HasPart(part) || instance.LoadPart(part) ? instance.FindPartRecord(part) : nullptr;
}

// The starting box is inside out, with its minimum above its maximum. The first Widen replaces
// both corners, and a minimum still above the maximum afterwards means that no box was added.
const CVector kStartMinimum{FLT_MAX, FLT_MAX, FLT_MAX};
const CVector kStartMaximum{-FLT_MAX, -FLT_MAX, -FLT_MAX};

} // namespace

// Only the start of the name counts and case does not, so "Crown2" gives kCrown. A name with none
// of the prefixes adds no flag.
uint32_t PartBoxFlagsForName(std::string_view name) {
    if (StartsWithNoCase(name, "BASE")) return PartBoxFlag::kBase;
    if (StartsWithNoCase(name, "CROWN")) return PartBoxFlag::kCrown;
    if (StartsWithNoCase(name, "EMPTY")) return PartBoxFlag::kEmpty;
    return 0;
}

// Destroy empties every list and link it handles, so running it again here after an earlier call
// does no harm. The qualified name shows that a derived override is not reached from this
// destructor.
CObject3D::~CObject3D() {
    CObject3D::Destroy();
}

// Resets plain state and the model instance only. The figures, the carried effects, the animation
// system and the specific part are let go in Destroy, which has to run before an instance is used
// again.
int CObject3D::Create() {
    // An instance taken back from the pool starts where a new one does: its first full pack is
    // the creation state every client builds for itself, so nothing of its last life may show.
    SetPosition({0, 0, 0});
    SetOrientation(CQuaternion{});
    SetFlags(0);
    m_unreadWord = 0;
    m_animationDatabase = nullptr;
    m_morph[0] = m_morph[1] = m_morph[2] = 0;
    m_modelInstance.Release();
    m_rootOffset = {0, 0, 0};
    m_bounds = CBoundingRecord{};
    m_boxCentre = m_boxHalfExtents = {0, 0, 0};
    m_partBoxes.clear();
    return 1;
}

void CObject3D::Destroy() {
    while (!m_carriedEffects.empty()) DetachEffect(m_carriedEffects.front().Get());
    // The player may live on through other references, so it must forget the figures and this
    // owner before the link is dropped.
    if (CAnimationSystem2* player = m_animationSystem.Get()) {
        player->DetachAllFigures();
        player->SetOwner(nullptr);
        m_animationSystem.Assign(nullptr);
    }
    for (CFigure* figure : m_figures) {
        // After CopyFigures the same figure can sit in the lists of two objects, and only the one
        // recorded as its owner may clear that field. The reference is released in either case,
        // since each list entry holds its own.
        if (figure->GetOwner() == this) figure->SetOwner(nullptr);
        figure->Release();
    }
    m_figures.clear();
    for (CFigure* figure : m_pendingFigures) figure->Release();
    m_pendingFigures.clear();
    // The part's pointer back to this object is cleared first, as the part may outlive it through
    // another reference.
    if (CObject3DSpecific* part = m_specificPart.Get()) {
        part->SetOwner(nullptr);
        m_specificPart.Assign(nullptr);
    }
    m_modelInstance.Release();
    m_partBoxes.clear();
    m_partNames.clear();
    m_unreadWord = 0;
    m_animationDatabase = nullptr;
    SetFlags(0);
}

// DetachEffect erases the entry it is given, so each turn shortens the list and the loop ends.
void CObject3D::ReleaseLinks() {
    while (!m_carriedEffects.empty()) DetachEffect(m_carriedEffects.front().Get());
}

void CObject3D::ComposeWorldRotation(const CQuaternion& parentOrientation) {
    // Quaternion products depend on the order of their factors, so the local orientation has to
    // stay first and the parent's second.
    m_worldOrientation = CQuaternion::Product(m_localOrientation, parentOrientation);
}

// Null or an object of another kind is ignored and the present part stays. The old part loses its
// owner before the new one gets it, which also leaves the owner right when the same part is set
// again.
void CObject3D::SetSpecificPart(CBaseObject* part) {
    if (!part || part->GetCreationKey() != CObject3DSpecific::kCreationKey) return;
    auto* specific = dynamic_cast<CObject3DSpecific*>(part);
    if (!specific) return;
    if (CObject3DSpecific* old = m_specificPart.Get()) old->SetOwner(nullptr);
    m_specificPart.Assign(specific);
    specific->SetOwner(this);
}

// Without a specific part the scale stays at 1 on all axes.
void CObject3D::GetFigurePlacement(CQuaternion& orientation, CVector& position, CVector& scale) const {
    orientation = m_worldOrientation;
    position = GetPosition();
    scale = {1, 1, 1};
    if (const CObject3DSpecific* part = m_specificPart.Get()) part->GetScale(scale.x, scale.y, scale.z);
}

// Null is allowed and removes the player. HoldFigure attaches figures to the player that is set at
// that moment, so a player should be in place before SetModel loads them.
void CObject3D::SetAnimationSystem(CAnimationSystem2* player) {
    if (CAnimationSystem2* old = m_animationSystem.Get()) old->SetOwner(nullptr);
    m_animationSystem.Assign(player);
    if (player) player->SetOwner(this);
}

void CObject3D::CopyFigures(const CObject3D& other) {
    if (&other == this) return;
    // Each entry is held, as Destroy lets go of each.
    for (CFigure* figure : other.m_figures) figure->AddRef();
    for (CFigure* figure : m_figures) figure->Release();
    m_figures = other.m_figures;
    CopyTransform(other);
}

int CObject3D::Draw(CVisualizator* renderer) {
    CObject3DSpecific* part = m_specificPart.Get();
    return part ? part->Draw(renderer, nullptr) : 1;
}

int CObject3D::DrawWithRect(CVisualizator* renderer) {
    // Cleared before drawing, so that an object without a specific part does not keep the
    // rectangle of an earlier draw.
    m_screenRect = {};
    CObject3DSpecific* part = m_specificPart.Get();
    return part ? part->Draw(renderer, &m_screenRect) : 1;
}

int CObject3D::DrawShadow(CVisualizator* renderer) {
    CObject3DSpecific* part = m_specificPart.Get();
    return part ? part->DrawShadow(renderer) : 1;
}

// The world's manager comes first; the one that manages the animation system is the fallback when
// the object has no manager or its world has no figure manager.
CFigureManager* CObject3D::FindFigureManager() const {
    if (GetManager())
        if (CBaseWorld* world = QueryWorld())
            if (CFigureManager* figures = world->GetFigureManager()) return figures;
    CAnimationSystem2* player = m_animationSystem.Get();
    return player ? dynamic_cast<CFigureManager*>(player->GetManager()) : nullptr;
}

CModelLoaderBase* CObject3D::FindModelLoader() const {
    CBaseWorld* world = GetManager() ? QueryWorld() : nullptr;
    return world ? dynamic_cast<CModelLoaderBase*>(world->GetModelLoader()) : nullptr;
}

// The list of parts is taken by value because an empty one may be filled here with the skeleton's
// node names. The result is 1 even when parts fail to load, since LoadFigures only warns about
// them.
int CObject3D::SetModel(const std::string& name, std::vector<std::string> partNames, int figureFlag) {
    m_modelName = name;
    CAnimationSystem2* player = m_animationSystem.Get();
    if (player) {
        // The morph is handed over before the skeleton is loaded, the same order LoadPartBounds
        // uses.
        player->SetMorph(m_morph[0], m_morph[1], m_morph[2]);
        player->LoadSkeleton(name);
    }
    // Only the client world has a loader: its objects draw through the shared instance of
    // their model and morph. An object without a model name has nothing to share.
    CModelLoaderBase* loader = name.empty() ? nullptr : FindModelLoader();
    // An explicit list, or an object without a player, asks the loader for just the listed parts.
    // With a player and no list the whole model is requested, and the node names decide which
    // figures are built.
    if (loader && (!partNames.empty() || !player)) {
        m_modelInstance.Assign(
            loader->GetModelWithParts(name, partNames, m_morph[0], m_morph[1], m_morph[2], false));
    } else {
        // Without a list the skeleton's nodes name the parts.
        if (player && partNames.empty()) player->CollectNodeNames(partNames);
        if (loader)
            m_modelInstance.Assign(loader->GetModel(name, m_morph[0], m_morph[1], m_morph[2], false));
        else
            m_modelInstance.Release();
    }
    // Has to follow the choice of the instance, because LoadFigure takes materials and boxes from
    // m_modelInstance.
    LoadFigures(name, partNames, figureFlag);
    // For these two class ids the player is put back to no animation and updated before
    // ComputeBounds reads the figures' positions.
    if (player && (GetClassId() == 84 || GetClassId() == 80)) {
        player->SetAnimation(nullptr);
        player->Update();
    }
    ComputeBounds();
    // An instance leaves the first draw nothing to load, so everything but a unit stands
    // still from here as it would after that load.
    if (figureFlag == 0 && m_modelInstance) MarkStatic();
    // When kLoaded is left clear, RefreshModel still does its work later and UpdateWorldBounds
    // returns at once.
    if (figureFlag != 0 || m_modelInstance)
        SetFlags(GetFlags() | ObjectFlag::kLoaded);
    else
        SetFlags(GetFlags() & ~ObjectFlag::kLoaded);
    return 1;
}

// A missing figure manager is fatal, whereas a missing part is not: it is warned about once per
// model and part, and the loop goes on. The return value therefore does not tell whether all parts
// were made.
int CObject3D::LoadFigures(const std::string& name, const std::vector<std::string>& partNames,
                           int figureFlag) {
    CFigureManager* figures = FindFigureManager();
    if (!figures) ReportFatalError("CObject3D::LoadFigures.\n No valid figure manager.\n");
    CModelRecord* model = figures->LoadModel(name);
    m_modelName = name;
    for (const std::string& part : partNames)
        if (!LoadFigure(part, model, figureFlag) && FirstReportOf("object part " + name + "/" + part))
            WarningPrint("CObject3D::LoadFigures.\n Can't create object \"%s\" with bodypart \"%s\".\n",
                         name.c_str(), part.c_str());
    return 1;
}

// Returns a pointer that the figure list keeps alive, or null when the part is refused. Callers
// that want to keep it beyond its stay in the list need a reference of their own.
CFigure* CObject3D::LoadFigure(const std::string& partName, CModelRecord* model, int /*figureFlag*/) {
    CFigureManager* figures = FindFigureManager();
    CFigure* figure = nullptr;
    // A part the model lacks, packed or loose, is refused here rather than stopping the program.
    if (figures && figures->HasFigure(model, m_modelName, partName))
        figure = figures->CreateFigure(m_modelName, partName, (GetFlags() & ObjectFlag::kFigureFlag) != 0);
    if (figure && figures->LoadFigure(figure, model, m_morph[0], m_morph[1], m_morph[2]) != 1) {
        // The new figure has not been given to any list yet, so nobody holds it. Taking a
        // reference and giving it back lets the count fall to zero and the figure be freed.
        figure->AddRef();
        figure->Release();
        figure = nullptr;
    }
    if (!figure) {
        if (FirstReportOf("figure " + m_modelName + "/" + partName))
            WarningPrint("CObject3D::LoadFigure.\n Can't load figure \"%s\" for object \"%s\".\n",
                         partName.c_str(), m_modelName.c_str());
        return nullptr;
    }
    if (CModelInstance* instance = m_modelInstance.Get()) {
        // The figure is drawn through the shared instance; a part it cannot have is refused.
        const CModelPartRecord* record = GatheredPart(*instance, partName);
        // Refused before AddFigure, so neither the figure list nor the player ever sees a part
        // that the instance cannot supply.
        if (!record) {
            figure->AddRef();
            figure->Release();
            return nullptr;
        }
        figure->SetMaterial(record->materialNumber, record->materialKind);
        TakeInstanceBox(*figure, record->bounds);
    }
    CBoundingRecord& box = figure->GetBounds();
    // The name flags are in place before AddFigure, which passes the figure on to the specific
    // part's FigureAdded.
    box.flags |= PartBoxFlagsForName(partName);
    AddFigure(figure);
    // Copied after AddFigure because that call attaches the figure to the player and may give it
    // its position; an earlier copy could miss it.
    box.spare[0] = figure->m_localPosition.x;
    box.spare[1] = figure->m_localPosition.y;
    box.spare[2] = figure->m_localPosition.z;
    box.flags |= PartBoxFlag::kPresent;
    return figure;
}

// Objects of class id 80 are left out altogether: neither they nor their figures get the static
// flag.
void CObject3D::MarkStatic() {
    if (GetClassId() == 80) return;
    for (CFigure* figure : m_figures) figure->SetFlags(figure->GetFlags() | CFigure::kFlagStatic);
    SetFlags(GetFlags() | ObjectFlag::kStatic);
}

// Does its work once: the kLoaded flag set at the end turns later calls into an immediate return,
// until SetModel clears it.
int CObject3D::RefreshModel() {
    if (GetFlags() & ObjectFlag::kLoaded) return 1;
    CFigureManager* figures = FindFigureManager();
    CModelRecord* model = figures ? figures->LoadModel(m_modelName) : nullptr;
    std::vector<CFigure*> pending;
    // The list is swapped out first, so m_pendingFigures is already empty while the figures move
    // to the loaded list and the specific part is notified.
    pending.swap(m_pendingFigures);
    for (CFigure* figure : pending) {
        // A refused figure file is told by the loader; the figure stays unloaded and draws nothing.
        if (figures && (!model || model->HasFigure(figure->GetPartName())))
            (void)figures->LoadFigure(figure, model, m_morph[0], m_morph[1], m_morph[2]);
        // AddFigure takes the loaded list's reference before the pending one is released, so the
        // figure is held throughout the move.
        AddFigure(figure);
        figure->Release(); // the pending list's reference
    }
    MarkStatic();
    // Called once all pending figures are in the loaded list and marked, so the part finds the set
    // complete.
    if (CObject3DSpecific* part = m_specificPart.Get()) part->ModelLoaded();
    SetFlags(GetFlags() | ObjectFlag::kLoaded);
    return 1;
}

void CObject3D::SetMorph(float m0, float m1, float m2) {
    // An exact comparison is intended to catch a repeated call, which would otherwise read every
    // figure again for the same shape.
    if (m_morph[0] == m0 && m_morph[1] == m1 && m_morph[2] == m2) return;
    m_morph[0] = m0, m_morph[1] = m1, m_morph[2] = m2;
    // Figures are morphed as they are read: the model's own figures are read again in the
    // new shape (a lever's handle moving between its states). Figures of other models that
    // the object holds (a unit's equipment) keep theirs.
    if (!m_figures.empty())
        if (CFigureManager* figures = FindFigureManager()) {
            // Figures are compared by model name because a unit's list can mix its own parts with
            // equipment from other models.
            CModelRecord* model = figures->LoadModel(m_modelName);
            for (CFigure* figure : m_figures)
                if (figure->GetModelName() == m_modelName) figures->ChangeMorph(figure, model, m0, m1, m2);
        }
    if (CModelInstance* instance = m_modelInstance.Get())
        if (CModelLoaderBase* loader = FindModelLoader()) {
            // A shared instance stays as the other objects see it: the loader hands over
            // another one, which must hold every part this object draws.
            m_modelInstance.Assign(loader->ChangeMorph(instance, m0, m1, m2));
            // Only the boxes are taken over from the new instance. A figure whose part it cannot
            // supply keeps the box it had.
            if (CModelInstance* reshaped = m_modelInstance.Get())
                for (CFigure* figure : m_figures)
                    if (const CModelPartRecord* record = GatheredPart(*reshaped, figure->GetPartName()))
                        TakeInstanceBox(*figure, record->bounds);
        }
    if (CAnimationSystem2* player = m_animationSystem.Get()) player->SetMorph(m0, m1, m2);
    // Comes last, when the figures have their new boxes and the player knows the new morph.
    ComputeBounds();
}

// Returns 0 for null, 1 when the list already has the figure and 2 when it was added. Only the
// last case takes a reference, so each list holds exactly one per figure and a single Release
// balances it.
int CObject3D::HoldFigure(std::vector<CFigure*>& list, CFigure* figure) {
    if (!figure) return 0;
    if (std::find(list.begin(), list.end(), figure) != list.end()) return 1;
    list.push_back(figure);
    figure->AddRef();
    figure->SetOwner(this);
    if (CAnimationSystem2* player = m_animationSystem.Get()) player->AttachFigure(figure);
    return 2;
}

// Null and repeated figures return before the specific part is told, so it hears of a figure only
// when it really joins the list.
int CObject3D::AddFigure(CFigure* figure) {
    const int held = HoldFigure(m_figures, figure);
    if (held != 2) return held;
    CObject3DSpecific* part = m_specificPart.Get();
    return part ? part->FigureAdded(figure) : 1;
}

// Both "already there" and "added" count as success. FigureAdded is not called here; that happens
// when RefreshModel passes the figure to AddFigure.
int CObject3D::AddPendingFigure(CFigure* figure) {
    return HoldFigure(m_pendingFigures, figure) != 0 ? 1 : 0;
}

int CObject3D::RemoveFigure(CFigure* figure) {
    // The specific part is told while the figure is still held, and also when it turns out to be
    // in neither list.
    if (CObject3DSpecific* part = m_specificPart.Get()) part->FigureRemoved(figure);
    for (std::vector<CFigure*>* list : {&m_figures, &m_pendingFigures}) {
        auto at = std::find(list->begin(), list->end(), figure);
        if (at == list->end()) continue;
        list->erase(at);
        if (list == &m_figures) figure->SetOwner(nullptr);
        if (CAnimationSystem2* player = m_animationSystem.Get()) player->DetachFigure(figure);
        // Released last, after the owner and the player have let go, because this may be the final
        // reference.
        figure->Release();
        return 1;
    }
    return 0;
}

CFigure* CObject3D::RemoveFigureByName(std::string_view name) {
    CFigure* figure = FindPart(name);
    if (figure) RemoveFigure(figure);
    return figure;
}

// The match is exact and case-sensitive, unlike the prefix test for box flags. Loaded figures are
// searched before pending ones, so a loaded part wins over a pending one of the same name.
CFigure* CObject3D::FindPart(std::string_view name) const {
    for (const std::vector<CFigure*>* list : {&m_figures, &m_pendingFigures})
        for (CFigure* figure : *list)
            if (figure->GetPartName() == name) return figure;
    return nullptr;
}

CFigure* CObject3D::FindPartByPrefix(std::string_view prefix) const {
    for (const std::vector<CFigure*>* list : {&m_figures, &m_pendingFigures})
        for (CFigure* figure : *list)
            if (figure->GetPartName().starts_with(prefix)) return figure;
    return nullptr;
}

// Matches are appended, so whatever the caller already has in out stays there, and several
// prefixes can be gathered by repeated calls.
void CObject3D::CollectPartsByPrefix(std::string_view prefix, std::vector<CFigure*>& out) const {
    for (const std::vector<CFigure*>* list : {&m_figures, &m_pendingFigures})
        for (CFigure* figure : *list)
            if (figure->GetPartName().starts_with(prefix)) out.push_back(figure);
}

CFigure* CObject3D::FindFigureByKey(int32_t key) const {
    for (const std::vector<CFigure*>* list : {&m_figures, &m_pendingFigures})
        for (CFigure* figure : *list)
            if (figure->GetCreationKey() == key) return figure;
    return nullptr;
}

// Reaches only the loaded figures; pending ones keep their flags.
void CObject3D::SetPartFlags(uint32_t bits) {
    for (CFigure* figure : m_figures) figure->SetFlags(figure->GetFlags() | bits);
}

void CObject3D::ClearPartFlags(uint32_t bits) {
    for (CFigure* figure : m_figures) figure->SetFlags(figure->GetFlags() & ~bits);
}

// The index also fits m_partBoxes, since LoadPartBounds fills both lists in step. An unknown name
// gives -1.
int32_t CObject3D::FindPartName(std::string_view name) const {
    for (size_t i = 0; i < m_partNames.size(); ++i)
        if (m_partNames[i] == name) return static_cast<int32_t>(i);
    return -1;
}

void CObject3D::PlayAnimation(std::string_view name) {
    // A name the database lacks passes null to the player, the same call SetModel uses to reset
    // the animation.
    if (CAnimationSystem2* player = m_animationSystem.Get()) player->SetAnimation(FindAnimationByName(name));
}

// --- animation database ---

const CAnimationDatabase* CObject3D::GetAnimationDatabase() const {
    // The database is looked up on first use and then kept. A lookup that finds nothing leaves the
    // pointer null, so the next call tries again.
    if (!m_animationDatabase)
        if (auto* manager = dynamic_cast<CMapObjectManager*>(GetManager()))
            m_animationDatabase = manager->GetAnimationDatabase(m_modelName);
    return m_animationDatabase;
}

// Interpolates between the smallest and largest size and divides by the base: with minimum 1.5,
// maximum 2.5, base 2 and t = 0.25 the result is 1.75 / 2 = 0.875. Other classes, a missing
// database and a zero base give 1. t is not clamped.
float CObject3D::GetSizeFactor(float t) const {
    if (GetClassId() != CUnit::kClassId) return 1.0f;
    const CAnimationDatabase* database = GetAnimationDatabase();
    if (!database || database->GetSizes().base == 0.0f) return 1.0f;
    const SAnimationSizes& sizes = database->GetSizes();
    return (sizes.minimum + (sizes.maximum - sizes.minimum) * t) / sizes.base;
}

const SAnimationEntry* CObject3D::GetAnimationEntry(int32_t index) const {
    const CAnimationDatabase* database = GetAnimationDatabase();
    // Only the low byte of the index is used, so 256 reads entry 0 and -1 reads entry 255.
    return database ? database->GetEntry(static_cast<uint32_t>(index) & 0xFF) : nullptr;
}

const SAnimationEntry* CObject3D::FindNumberedAnimation(uint32_t number) const {
    const CAnimationDatabase* database = GetAnimationDatabase();
    return database ? database->FindNumbered(number) : nullptr;
}

const SAnimationEntry* CObject3D::FindAnimation(uint32_t query) const {
    const CAnimationDatabase* database = GetAnimationDatabase();
    if (!database) return nullptr;
    // The database proposes entries for the query and AcceptAnimationEntry lets this object turn
    // them down, so the same query can give different objects different animations.
    return database->ChooseMatch(
        query, [this](const SAnimationEntry& entry) { return AcceptAnimationEntry(&entry) != 0; });
}

const SAnimationEntry* CObject3D::FindRandomAnimationByHighBits(uint32_t query) const {
    const CAnimationDatabase* database = GetAnimationDatabase();
    if (!database) return nullptr;
    return database->ChooseByHighBits(
        query, [this](const SAnimationEntry& entry) { return AcceptAnimationEntry(&entry) != 0; });
}

const SAnimationEntry* CObject3D::FindAnimationByName(std::string_view name) const {
    const CAnimationDatabase* database = GetAnimationDatabase();
    return database ? database->FindByName(name) : nullptr;
}

int CObject3D::SetAnimation(int32_t /*ignored*/, std::string_view name) {
    PlayAnimation(name);
    return 1;
}

void CObject3D::RewindAnimation() {
    if (CAnimationSystem2* player = m_animationSystem.Get()) {
        // The time is set before Refresh so that the refresh works with the rewound time.
        player->SetTime(0);
        player->Refresh();
    }
}

CVector CObject3D::GetPartWorldPosition(const CFigure& figure) const {
    float sx = 1, sy = 1, sz = 1;
    if (CObject3DSpecific* part = m_specificPart.Get()) part->GetScale(sx, sy, sz);
    const CQuaternion& q = m_localOrientation;
    const CVector u{q.x, q.y, q.z};
    const CVector& v = figure.m_localPosition;
    const float uv = u.x * v.x + u.y * v.y + u.z * v.z;
    const float uu = u.x * u.x + u.y * u.y + u.z * u.z;
    const CVector cross{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    const float s = q.w * q.w - uu;
    // Rotates v by the quaternion as 2(u·v)u + (w² - u·u)v + 2w(u × v), which needs a unit
    // quaternion to preserve length. For a quarter turn about z, w and u.z are both about 0.707,
    // and (1, 0, 0) becomes (0, 1, 0).
    const CVector r{2 * uv * u.x + s * v.x + 2 * q.w * cross.x, 2 * uv * u.y + s * v.y + 2 * q.w * cross.y,
                    2 * uv * u.z + s * v.z + 2 * q.w * cross.z};
    const CVector& at = GetPosition();
    // The scale acts after the rotation, along the axes of the result and not along the part's own
    // axes.
    return {r.x * sx + at.x, r.y * sy + at.y, r.z * sz + at.z};
}

void CObject3D::AttachEffect(CBaseObject* effect) {
    if (!effect) return;
    for (const CObjectRef& held : m_carriedEffects)
        if (held.Get() == effect) return;
    // Stored before SetCarrier, so an attach of the same effect made during that call would end at
    // the duplicate test above.
    m_carriedEffects.emplace_back(effect);
    // A particle effect attached here rides on this object from now on.
    if (auto* particle = dynamic_cast<CParticle*>(effect); particle && particle->GetCarrier() != this)
        particle->SetCarrier(this);
}

void CObject3D::DetachEffect(CBaseObject* effect) {
    auto at = std::find_if(m_carriedEffects.begin(), m_carriedEffects.end(),
                           [effect](const CObjectRef& held) { return held.Get() == effect; });
    if (at == m_carriedEffects.end()) return;
    // Held until a carried particle effect has let go of this carrier too.
    const CObjectRef held = std::move(*at);
    // The entry is gone before SetCarrier runs, so a detach made from within that call would find
    // nothing and return.
    m_carriedEffects.erase(at);
    if (auto* particle = dynamic_cast<CParticle*>(effect); particle && particle->GetCarrier() == this)
        particle->SetCarrier(nullptr);
}

// Stores the box as a centre with corners relative to it: (0, 0, 0) and (2, 4, 4) give the centre
// (1, 2, 2), corners at plus and minus (1, 2, 2) and a radius of 3. The corners mirror each other,
// so radiusFromMinimum can change the radius only by rounding.
void CObject3D::TakeBounds(const CVector& minimum, const CVector& maximum, bool radiusFromMinimum) {
    const CVector centre = (minimum + maximum) * 0.5f;
    m_bounds.centre = centre;
    m_bounds.boxMinimum = minimum - centre;
    m_bounds.boxMaximum = maximum - centre;
    const CVector& r = radiusFromMinimum ? m_bounds.boxMinimum : m_bounds.boxMaximum;
    m_bounds.radius = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    m_bounds.flags |= CBoundingRecord::kSphere | CBoundingRecord::kBox;
    m_boxCentre = centre;
    m_boxHalfExtents = m_bounds.boxMaximum;
}

void CObject3D::ComputeBounds() {
    // Without figures the earlier bounds stay, including any that LoadPartBounds computed.
    if (m_figures.empty() && m_pendingFigures.empty()) return;
    CVector minimum = kStartMinimum, maximum = kStartMaximum;
    for (CFigure* figure : m_figures) {
        const CVector& p = figure->m_localPosition;
        // A figure too far from the origin is left out so that it does not blow up the box. Both
        // sides are squared, which saves the root.
        if (p.x * p.x + p.y * p.y + p.z * p.z > kFarSquared) continue;
        const CBoundingRecord& box = figure->GetBounds();
        Widen(minimum, maximum, p + box.centre + box.boxMinimum, p + box.centre + box.boxMaximum);
    }
    for (CFigure* figure : m_pendingFigures) {
        // A pending figure is put at the origin, so only its own box counts towards the bounds.
        figure->m_localPosition = {0, 0, 0};
        const CBoundingRecord& box = figure->GetBounds();
        Widen(minimum, maximum, box.centre + box.boxMinimum, box.centre + box.boxMaximum);
    }
    // Every figure far away: nothing to take.
    if (minimum.x > maximum.x) return;
    TakeBounds(minimum, maximum, true);
}

void CObject3D::UpdateWorldBounds() {
    if (!(GetFlags() & ObjectFlag::kLoaded) || m_figures.empty()) return;
    CVector minimum = kStartMinimum, maximum = kStartMaximum;
    for (CFigure* figure : m_figures) {
        // The world position has to be composed first, as ExtendWorldBox measures the figure where
        // it now stands.
        figure->ComposeWorldPosition(m_worldOrientation, m_worldPosition);
        // The maximum goes in before the minimum here, the reverse of the order Widen takes.
        figure->ExtendWorldBox(maximum.x, maximum.y, maximum.z, minimum.x, minimum.y, minimum.z);
    }
    if (minimum.x > maximum.x) return;
    // The centre is kept relative to the object's position.
    TakeBounds(minimum - m_worldPosition, maximum - m_worldPosition, true);
}

// Measures a model from its skeleton and figure files without creating figures. Each node gets a
// box and a name at the same index, and the object's bounds enclose all node boxes at their
// offsets.
void CObject3D::LoadPartBounds(const std::string& name) {
    CVector minimum = kStartMinimum, maximum = kStartMaximum;
    CAnimationSystem2* player = m_animationSystem.Get();
    CFigureManager* figures = FindFigureManager();
    if (player) {
        player->SetMorph(m_morph[0], m_morph[1], m_morph[2]);
        player->LoadSkeleton(name);
        player->SetAnimation(nullptr);
        // The update without an animation comes before the node positions are read, so the offsets
        // do not depend on an animation played earlier.
        player->Update();
        const size_t count = player->GetNodeCount();
        m_partBoxes.assign(count, CPartBox{});
        m_partNames.assign(count, std::string());
        CModelRecord* model = figures ? figures->LoadModel(name) : nullptr;
        for (size_t i = 0; i < count; ++i) {
            const std::string nodeName = player->GetNodeName(i);
            // A new record for each node keeps the box of the previous node from carrying over
            // when this one has no file.
            CBoundingRecord record;
            // A node without a figure file keeps an empty box; a refused file is told by the loader.
            if (figures)
                (void)figures->LoadFigureFile(record, model, name, nodeName, m_morph[0], m_morph[1],
                                              m_morph[2]);
            CPartBox& box = m_partBoxes[i];
            box.centre = record.centre;
            box.radius = record.radius;
            box.boxMin = record.boxMinimum;
            box.boxMax = record.boxMaximum;
            box.offset = player->GetNodePosition(i);
            box.flags = record.flags | PartBoxFlag::kPresent | PartBoxFlagsForName(nodeName);
            m_partNames[i] = nodeName;
            Widen(minimum, maximum, box.offset + box.centre + box.boxMin,
                  box.offset + box.centre + box.boxMax);
        }
        // Names and positions have been copied into the two lists by now, so the nodes are no
        // longer needed.
        player->ReleaseNodes();
    }
    // A human stands on a fixed footprint whatever its parts say.
    if (GetCreationKey() == 50) {
        // Only x and y are fixed, and the height still comes from the parts. That is why the test
        // for an empty box below looks at z: after this step x no longer shows whether anything
        // was added.
        minimum.x = minimum.y = -0.5f;
        maximum.x = maximum.y = 0.5f;
    }
    // Nothing widened the box: the bounds stay.
    if (minimum.z > maximum.z) return;
    TakeBounds(minimum, maximum, false);
}

CAnimationSystem2* CObject3D::GetAnimationSystem() const {
    return m_animationSystem.Get();
}

// Without a specific part there is nothing to hit, so the answer is 0, whereas the draw methods
// answer 1 in that case.
int CObject3D::HitTestPoint(int32_t x, int32_t y) {
    CObject3DSpecific* part = m_specificPart.Get();
    return part ? part->HitTestPoint(x, y) : 0;
}

int CObject3D::HitTestRect(const platform::SRect& rect) {
    CObject3DSpecific* part = m_specificPart.Get();
    return part ? part->HitTestRect(rect) : 0;
}

int CObject3D::HitTestFigures(int32_t x, int32_t y) {
    CObject3DSpecific* part = m_specificPart.Get();
    return part ? part->HitTestFigures(x, y) : 0;
}

void CObject3D::SetSelected(bool selected) {
    if (CObject3DSpecific* part = m_specificPart.Get()) part->SetSelected(selected);
}

void CObject3D::SetHighlight(bool highlighted) {
    if (CObject3DSpecific* part = m_specificPart.Get()) part->SetHighlight(highlighted);
}
