/*
 * Builds a drawable zone in its constructor and then draws it one frame per call; Ok has to be
 * checked before Frame, because a failed load ends the constructor before the camera is placed.
 */
#pragma once

#include <memory>

#include "platform/DebugOutput.h"
#include "platform/GfxDevice.h"
#include "platform/GfxDevice3D.h"
#include "support/DrawnZone.h"

// The sample zone drawn on the recording device, the camera settled over (30, 32);
// each frame's records are dropped after it.
struct SDrawnZoneScene {
    platform::CHeadlessGfxBackend backend;
    platform::CScopedGfxBackend scoped{backend};
    // Declared last so that it is destroyed first, ahead of scoped and of the backend that scoped
    // refers to.
    std::unique_ptr<CDrawnZone> zone;

    SDrawnZoneScene() {
        platform::SetDebugSink([](std::string_view) {});
        zone = std::make_unique<CDrawnZone>(CDrawnZone::SOptions{});
        if (!zone->Error().empty()) return;
        CCamera& camera = zone->Camera();
        camera.SetFreeView(false);
        camera.SetTarget({30, 32, zone->Client().GetGroundHeight(30, 32)});
        for (int step = 0; step < 40; ++step) camera.Update(1);
    }
    bool Ok() const { return zone && zone->Error().empty(); }
    void Frame() {
        zone->Frame();
        if (platform::CHeadlessGfxDevice* device = backend.LastDevice())
            if (platform::CHeadlessGfxDevice3D* device3D = device->LastDevice3D()) device3D->ClearRecords();
    }
};
