// What a client world's zone load leaves of the zone before it.
#include <gtest/gtest.h>

#include "net/Player.h"
#include "render/Texture.h"
#include "render/TextureManager.h"
#include "support/ClientZone.h"
#include "support/TempDir.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

TEST(ClientZoneLoadTest, TexturesTheLastZoneLeftUnheldAreNotTakenBack) {
    CTempDir dir;
    CClientZone zone(dir / "zone");
    ASSERT_TRUE(zone.EnsureRunning());
    CWorldClient& client = zone.Client();
    CTextureManager* textures = client.GetTextureManager();
    ASSERT_NE(textures, nullptr);

    // A loaded texture that nobody holds any more, as a unit of the zone leaves its
    // composed skin: kept for reuse under its kind and name.
    constexpr int32_t kKind = 5;
    CTexture* stale = textures->GetTexture(kKind, "sample000");
    ASSERT_EQ(textures->LoadTexture(stale), 1);
    ASSERT_TRUE(stale->IsLoaded());
    stale->AddRef();
    stale->Release();
    ASSERT_EQ(textures->GetReleased().size(), 1u);

    // The server sends the zone again; the selection, emptied by every zone load, tells
    // that the load ran.
    client.SelectObject(CClientZone::kUnitKey);
    ASSERT_FALSE(client.GetSelection().empty());
    zone.Server().FlagPlayers(CPlayer::kUpdateFullResend);
    zone.Run(6);
    ASSERT_TRUE(client.HasTerrain());
    ASSERT_TRUE(client.GetSelection().empty()) << "the zone was not loaded again";

    // The name asked for in the new zone is not answered with the old zone's picture.
    for (CTexture* released : textures->GetReleased())
        EXPECT_FALSE(released->GetCreationKey() == kKind && released->GetTextureName() == "sample000");
    EXPECT_EQ(textures->FindTexture(kKind, "sample000"), nullptr);
}

} // namespace
