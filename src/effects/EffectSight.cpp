#include <cstdint>

#include "ai/SenseSystem.h"
#include "core/Stream.h"
#include "effects/Effect.h"
#include "effects/VisibilityFog.h"
#include "objects/Unit.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

// The grid's head: origin column and row, width and height.
constexpr size_t kGridHead = 16;

// A block that is exactly a grid: a head of sizes of at least 1 whose cells fill the
// rest of the block.
bool HoldsWholeGrid(CMemoryStream& block) {
    const size_t size = block.GetSize();
    if (size < kGridHead) return false;
    block.Seek(8);
    const int64_t width = block.ReadInt32(), height = block.ReadInt32();
    block.Seek(0);
    return width >= 1 && height >= 1 && static_cast<uint64_t>(width * height) == size - kGridHead;
}

} // namespace

CEffectShowVisibility::CEffectShowVisibility() : m_cells(std::make_unique<CVisibilityMask>()) {}

CEffectShowVisibility::~CEffectShowVisibility() = default;

CVisibilityFog* CEffectShowVisibility::GetDisplay() const {
    return static_cast<CVisibilityFog*>(m_display.Get());
}

void CEffectShowVisibility::Reset() {
    m_cells->Reset();
    // The display shows nothing more; its cells fade out on their own.
    if (CVisibilityFog* display = GetDisplay()) display->SetArea(*m_cells);
    m_partnerKey = m_viewerKey = -1;
    m_display.Reset();
    CEffect::Reset();
}

int CEffectShowVisibility::Segment() {
    auto* world = dynamic_cast<CWorldServer*>(QueryWorld());
    if (!world) return 1;
    CUnit* partner = world->GetUnit(m_partnerKey);
    CUnit* viewer = world->GetUnit(m_viewerKey);
    if (!partner || !viewer) return 0;
    SetPosition(viewer->GetPosition());
    world->GetAIMap().GetSenseSystem().ComputeVisibilityMask(*viewer, *partner, *m_cells);
    // The grid goes out every tick.
    MarkChanged();
    return 1;
}

void CEffectShowVisibility::WriteUpdate(CDeltaSlot& slot) {
    CMemoryStream block;
    m_cells->Save(block);
    block.Seek(0);
    slot.WriteBlock(block);
}

int CEffectShowVisibility::ReadUpdate(int mode, CMessageStream& /*stream*/) {
    CMemoryStream block;
    if (!GetDeltaSlot().ReadBlock(block)) return 0;
    // The sizes come from the peer: they must describe the block exactly.
    if (!HoldsWholeGrid(block) || !m_cells->Load(block)) return 0;
    Start(mode);
    return 1;
}

void CEffectShowVisibility::Start(int mode) {
    if (mode == 0) {
        auto* world = dynamic_cast<CWorldClient*>(QueryWorld());
        CVisFogManager* fogs = world ? world->GetFogManager() : nullptr;
        m_display.Assign(fogs ? fogs->NewFog() : nullptr);
    }
    if (CVisibilityFog* display = GetDisplay()) display->SetArea(*m_cells);
}

void CEffectShowVisibility::Save(CStream& stream) {
    stream.WriteInt32(m_partnerKey);
    stream.WriteInt32(m_viewerKey);
}

void CEffectShowVisibility::Load(CStream& stream) {
    m_partnerKey = stream.ReadInt32();
    m_viewerKey = stream.ReadInt32();
}
