#pragma once

#include <string_view>

#include "core/RefCounting.h"

class CFigure;
class CObject3D;
class CVisualizator;

// One animated 3D model shown inside a screen (menu backdrops, character models): a
// scene object of the client world placed with interface coordinates and a depth,
// drawn by its element inside the 3D scene and animated by the wall clock, so that
// it keeps moving while the game is paused.
class CInterfaceModel {
public:
    static constexpr int32_t kCreationKey = 51;
    static constexpr int32_t kObjectKeyArgument = -2000000000;
    static constexpr uint32_t kDefaultAnimationState = 0x80590000;
    static constexpr float kDepthFactor = 0.48157462f;

    CInterfaceModel() = default;
    ~CInterfaceModel();
    CInterfaceModel(const CInterfaceModel&) = delete;
    CInterfaceModel& operator=(const CInterfaceModel&) = delete;

    // Makes the scene object with the model and its two texture names ("none" keeps
    // the model's own texture). False when the client world could not make it.
    [[nodiscard]] bool Create(std::string_view model, std::string_view primaryTexture,
                              std::string_view secondaryTexture);
    void Draw(CVisualizator* renderer);
    // Interface point (x, y) at the depth: (400, 300) lies on the view axis.
    void SetScreenPosition(float x, float y, float depth);
    // Plays the model's numbered animation n + 1.
    void PlayAnimation(int32_t n);
    // Plays the first animation of the model whose state covers the default state.
    void PlayDefaultAnimation();
    // Shows or hides the named part; null (nothing changed) when the model lacks it.
    CFigure* ShowPart(std::string_view partName, bool show);
    void ShowAllParts(bool show);

    CObject3D* GetObject() const;

private:
    CObjectRef m_object;
};
