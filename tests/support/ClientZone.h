#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/RefCounting.h"
#include "platform/GfxDevice.h"
#include "platform/Window.h"
#include "render/Direct3DDevice.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

// The sample zone in a folder of its own, served by a server world to a client
// world of this process over an in-process pipe, textures loading through a
// headless device: what the command-line start builds, for fuzz targets and
// benchmarks. Settings point at the folder while it lives.
class CClientZone {
public:
    static constexpr int32_t kTreeKey = 700;
    static constexpr int32_t kUnitKey = 701;
    static constexpr int32_t kLeverKey = 702;

    // Textures load through the given device, else through a headless one of the zone's own.
    // With sampleContent the zone holds the placed objects of the game's sample data
    // (and not the tree of kTreeKey).
    explicit CClientZone(const std::filesystem::path& folder, CDXDirect3DDevice* device = nullptr,
                         bool sampleContent = false);
    ~CClientZone();
    CClientZone(const CClientZone&) = delete;
    CClientZone& operator=(const CClientZone&) = delete;

    CWorldServer& Server() { return m_server; }
    CWorldClient& Client() { return m_client; }
    // Connects the client again when it lost its connection and runs both worlds
    // until it is logged in and holds the zone; false when that does not happen.
    bool EnsureRunning();
    // Server and client ticks in turn, then the client reads what waits.
    void Run(int ticks);

private:
    platform::CHeadlessGfxBackend m_backend;
    platform::CScopedGfxBackend m_scopedBackend{m_backend};
    std::unique_ptr<platform::CWindow> m_window;
    CRefCountedPtr<CDXDirect3DDevice> m_device;
    CWorldServer m_server;
    CWorldClient m_client;
};
