#pragma once

#include <cstdint>

#include "net/SharedObject.h"
#include "ui/InterfaceElement.h"

class CIsaacRandom;
class CItem;

// What an item shows in its cell: how far its figure has turned and how fast, whether
// it came in new, and the phase of its spell glow. Items hold it as their attachment.
class CItemViewState : public CSharedObject {
public:
    static constexpr float kFullTurn = 6.2831855f;

    CItemViewState() = default;
    // Angle and speed 0, no new mark, the glow phase drawn from the generator.
    explicit CItemViewState(CIsaacRandom& random);

    void Reset() override;
    CSharedObject* Clone() const override;

    // The state the item holds, or null when its attachment is none or another kind.
    static CItemViewState* Of(const CItem& item);
    // The item's state, made (angle 0, speed 0, no mark, random glow phase) and attached
    // when it has none.
    static CItemViewState* Ensure(CItem& item);

    float turnAngle = 0.0f;
    float turnSpeed = 0.0f;
    uint8_t newMark = 0;
    float glowPhase = 0.0f;
};

// The still frame of a slot screen's cell area: the cell grid, the column borders and
// corners, and the separators between the strips. It draws with the screen's own sheet.
class CSlotView : public CInterfaceElement {
public:
    // Figures of the first separator's two halves.
    static constexpr size_t kFirstSeparatorFigure = 25;

    explicit CSlotView(CInterface3D* owner) : CInterfaceElement(owner) {}
    ~CSlotView() override;

    void Layout() override { BuildFrame(); }
    void Update() override {}

    void BuildFrame();
    // Moves the first column's separator to centre on y.
    void SetFirstSeparator(float y);

private:
    // A shape figure of the view with its quad made.
    CI3DFigure* AddFrameQuad(float depth, float x0, float y0, float x1, float y1, int tx0, int ty0, int tx1,
                             int ty1);
};
