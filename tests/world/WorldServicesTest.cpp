/*
 * Creates client and server worlds in the fixture's temporary folder and checks what creating,
 * clearing and destroying them does to the players, pipes, text archives and managers they hold.
 * Much of this is told by reference counts: a test works out how many holders an object should
 * have at that point, so a hold too many or too few shows as a wrong number. Files a world should
 * find are written before its Create, which is when they are read.
 */
#include <gtest/gtest.h>

#include "WorldFixture.h"
#include "net/NetHost.h"
#include "net/NetPipe.h"
#include "net/Player.h"
#include "support/ResWriter.h"
#include "ui/TextManager.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

using CWorldServicesTest = CWorldFixture;

TEST_F(CWorldServicesTest, DestroyClosesAndReleasesEveryPlayer) {
    CWorldServer world;
    ASSERT_EQ(world.Create(), 1);
    CPlayerManager* players = world.GetPlayerManager();
    CQueuePipe* pipes[2] = {};
    for (CQueuePipe*& pipe : pipes) {
        pipe = CLocalNetHost::CreatePipePair(nullptr);
        pipe->AddRef(); // the test's own hold, so the pipe can be looked at afterwards
        CPlayer* player = players->CreatePlayer();
        // The player takes over the reference that came with the pipe, so the test releases only
        // the one it added itself.
        player->SetConnection(pipe);
        EXPECT_TRUE(pipe->IsOpen());
    }
    EXPECT_EQ(players->GetInstanceCount(), 2u);

    world.Destroy();
    for (CQueuePipe* pipe : pipes) {
        EXPECT_FALSE(pipe->IsOpen());
        // The one left is the test's own hold; those of the player and of the pair's other end are
        // gone. The Release that follows frees the pipe.
        EXPECT_EQ(pipe->GetRefCount(), 1);
        pipe->Release();
    }
    EXPECT_EQ(world.GetPlayerManager(), nullptr);
}

TEST_F(CWorldServicesTest, ClearWorldEmptiesFadesAndPlayersMaps) {
    CWorldServer world;
    ASSERT_EQ(world.Create(), 1);
    world.GetValueFader().SetTarget(3, 1.0f, 10);
    CPlayer* player = world.GetPlayerManager()->CreatePlayer();
    CPlayer* unit = world.GetPlayerManager()->CreatePlayer(); // any managed object stands for a unit
    player->RegisterUnit(unit);
    player->GetKnownObjects().SetAt(unit->GetKey(), unit);
    // Three holders: the player manager that made it, the player's list of units and its map of
    // known objects.
    ASSERT_EQ(unit->GetRefCount(), 3);

    world.ClearWorld();
    EXPECT_TRUE(world.GetValueFader().GetFades().empty());
    EXPECT_FALSE(player->HasUnit(unit->GetKey()));
    // Only the manager's hold is left. ClearWorld empties what the players refer to but keeps the
    // players themselves, so both pointers may still be used here.
    EXPECT_EQ(unit->GetRefCount(), 1);
}

TEST_F(CWorldServicesTest, ClientTextManagerReadsBothTextArchives) {
    CResWriter texts;
    // Each archive holds a different entry, so leaving out either one fails its own check. The
    // lookups below use another letter case than the stored names.
    texts.Add("map.txt", "#ostrel one\n");
    texts.WriteTo(m_dir / "texts.res");
    CResWriter extra;
    extra.Add("map-LMP.txt", "#ostrel two\n");
    extra.WriteTo(m_dir / "textsLmp.res");

    CWorldClient world;
    ASSERT_EQ(world.Create(), 1);
    ASSERT_NE(world.GetTextManager(), nullptr);
    EXPECT_TRUE(world.GetTextManager()->HasEntry("MAP.TXT"));
    EXPECT_TRUE(world.GetTextManager()->HasEntry("map-lmp.txt"));
    world.Destroy();
    EXPECT_EQ(world.GetTextManager(), nullptr);
}

TEST_F(CWorldServicesTest, ClientTellsWhichTextArchiveIsMissing) {
    // Without its text archives the interface would show bare keys, with nothing said.
    const struct { bool texts, lmp; } cases[] = {{true, true}, {false, true}, {true, false}};
    for (const auto& c : cases) {
        // Each case has a folder of its own, so no archive is left over from the case before.
        // PrepareWorldFolder points the settings at it, and the fixture puts them back at the end.
        CTempDir dir;
        PrepareWorldFolder(dir.Path());
        CResWriter archive;
        archive.Add("string hello", "Hello");
        if (c.texts) archive.WriteTo(dir.Path() / "texts.res");
        if (c.lmp) archive.WriteTo(dir.Path() / "textsLmp.res");
        // The capture spans the creation, which is when a missing archive is reported.
        testing::internal::CaptureStderr();
        CWorldClient world;
        ASSERT_EQ(world.Create(), 1);
        const std::string told = testing::internal::GetCapturedStderr();
        // Compares two truths: the message must be there exactly when the archive is not, so the
        // case with both files also proves silence. "texts.res" does not occur within
        // "textsLmp.res", so the two searches cannot be mistaken for each other.
        EXPECT_EQ(told.find("texts.res\" is missing") != std::string::npos, !c.texts) << told;
        EXPECT_EQ(told.find("textsLmp.res\" is missing") != std::string::npos, !c.lmp) << told;
        world.Destroy();
    }
}

TEST_F(CWorldServicesTest, ASecondClientCreateStartsClean) {
    CWorldClient world;
    ASSERT_EQ(world.Create(), 1);
    const size_t managers = world.GetOwnedManagers().size();
    ASSERT_EQ(world.Create(), 1);
    // The second Create replaces the managers instead of adding to them; a list twice as long
    // would mean that the first set was kept.
    EXPECT_EQ(world.GetOwnedManagers().size(), managers);
    for (CBaseObject* manager : world.GetOwnedManagers()) EXPECT_EQ(manager->GetRefCount(), 1);
    // The first key of a fresh client, so the numbering is back at its start.
    EXPECT_EQ(world.TakeClientKey(), -100000);
}

TEST_F(CWorldServicesTest, SinglePlayerPipePairGoesWithTheWorlds) {
    // The pair's ends hold each other; the players' teardown closes them so both go
    // (the leak check of the sanitizer build sees anything left).
    CWorldServer server;
    CWorldClient client;
    ASSERT_EQ(server.Create(), 1);
    ASSERT_EQ(client.Create(), 1);
    client.AttachConnection(server.GetLocalHost());
    // Makes sure that a pipe pair really exists and waits at the server's host; otherwise the
    // teardown below would have nothing to release.
    ASSERT_NE(server.GetLocalHost()->GetPendingConnection(), nullptr);
    client.Destroy();
    server.Destroy();
}
