#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/GfxDevice.h"
#include "render/DirectDraw.h"
#include "render/Visualizator.h"
#include "support/InterfaceHarness.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceScreen.h"
#include "ui/InterfaceZone.h"

// A screen that writes what happens to it into a shared log ("name event"), paints a
// square of the render surface when asked, and runs an action when a child closes.
class CLoggingScreen : public CInterfaceScreen {
public:
    CLoggingScreen(CInterface3D* owner, std::string name, std::vector<std::string>& log)
        : CInterfaceScreen(owner), m_name(std::move(name)), m_log(log) {}
    ~CLoggingScreen() override { m_log.push_back(m_name + " deleted"); }

    void CreateScreen() override { m_log.push_back(m_name + " create"); }
    void DestroyScreen() override { m_log.push_back(m_name + " destroy"); }
    void OnChildClosed(int32_t result) override {
        m_log.push_back(m_name + " child " + std::to_string(result));
        if (onChildClosed) onChildClosed(result);
    }
    void ResetInput() override {
        CInterfaceScreen::ResetInput();
        m_log.push_back(m_name + " reset");
    }
    void ApplyVisibility(bool shown) override {
        CInterfaceScreen::ApplyVisibility(shown);
        m_log.push_back(m_name + (shown ? " shown" : " hidden"));
    }
    void SaveScreenState() override { m_owner->GetStateStream().WriteCString(m_name); }
    bool Draw(CVisualizator* renderer) override {
        CInterfaceScreen::Draw(renderer);
        if (paint.right > paint.left && renderer && renderer->GetDirectDraw())
            renderer->GetDirectDraw()->GetRenderSurface()->GetSurface()->Fill(paint, paintValue);
        return true;
    }

    std::function<void(int32_t)> onChildClosed;
    // A rectangle of the render surface filled with a raw 5-6-5 value every frame.
    platform::SRect paint;
    uint32_t paintValue = 0;

private:
    std::string m_name;
    std::vector<std::string>& m_log;
};

// Frames of the given length drawn until the zone's tooltip shows, at most 40.
inline int FramesUntilTooltipShows(CInterfaceHarness& harness, const CInterfaceZone& zone,
                                   uint32_t milliseconds) {
    int frames = 0;
    while (!zone.IsTooltipShown() && frames < 40) {
        harness.Frame(milliseconds);
        ++frames;
    }
    return frames;
}
