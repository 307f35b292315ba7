// The shimmer over the zone exits of the sample zone, made, run and drawn by the
// client world on the headless device.
#include <gtest/gtest.h>

#include <strings.h>
#include <vector>

#include "effects/Particle.h"
#include "platform/GfxDevice.h"
#include "render/Texture.h"
#include "support/DrawnZone.h"
#include "world/WorldClient.h"

namespace {

CZoneExit Exit(float x1, float y1, float x2, float y2, const char* target) {
    CZoneExit exit;
    exit.x1 = x1;
    exit.y1 = y1;
    exit.x2 = x2;
    exit.y2 = y2;
    exit.target = target;
    return exit;
}

// Goes through the objects of the particle manager and keeps those whose creation key marks them
// as exit shimmers. The pointers are borrowed, so they hold only as long as the client keeps the
// systems.
std::vector<CParticle*> Shimmers(CWorldClient& client) {
    std::vector<CParticle*> found;
    CInstantIterator iterator;
    for (CBaseObject* object = iterator.First(client.GetParticleManager()); object; object = iterator.Next())
        if (object->GetCreationKey() == CParticle::kExitMarker)
            found.push_back(static_cast<CParticle*>(object));
    return found;
}

} // namespace

TEST(ExitShimmerTest, EachExitThatLeadsSomewhereShimmersInTheFirstView) {
    // The backend and its scope must be in place before the zone is made, and they outlive it
    // because they are declared first.
    platform::CHeadlessGfxBackend backend;
    platform::CScopedGfxBackend scoped{backend};
    CDrawnZone drawn({.focusCentre = true, .sampleContent = true});
    ASSERT_EQ(drawn.Error(), "");
    CWorldClient& client = drawn.Client();
    client.SetExits({Exit(58, 84, 70, 92, "gz1g"), Exit(4, 4, 8, 8, "NONE"), Exit(72, 80, 80, 86, "ez1g")});
    client.BuildExitMarkers();

    const std::vector<CParticle*> shimmers = Shimmers(client);
    ASSERT_EQ(shimmers.size(), 2u) << "none, in any case, has no shimmer";
    for (CParticle* shimmer : shimmers) {
        // Twenty updates at once; attempts a tick: the area's half extents' product.
        EXPECT_GT(shimmer->GetLiveCount(), 100u);
        // The exit from 58 to 70 by 84 to 92 has half extents 6 and 4, hence 24 attempts a tick.
        // The one from 72 to 80 by 80 to 86 has 4 and 3, hence 12. Twenty updates make 480 and 240
        // attempts, well above the 100 live motes asked for.
        EXPECT_EQ(shimmer->m_minEmitCount, shimmer->m_areaHalfWidth == 6 ? 24 : 12);
        for (const CParticleRecord* mote : shimmer->GetLive()) {
            // The bounds enclose both exits together, x from 58 to 80 and y from 80 to 92, with a
            // tenth of a unit to spare.
            EXPECT_GE(mote->position.x, 57.9f);
            EXPECT_LE(mote->position.x, 80.1f);
            EXPECT_GE(mote->position.y, 79.9f);
            EXPECT_LE(mote->position.y, 92.1f);
        }
    }
    for (int step = 0; step < 40; ++step) drawn.Camera().Update(1);
    // The texture and the unseen count are looked at only after this frame, since drawing is what
    // the checks below are about.
    ASSERT_TRUE(drawn.Frame());
    for (CParticle* shimmer : shimmers) {
        ASSERT_NE(shimmer->GetTexture(), nullptr);
        EXPECT_TRUE(shimmer->GetTexture()->IsLoaded()) << "the sample data holds the sprite texture";
        EXPECT_EQ(shimmer->m_unseenCount, 0) << "drawn, not culled";
    }
}
