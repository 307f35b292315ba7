#include "support/ClientZone.h"

#include "net/PlayerServer.h"

#include "net/PlayerClient.h"
#include "objects/MapObject.h"
#include "objects/MobFile.h"
#include "render/TextureManager.h"
#include "support/AdbWriter.h"
#include "support/MobWriter.h"
#include "support/ResWriter.h"
#include "support/TerrainWriter.h"

CClientZone::CClientZone(const std::filesystem::path& folder, CDXDirect3DDevice* device, bool sampleContent) {
    PrepareServerFolder(folder);
    WriteSampleServerZone(folder);
    if (sampleContent) {
        WriteSampleZoneContent(folder);
        // The guards' animations, as the sample data set holds them.
        CResWriter database;
        const std::vector<uint8_t> guard = CAdbWriter::Guard().Build();
        database.Add("guard.adb", std::string(guard.begin(), guard.end()));
        database.WriteTo(folder / "database.res");
    }
    CResWriter textures;
    AddSampleZoneTextures(textures);
    textures.WriteTo(folder / "textures.res");
    if (device) {
        m_device = CRefCountedPtr<CDXDirect3DDevice>(device);
    } else {
        m_window = platform::CWindow::CreateHeadless({"zone", 640, 480, false, false}, nullptr);
        m_backend.Drivers() = {platform::CHeadlessGfxBackend::DefaultDriver()};
        m_device = CRefCountedPtr<CDXDirect3DDevice>(
            new CDXDirect3DDevice(m_window.get(), nullptr, false, 640, 480, 16, 0, 1, 16, 0));
    }
    m_client.Create();
    m_server.Create();
    m_client.GetTextureManager()->SetDevice(m_device.Get());
    m_client.SetServerWorld(&m_server);
    m_server.NewZone("sample.mpr", "sample.mob", nullptr);
    // A static tree, a unit and a lever; a zone with the sample data's content stands
    // its own trees instead of the tree.
    if (!sampleContent) {
        CMobObjectRecord tree(1);
        tree.creationKey = CMapObjectManager::kTree;
        tree.key = kTreeKey;
        tree.position = {20, 20, 0};
        m_server.SetCreateFlags(false, true);
        (void)m_server.CreateMapObject(tree); // the tests find it by its key, and fail there without it
        m_server.SetCreateFlags(true, true);
        m_server.BuildStaticObjectsMessage();
    }
    CMobUnitRecord unit;
    unit.creationKey = CMapObjectManager::kMonster;
    unit.key = kUnitKey;
    unit.position = {30, 30, 0};
    (void)m_server.CreateMapObject(unit); // as the tree
    CMobObjectRecord lever(8);
    lever.creationKey = CMapObjectManager::kLever;
    lever.key = kLeverKey;
    lever.position = {30, 34, 0};
    (void)m_server.CreateMapObject(lever); // as the tree
    m_server.SetGameKind(1);
    m_server.SetWorldMode(7);
    // The client's camera stays where the zone put it (over the middle, for the drawing
    // tests) rather than going to an entrance of a zone without exits.
    m_server.SetDefaultViewPoint({0, 0, static_cast<int32_t>(CPlayerServer::kKeepCameraHeight)});
}

CClientZone::~CClientZone() {
    m_client.GetTextureManager()->SetDevice(nullptr);
    m_client.Destroy();
    m_server.Destroy();
}

bool CClientZone::EnsureRunning() {
    if (m_client.IsLoggedIn() && !m_client.IsConnectionLost() && m_client.HasTerrain()) return true;
    m_server.SetGameKind(1);
    m_client.AttachConnection(m_server.GetLocalHost());
    if (CPlayerClient* half = m_client.GetPlayerClient()) half->SetUploadParty(false);
    Run(6);
    return m_client.IsLoggedIn() && m_client.HasTerrain();
}

void CClientZone::Run(int ticks) {
    for (int i = 0; i < ticks; ++i) {
        m_server.Segment();
        if (!m_client.Segment()) return;
    }
    while (m_client.HasServerData())
        if (!m_client.Segment()) return;
}
