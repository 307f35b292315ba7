#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/PathSet.h"
#include "app/Settings.h"
#include "platform/Window.h"
#include "render/Camera.h"
#include "render/Visualizator.h"
#include "support/ClientZone.h"
#include "support/TempDir.h"
#include "world/BaseWorld.h"

// The sample zone as the client world draws it: the global renderer on a window of
// the given size, the figures and light tables written, the zone running and a
// camera on the world. Settings and paths are restored when it goes. The graphics
// backend (headless or OpenGL) is the caller's, set before this is made.
class CDrawnZone {
public:
    struct SOptions {
        int32_t width = 640;
        int32_t height = 480;
        int32_t colorDepth = 16;
        // A real window for the OpenGL device (a display must be open), else a headless one.
        bool openGl = false;
        // The camera starts over the zone's middle.
        bool focusCentre = false;
        // The zone holds the sample data's trees, building, torch, lever, trap and guards.
        bool sampleContent = false;
    };

    explicit CDrawnZone(const SOptions& options);
    ~CDrawnZone();
    CDrawnZone(const CDrawnZone&) = delete;
    CDrawnZone& operator=(const CDrawnZone&) = delete;

    // Empty when the zone runs, else what failed.
    const std::string& Error() const { return m_error; }
    CWorldClient& Client() { return m_zone->Client(); }
    CCamera& Camera() { return m_camera; }
    CVisualizator& Renderer() { return *m_renderer; }
    const CTempDir& Folder() const { return m_dir; }
    // One frame of the world between BeginScene and EndScene; false when either fails.
    bool Frame();
    // Server and client ticks in turn (CClientZone::Run).
    void Run(int ticks) { m_zone->Run(ticks); }

private:
    CTempDir m_dir;
    CSettings m_savedSettings = GetSettings();
    CPathSet m_savedPaths = GetPathSet();
    std::unique_ptr<platform::CWindow> m_window;
    CVisualizator* m_renderer = GetVisualizator();
    std::unique_ptr<CClientZone> m_zone;
    CCamera m_camera;
    std::string m_error;
};
