/*
 * Sends object state from a server tree to a client copy in memory and checks what arrives. A test
 * changes fields on the server object and marks their block, Send packs the marked blocks and
 * feeds the bytes to the copy's UnpackState, and the test then reads the copy. Both sides pack
 * their full state once beforehand, which gives the updates a common starting point. Output2
 * carries an update against the last pack, and Output1 carries the creation image against the full
 * one.
 */
#include <gtest/gtest.h>

#include <vector>

#include "net/DeltaCoder.h"
#include "objects/MapObject.h"
#include "objects/ObjectParts.h"

namespace {

// A client copy standing on ground of height 10 that counts its wound updates.
class CClientTree : public CTree {
public:
    // Counts the call without passing it to the base, so a test sees how often unpacking asks for
    // the wounds to be redrawn.
    void UpdateWounds() override { wounds += 1; }
    int wounds = 0;

protected:
    // A fixed ground makes the sum easy to check: a height sent as 1.5 over the ground must read
    // 11.5 on the copy.
    float GroundHeightAt(float, float) const override { return 10.0f; }
};

// A client map part that notes what block 3 told it.
class CNotedPart : public CMapObjectClientSpecific {
public:
    // Keeps one entry for each call, so a test can check both how often the part was told and
    // whether it was for a creation; an update passes false.
    void StateReceived(bool creation) override { received.push_back(creation); }
    std::vector<bool> received;
};

// Power is set to 4 so that its absence on the wire shows: the copy must read 0.
CTimedEffect ScaledEffect(uint8_t code, int32_t ticks) {
    CTimedEffect effect;
    effect.code = code;
    effect.scale = 8;
    effect.duration = ticks;
    effect.power = 4;
    effect.radius = 2;
    effect.origin = 1;
    return effect;
}

// A server tree and its fresh client copy, both packed in full as the worlds do.
class StateBlocksTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_objects.Create();
        m_server = static_cast<CMapObject*>(m_objects.NewInstant(CMapObjectManager::kTree));
        m_client.Create();
        m_client.SetSpecificPart(&m_part);
        // Both objects pack the same untouched state, so the first update is coded and decoded
        // against equal data. Without this the two sides would start from different images.
        m_server->PackFullState();
        m_client.PackFullState();
    }
    void TearDown() override {
        m_client.Destroy();
        m_objects.Destroy();
    }
    // Packs the marked blocks and hands the update against the last pack to the copy.
    int Send() {
        m_server->PackChangedState();
        CMessageStream update(m_server->GetReplication().GetOutput2().Bytes());
        // The 1 reads the bytes as an update; the creation image in the wounds test is read with
        // 0.
        return m_client.UnpackState(1, update);
    }
    // The mask is the first two bytes of the update, low byte first: blocks 1 and 3 give 0x0A and
    // 0x00. An output too short to hold a mask counts as no blocks sent.
    uint16_t SentMask() const {
        auto bytes = m_server->GetReplication().GetOutput2().Bytes();
        return bytes.size() >= 2 ? static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)) : 0;
    }

    CMapObjectManager m_objects;
    CMapObject* m_server = nullptr;
    CClientTree m_client;
    CNotedPart m_part;
};

TEST_F(StateBlocksTest, MarkedBlocksTravelOnceInBlockOrder) {
    m_server->AddTimedEffect(ScaledEffect(5, 100)); // block 3
    m_server->MarkChanged(CMapObject::kEffectsBlock);
    // Changed after block 3 although its number is lower, so the order of marking differs from the
    // order of the blocks.
    m_server->m_morph[1] = 0.5f;
    m_server->MarkChanged(CMapObject::kMorphBlock);
    ASSERT_EQ(Send(), 1);
    EXPECT_EQ(SentMask(), (1u << 1) | (1u << 3));
    EXPECT_EQ(m_client.m_morph[1], 0.5f);
    ASSERT_EQ(m_client.GetTimedEffects().size(), 1u);
    EXPECT_EQ(m_part.received, std::vector<bool>{false});
    // Nothing marked since: nothing travels.
    EXPECT_EQ(m_server->GetReplication().GetDirtyMask(), 0u);
    EXPECT_FALSE(m_server->GetFlags() & CMapObject::kFlagChanged);
}

TEST_F(StateBlocksTest, EffectsArriveWithTheirWireFieldsOnly) {
    // The duration keeps its low 16 bits, so 0x12345 arrives as 0x2345. The count is one byte and
    // is limited, not wrapped: 300 arrives as 255, where cutting it to a byte would give 44.
    struct SCase {
        const char* what;
        size_t count;
        int32_t ticks;
        size_t arrived;
        int32_t arrivedTicks;
    } cases[] = {
        {"none: the count byte 0", 0, 0, 0, 0},
        {"duration above 16 bits arrives cut", 1, 0x12345, 1, 0x2345},
        {"300 effects arrive as 255", 300, 7, 255, 7},
    };
    for (const SCase& c : cases) {
        // Effects pile up from round to round unless cleared. The block needs no MarkChanged here,
        // since the effects travel without it.
        m_server->ClearTimedEffects();
        for (size_t i = 0; i < c.count; ++i) m_server->AddTimedEffect(ScaledEffect(5, c.ticks));
        ASSERT_EQ(Send(), 1) << c.what;
        ASSERT_EQ(m_client.GetTimedEffects().size(), c.arrived) << c.what;
        if (c.arrived == 0) continue;
        const CTimedEffect& back = m_client.GetTimedEffects().back();
        EXPECT_EQ(back.duration, c.arrivedTicks) << c.what;
        EXPECT_EQ(back.code, 5) << c.what;
        EXPECT_EQ(back.scale, 8) << c.what;
        EXPECT_EQ(back.origin, 1) << c.what;
        EXPECT_EQ(back.power, 0.0f) << c.what; // value and spell word stay home
    }
}

