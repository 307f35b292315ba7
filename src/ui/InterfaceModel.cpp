#include "ui/InterfaceModel.h"

#include <string>

#include "figures/Animation.h"
#include "figures/Figure.h"
#include "objects/MapObject.h"
#include "objects/MapObjectManager.h"
#include "objects/Object3DClient.h"
#include "objects/ObjectFlags.h"
#include "platform/Clock.h"
#include "render/Visualizator.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"

namespace {

// Set at creation: the unit keeps the pose it is given (its movement is never
// evaluated, so advancing its animation never moves it off its interface place).
constexpr uint32_t kInterfaceObjectFlag = ObjectFlag::kChoosingTarget;
constexpr CVector kInitialPosition{0, 0, 3.0f};
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;
// The animation runs in frames of 67 milliseconds of the wall clock.
constexpr float kFramesPerMillisecond = 0.014925373f;

void SetPartHidden(CFigure& part, bool show) {
    const uint32_t flags = part.GetFlags();
    part.SetFlags(show ? flags & ~CFigure::kFlagHidden : flags | CFigure::kFlagHidden);
}

} // namespace

CInterfaceModel::~CInterfaceModel() = default;

bool CInterfaceModel::Create(std::string_view model, std::string_view primaryTexture,
                             std::string_view secondaryTexture) {
    m_object.Reset();
    CMapObjectManager* objects = GetWorldClient().GetMapObjectManager();
    if (!objects) return false;
    // The object is made outside the client world's registry of zone objects
    // (CWorldClient::AddObject is never called), so its ticks, grid and drawing passes
    // never see it: only the holder draws it.
    auto* object = dynamic_cast<CObject3D*>(objects->NewInstant(kCreationKey, kObjectKeyArgument));
    if (!object) return false;
    m_object.Assign(object);
    object->SetFlags(object->GetFlags() | kInterfaceObjectFlag);
    object->SetPosition(kInitialPosition);

    const std::string name(model);
    object->SetModel(name, {}, 1);
    auto* part = dynamic_cast<CObject3DClientSpecific*>(object->GetSpecificPart());
    if (part) part->LoadTextures();
    object->SetAnimation(0, name);
    object->RewindAnimation();
    if (part) {
        const std::string primary(primaryTexture), secondary(secondaryTexture);
        part->SetTextures(primary.c_str(), secondary.c_str());
    }
    return true;
}

void CInterfaceModel::Draw(CVisualizator* renderer) {
    CObject3D* object = GetObject();
    if (!object || !renderer) return;
    const uint32_t colour = renderer->GetAmbientColor();
    renderer->SetAmbientColor(kOpaqueWhite);
    object->SetFlags(object->GetFlags() | ObjectFlag::kNoBorderFade);
    // The wall clock, not the game's: the model keeps moving while the game is paused.
    object->Advance(static_cast<float>(platform::TimeGetTime()) * kFramesPerMillisecond);
    object->Draw(renderer);
    object->SetFlags(object->GetFlags() & ~ObjectFlag::kNoBorderFade);
    renderer->SetAmbientColor(colour);
}

void CInterfaceModel::SetScreenPosition(float x, float y, float depth) {
    CObject3D* object = GetObject();
    if (!object) return;
    object->SetPosition(CVector{(x * 0.0025f - 1.0f) * kDepthFactor * depth,
                                (y * 0.0025f - 0.75f) * kDepthFactor * depth, depth});
}

void CInterfaceModel::PlayAnimation(int32_t n) {
    CObject3D* object = GetObject();
    if (!object) return;
    const SAnimationEntry* entry = object->FindNumberedAnimation(static_cast<uint32_t>(n + 1));
    if (CAnimationSystem2* animation = object->GetAnimationSystem(); animation && entry)
        animation->SetAnimation(entry);
}

void CInterfaceModel::PlayDefaultAnimation() {
    CObject3D* object = GetObject();
    if (!object) return;
    CMapObjectManager* objects = GetWorldClient().GetMapObjectManager();
    const SAnimationEntry* entry =
        objects ? objects->FindAnimationEntry(object->GetModelName(), kDefaultAnimationState) : nullptr;
    if (CAnimationSystem2* animation = object->GetAnimationSystem(); animation && entry)
        animation->SetAnimation(entry);
}

CFigure* CInterfaceModel::ShowPart(std::string_view partName, bool show) {
    CObject3D* object = GetObject();
    CFigure* part = object ? object->FindPart(partName) : nullptr;
    if (part) SetPartHidden(*part, show);
    return part;
}

void CInterfaceModel::ShowAllParts(bool show) {
    CObject3D* object = GetObject();
    if (!object) return;
    for (CFigure* part : object->GetFigures()) SetPartHidden(*part, show);
    for (CFigure* part : object->GetPendingFigures()) SetPartHidden(*part, show);
}

CObject3D* CInterfaceModel::GetObject() const {
    return dynamic_cast<CObject3D*>(m_object.Get());
}
