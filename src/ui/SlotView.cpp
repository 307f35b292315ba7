/*
 * Keeps the small view state that items carry as their attachment, and builds the still frame of
 * the slot area. BuildFrame throws the old figures away and adds new ones in a fixed order.
 * SetFirstSeparator later finds its two figures by index, so the order and that index must change
 * together. Ensure asks Of first, so an item keeps the state it already has.
 */
#include "ui/SlotView.h"

#include "core/IsaacRandom.h"
#include "figures/I3DFigure.h"
#include "items/Item.h"

namespace {

constexpr float kViewTwoPi = 6.2831855f;
constexpr float kViewPixelsPerUnit = 100.0f;
constexpr float kViewGridDepth = 8.0f;
constexpr float kViewBorderDepth = 7.9f;
constexpr float kViewCornerDepth = 7.8f;
constexpr float kViewTop = 100.0f, kViewBottom = 500.0f;

// The three separators' left halves start at these points; each is 200 wide, 40 high.
constexpr float kViewSeparators[3][2] = {{0, 400}, {600, 400}, {200, 300}};

} // namespace

// The factor is 1 / 2^32, so a draw of 2^31 gives a phase of about 3.14, half a turn.
CItemViewState::CItemViewState(CIsaacRandom& random)
    : glowPhase(static_cast<float>(random.Next()) * kViewTwoPi * 2.3283064e-10f) {
    // The product may round up to a whole turn; the phase stays below it.
    if (glowPhase >= kViewTwoPi) glowPhase = 0.0f;
}

void CItemViewState::Reset() {
    turnAngle = turnSpeed = glowPhase = 0.0f;
    newMark = 0;
}

// Copies field by field, so a new member has to be added here and in Reset.
CSharedObject* CItemViewState::Clone() const {
    auto* copy = new CItemViewState();
    copy->turnAngle = turnAngle;
    copy->turnSpeed = turnSpeed;
    copy->newMark = newMark;
    copy->glowPhase = glowPhase;
    return copy;
}

CItemViewState* CItemViewState::Of(const CItem& item) {
    return dynamic_cast<CItemViewState*>(item.GetAttachment());
}

// Of also returns null for an attachment of another kind, so such an item is given a new state as
// well.
CItemViewState* CItemViewState::Ensure(CItem& item) {
    if (CItemViewState* state = Of(item)) return state;
    auto* state = new CItemViewState(CIsaacRandom::Global());
    item.AssignRef(state);
    return state;
}

CSlotView::~CSlotView() = default;

CI3DFigure* CSlotView::AddFrameQuad(float depth, float x0, float y0, float x1, float y1, int tx0, int ty0,
                                    int tx1, int ty1) {
    CI3DFigure* figure = AddShapeFigure();
    if (figure) figure->SetQuad(depth, kViewPixelsPerUnit, x0, y0, x1, y1, tx0, ty0, tx1, ty1);
    return figure;
}

void CSlotView::BuildFrame() {
    RemoveAllFigures();
    if (CI3DFigure* grid = AddShapeFigure())
        grid->SetGrid(kViewGridDepth, kViewPixelsPerUnit, 0, kViewTop, 800, kViewBottom, 14, 14, 114, 114, 8,
                      4);
    // Each column adds six figures after the grid at index 0. Four columns fill indices 1 to 24,
    // and the separators start at 25, which is kFirstSeparatorFigure.
    for (float c = 0; c < 800; c += 200) {
        if (CI3DFigure* left = AddShapeFigure())
            left->SetGrid(kViewBorderDepth, kViewPixelsPerUnit, c, kViewTop, c + 21, kViewBottom, 254, 76,
                          233, 176, 1, 4);
        if (CI3DFigure* right = AddShapeFigure())
            right->SetGrid(kViewBorderDepth, kViewPixelsPerUnit, c + 179, kViewTop, c + 200, kViewBottom, 233,
                           76, 254, 176, 1, 4);
        // The right half swaps the texture's x ends and the bottom swaps its y ends, so one corner
        // picture serves all four corners.
        AddFrameQuad(kViewCornerDepth, c, 100, c + 100, 130, 254, 2, 154, 32);
        AddFrameQuad(kViewCornerDepth, c, 470, c + 100, 500, 254, 32, 154, 2);
        AddFrameQuad(kViewCornerDepth, c + 100, 100, c + 200, 130, 154, 2, 254, 32);
        AddFrameQuad(kViewCornerDepth, c + 100, 470, c + 200, 500, 154, 32, 254, 2);
    }
    for (const auto& separator : kViewSeparators) {
        const float x = separator[0], y = separator[1];
        AddFrameQuad(kViewCornerDepth, x, y - 20, x + 100, y + 20, 254, 34, 154, 74);
        AddFrameQuad(kViewCornerDepth, x + 100, y - 20, x + 200, y + 20, 154, 34, 254, 74);
    }
}

void CSlotView::SetFirstSeparator(float y) {
    // Until BuildFrame has run the two halves do not exist, and the call does nothing.
    if (GetFigureCount() < kFirstSeparatorFigure + 2) return;
    GetFigure(kFirstSeparatorFigure)
        ->SetQuad(kViewCornerDepth, kViewPixelsPerUnit, 0, y - 20, 100, y + 20, 254, 34, 154, 74);
    GetFigure(kFirstSeparatorFigure + 1)
        ->SetQuad(kViewCornerDepth, kViewPixelsPerUnit, 100, y - 20, 200, y + 20, 154, 34, 254, 74);
}