TEST_F(StateBlocksTest, NoEffectsSendTheSingleCountByte) {
    m_server->MarkChanged(CMapObject::kEffectsBlock);
    m_server->PackChangedState();
    // The mask, then the block: the slot's bits for one byte, nothing raw after it.
    CReplicationState fresh(4);
    // The update is read by hand through the slots rather than by a client copy, so that the
    // number of bytes taken can be checked.
    CMessageStream update(m_server->GetReplication().GetOutput2().Bytes());
    fresh.BeginRead(true, update);
    ASSERT_EQ(fresh.SelectSlot(0), nullptr);
    CDeltaSlot* slot = fresh.SelectSlot(3);
    ASSERT_NE(slot, nullptr);
    // Starts at a value other than the expected 0, so a read that left it alone would fail the
    // last check.
    uint8_t count = 0xFF;
    slot->ReadBytes(&count, 1);
    EXPECT_EQ(CDeltaSlot::GetReaderPosition(), 1u);
    slot->EndUpdate();
    fresh.BuildUpdate();
    EXPECT_EQ(count, 0);
}

TEST_F(StateBlocksTest, PositionComesOverTheGroundAndTheFlagTravels) {
    m_server->SetPosition({4, 5, 1.5f});
    m_server->SetOrientation({0, 1, 0, 0});
    m_server->SetFlags(m_server->GetFlags() | CMapObject::kFlagReplicated);
    m_server->MarkChanged(CMapObject::kPositionBlock);
    ASSERT_EQ(Send(), 1);
    EXPECT_EQ(m_client.GetPosition().x, 4.0f);
    EXPECT_EQ(m_client.GetPosition().z, 11.5f);
    // The 1 was given as the second of the four numbers and must arrive in x, which shows that x
    // is not the first of them.
    EXPECT_EQ(m_client.m_localOrientation.x, 1.0f);
    EXPECT_TRUE(m_client.GetFlags() & CMapObject::kFlagReplicated);
    // Clearing gets a round of its own, since a copy that could only switch the flag on would pass
    // the first half.
    m_server->SetFlags(m_server->GetFlags() & ~CMapObject::kFlagReplicated);
    m_server->MarkChanged(CMapObject::kPositionBlock);
    ASSERT_EQ(Send(), 1);
    EXPECT_FALSE(m_client.GetFlags() & CMapObject::kFlagReplicated);
}

TEST_F(StateBlocksTest, WoundsFollowLifeInTheCreationImageAndEveryUpdate) {
    CMapObjectServer& server = m_server->CreateMapObjectPart();
    // An update with life unchanged still redraws the wounds.
    m_server->MarkChanged(CMapObject::kParamsBlock);
    ASSERT_EQ(Send(), 1);
    EXPECT_EQ(m_client.wounds, 1);
    // Life is a fraction on the server and a whole number on the copy: 20.4 arrives as 20.
    server.objectParams.life = 20.4f;
    m_server->MarkChanged(CMapObject::kParamsBlock);
    ASSERT_EQ(Send(), 1);
    EXPECT_EQ(m_client.GetParams().life, 20);
    EXPECT_EQ(m_client.wounds, 2);

    // The creation image (what changed since the server's full pack, against it):
    // only a life other than the fresh copy's 0 redraws.
    for (auto [life, wounds] : {std::pair{0.0f, 0}, std::pair{12.0f, 1}}) {
        // Life goes back to 0 before the full pack, so that the image is coded against the same
        // state as a fresh copy's own full pack. The life of the case is set only after it.
        server.objectParams.life = 0;
        m_server->RefreshParameters();
        m_server->PackFullState();
        server.objectParams.life = life;
        m_server->MarkChanged(CMapObject::kParamsBlock);
        m_server->PackChangedState();
        CClientTree copy;
        copy.Create();
        copy.PackFullState();
        CMessageStream image(m_server->GetReplication().GetOutput1().Bytes());
        EXPECT_EQ(copy.UnpackState(0, image), 1);
        EXPECT_EQ(copy.wounds, wounds) << life;
        copy.Destroy();
    }
}

TEST_F(StateBlocksTest, AShortBlockMakesUnpackStateAnswerZero) {
    m_server->AddTimedEffect(ScaledEffect(5, 9));
    m_server->AddTimedEffect(ScaledEffect(6, 9));
    m_server->m_morph[0] = 0.25f;
    m_server->MarkChanged(CMapObject::kMorphBlock);
    m_server->PackChangedState();
    auto bytes = m_server->GetReplication().GetOutput2().Bytes();
    // A cut at 3 leaves the two mask bytes and one byte of the first block; the other cut loses
    // just the final byte. Both must be noticed.
    for (size_t cut : {size_t{3}, bytes.size() - 1}) {
        CMessageStream update(bytes.subspan(0, cut));
        EXPECT_EQ(m_client.UnpackState(1, update), 0) << cut;
    }
}

} // namespace
