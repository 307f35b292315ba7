#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/PathSet.h"
#include "app/Settings.h"
#include "platform/Clock.h"
#include "platform/GfxDevice.h"
#include "support/TempDir.h"
#include "world/BaseWorld.h"

class CD3DVisualizator;
class CInterface3D;
class CWorldClient;
class CWorldServer;
class CGameFlow;
namespace platform {
class CWindow;
}

// The interface manager as the game runs it, without a display: a headless window as
// the game's main window, the headless graphics backend under the renderer (every
// surface is memory), the process's client and server worlds and game flow in a
// temporary work folder holding the sample map and the game-flow zones, a text
// archive in the client's text store, the sound manager on the null device with the
// interface sounds, and the manual clock. Frames go through the game's own frame
// routine, so a screen test is events in, pixels and state out.
//
// The text archive holds "tip 1" ("Open the gate\nIt leads out"); the sound archive
// "buttons\test\click.wav".
class CInterfaceHarness {
public:
    static constexpr uint32_t kClockStart = 10000;

    CInterfaceHarness(int32_t width = 800, int32_t height = 600);
    ~CInterfaceHarness();
    CInterfaceHarness(const CInterfaceHarness&) = delete;
    CInterfaceHarness& operator=(const CInterfaceHarness&) = delete;

    CInterface3D& Manager();
    CD3DVisualizator& Renderer() { return *m_renderer; }
    CWorldClient& Client();
    CWorldServer& Server();
    CGameFlow& Flow();
    platform::CManualClock& Clock() { return m_clock; }
    platform::CWindow& Window() { return *m_window; }
    const std::filesystem::path& WorkFolder() const { return m_dir.Path(); }

    // One frame as the main loop runs it: the clock moves on, the interface updates,
    // then the frame routine draws the screens, the overlays and flips.
    void Frame(uint32_t milliseconds = 55);
    // The render surface's pixel in its own format (5-6-5), and as 0xRRGGBB.
    uint32_t RawPixel(int32_t x, int32_t y) const;
    uint32_t Pixel(int32_t x, int32_t y) const;
    // Fills the render surface with an 0xRRGGBB colour (what a scene drew).
    void FillRenderSurface(uint32_t rgb);
    // The colour every scene begins with, 0xRRGGBB.
    void SetSceneColour(uint32_t rgb);

    // A new single-player game, run until the local player is in its zone.
    void StartNewGame();
    // A text archive of these entries (name, text) in the work folder, added to the
    // client's text store; false when the store refused it.
    bool AddTexts(const std::string& fileName, const std::vector<std::pair<std::string, std::string>>& entries);
    // A sound archive with a short tone under each name, added to the sound manager.
    void AddToneSounds(const std::string& fileName, std::span<const char* const> names);

private:
    CTempDir m_dir;
    CSettings m_savedSettings;
    CPathSet m_savedPaths;
    platform::CManualClock m_clock{kClockStart};
    platform::CScopedClock m_scopedClock{m_clock};
    platform::CHeadlessGfxBackend m_backend;
    platform::CScopedGfxBackend m_scopedBackend{m_backend};
    platform::CWindow* m_window = nullptr;
    CD3DVisualizator* m_renderer = nullptr;
};
