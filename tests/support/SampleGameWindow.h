#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/PathSet.h"
#include "app/Settings.h"
#include "platform/GfxDevice.h"
#include "platform/GlDevice.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"
#include "world/BaseWorld.h"

class CD3DVisualizator;
namespace platform {
class CWindow;
}

// The game in this process on the sample data set, as its start-up sets it up: the data
// written by this build's "make_sample_data" tool (found beside the test or bench
// folder), the databases, client resources, zone list and interface loaded from it,
// the process's worlds, camera and game flow, and an 800 x 600 game window with the
// OpenGL device on a virtual display (Mesa's software rasteriser), or the headless
// device. Everything is taken down and the settings and paths restored when it goes.
class CSampleGameWindow {
public:
    static constexpr int32_t kWidth = 800;
    static constexpr int32_t kHeight = 600;

    explicit CSampleGameWindow(bool openGl);
    ~CSampleGameWindow();
    CSampleGameWindow(const CSampleGameWindow&) = delete;
    CSampleGameWindow& operator=(const CSampleGameWindow&) = delete;

    // Empty when the game is set up; else why not (ToolMissing: the tool is not built).
    const std::string& Error() const { return m_error; }
    bool ToolMissing() const { return m_toolMissing; }
    const std::filesystem::path& Data() const { return m_data; }
    const CTempDir& Folder() const { return m_dir; }

    // A new game asked for as the main menu asks (`RequestNewGame`, then the pending
    // action run), then client and server ticks until the interface has set screen 1;
    // false when it was not set within the ticks.
    bool StartNewGame(int maxTicks = 60);
    // One frame of the running game: the worlds tick, the interface updates, then the
    // frame routine draws the screens (the world first) and the overlays, unflipped,
    // so that the back buffer holds the frame.
    void Frame();
    // A frame without its drawing: the worlds tick and the interface updates, its slides
    // stepping by the time the last drawn frame took. Far cheaper than Frame on a software
    // rasteriser, for frames nobody looks at.
    void Tick();
    // The world alone between the renderer's scene begin and end, as the battle screen
    // draws it under its panels; false when the scene did not begin or end.
    bool DrawWorldOnly();
    // The back buffer as 0x00RRGGBB, top row first (OpenGL only; empty otherwise).
    std::vector<uint32_t> ReadBack();
    // The interface updated and the frame drawn again with the worlds as they stand, read
    // back and kept as a screenshot of that name in the folder (see "ScreenCapture.h");
    // empty when the frame was not read back whole or not kept.
    std::vector<uint32_t> Screen(const char* name);
    platform::CGlGfxDevice* Gl() const { return m_gl; }
    CD3DVisualizator& Renderer() { return *m_renderer; }

private:
    bool Setup(bool openGl);

    std::optional<CXvfbDisplay> m_xvfb;
    CTempDir m_dir;
    std::filesystem::path m_data;
    CSettings m_savedSettings;
    CPathSet m_savedPaths;
    platform::CHeadlessGfxBackend m_headlessBackend;
    platform::CGlGfxBackend m_glBackend;
    std::optional<platform::CScopedGfxBackend> m_scopedBackend;
    CD3DVisualizator* m_renderer = nullptr;
    platform::CGlGfxDevice* m_gl = nullptr;
    bool m_worldsCreated = false;
    bool m_toolMissing = false;
    std::string m_error;
};
