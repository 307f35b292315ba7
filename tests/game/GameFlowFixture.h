/*
 * Runs the real game flow without a screen: sample files in a temporary folder, a headless window
 * and device, and the process-wide client and server joined directly. A test requests an action
 * from the flow, runs it as the pending action, and then ticks both worlds so that its effects get
 * through. The player's party is changed through the campaign state, by taking a copy and storing
 * it back. What outlives the test, such as the settings and the map list, is restored or cleared
 * in TearDown.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/Settings.h"
#include "game/Campaign.h"
#include "game/GameFlow.h"
#include "game/Party.h"
#include "net/PlayerClient.h"
#include "platform/GfxDevice.h"
#include "platform/Window.h"
#include "render/Direct3DDevice.h"
#include "render/TextureManager.h"
#include "support/GameFlowZones.h"
#include "support/MobWriter.h"
#include "support/ResWriter.h"
#include "support/SampleDatabases.h"
#include "support/TempDir.h"
#include "support/TerrainWriter.h"
#include "world/EntryPoint.h"
#include "world/MapList.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

// The process's own server and client worlds and game flow in a temporary work
// folder holding the sample map and the game-flow zones, their zone list entered
// directly. The flow's pending action is run off before the worlds go.
class CGameFlowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied before anything else, so that TearDown can put back the settings whatever the
        // test changes in them.
        m_savedSettings = GetSettings();
        PrepareServerFolder(m_dir.Path());
        WriteSampleServerZone(m_dir.Path());
        WriteGameFlowZones(m_dir.Path());
        CResWriter textures;
        AddSampleZoneTextures(textures);
        textures.WriteTo(m_dir / "textures.res");
        GetMapList().Clear();
        AddGameFlowZones(GetMapList());
        RegisterCampaignClasses();

        m_window = platform::CWindow::CreateHeadless({"flow", 320, 240, false, false}, nullptr);
        // The driver list has to be filled before the device is created on this backend.
        m_backend.Drivers() = {platform::CHeadlessGfxBackend::DefaultDriver()};
        m_device = CRefCountedPtr<CDXDirect3DDevice>(
            new CDXDirect3DDevice(m_window.get(), nullptr, false, 320, 240, 16, 0, 1, 16, 0));
        client.Create();
        server.Create();
        // The texture manager belongs to the client, so the device can be handed over only after
        // Create.
        client.GetTextureManager()->SetDevice(m_device.Get());
        client.SetServerWorld(&server);
        GetCampaignState().ResetSinglePlayer();
    }
    void TearDown() override {
        flow.DropLinks();
        // Run only when something is pending, and while both worlds still exist, since an action
        // may work on them.
        if (flow.GetPendingAction() != CGameFlow::kActionNone) flow.RunPendingAction();
        flow.SetMissionFlag(0);
        server.UnloadZone();
        // The client lives on after the test but the device does not: it is detached here, before
        // the members are destroyed.
        client.GetTextureManager()->SetDevice(nullptr);
        client.Destroy();
        server.Destroy();
        GetMapList().Clear();
        GetSettings() = m_savedSettings;
    }

    // Both worlds in turn, so that the local login and the zone go through.
    void Tick(int rounds = 6) {
        for (int i = 0; i < rounds; ++i) {
            // The server goes first, so the client can pick up in the same round what the server
            // has just sent.
            server.Segment();
            client.Segment();
        }
    }
    static CParty CampaignParty() {
        CParty party;
        party.Create();
        // Restoring also makes the selected player the active one, so this call is more than a
        // read.
        GetCampaignState().RestorePlayerParty(party);
        return party;
    }
    static void EditCampaignParty(const std::function<void(CParty&)>& edit) {
        // The edit works on a copy and takes effect only with the store below. Taking the copy has
        // just made the selected player active, so the store reaches the record it came from.
        CParty party = CampaignParty();
        edit(party);
        GetCampaignState().StorePlayerParty(party);
    }
    // The campaign's party walks to the zone by its entrance and the zone change runs.
    void TravelTo(const std::string& zone, uint32_t entrance = 0) {
        // The destination is put into the campaign's party before the request, so that party and
        // flow agree on zone and entrance when the change runs.
        EditCampaignParty([&](CParty& party) {
            party.zoneName = zone;
            party.entrance = entrance;
        });
        flow.RequestZoneChange(zone, entrance);
        flow.RunPendingAction();
    }
    void StartNewGame() {
        flow.RequestNewGame();
        flow.RunPendingAction();
        Tick();
    }
    std::filesystem::path Saves() const { return m_dir / "saves"; }
    std::filesystem::path Current() const { return Saves() / "current"; }

    CTempDir m_dir;
    CSettings m_savedSettings;
    platform::CHeadlessGfxBackend m_backend;
    // Declared after the backend it refers to and before the window and device. Members are
    // destroyed in reverse, so those two go while the backend is still in place.
    platform::CScopedGfxBackend m_scopedBackend{m_backend};
    std::unique_ptr<platform::CWindow> m_window;
    CRefCountedPtr<CDXDirect3DDevice> m_device;
    // References to process-wide objects that the fixture does not own, which is why SetUp and
    // TearDown pair Create with Destroy for the two worlds.
    CWorldServer& server = GetWorldServer();
    CWorldClient& client = GetWorldClient();
    CGameFlow& flow = GetGameFlow();
};
