#include "ui/InterfaceModel.h"

#include "objects/MapObject.h"

CInterfaceModel::~CInterfaceModel() = default;

bool CInterfaceModel::Create(std::string_view, std::string_view, std::string_view) {
    return false;
}

void CInterfaceModel::Draw(CVisualizator*) {}

void CInterfaceModel::SetScreenPosition(float x, float y, float depth) {
    CObject3D* object = GetObject();
    if (!object) return;
    object->SetPosition(CVector{(x * 0.0025f - 1.0f) * kDepthFactor * depth,
                                (y * 0.0025f - 0.75f) * kDepthFactor * depth, depth});
}

void CInterfaceModel::PlayAnimation(int32_t) {}

void CInterfaceModel::PlayDefaultAnimation() {}

CFigure* CInterfaceModel::ShowPart(std::string_view, bool) {
    return nullptr;
}

void CInterfaceModel::ShowAllParts(bool) {}

CObject3D* CInterfaceModel::GetObject() const {
    return dynamic_cast<CObject3D*>(m_object.Get());
}
