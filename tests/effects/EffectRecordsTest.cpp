// Wire forms and save records of the replicated effects: what the
// server encodes a client decodes to the same state, saves read back whole at every
// stream version, and bad updates fail instead of reaching the presentation.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Stream.h"
#include "effects/Effect.h"
#include "effects/EffectManager.h"
#include "effects/Particle.h"

namespace {

using EffectPtr = std::unique_ptr<CEffect>;

// A made effect as a manager without a world hands it out: reset, baseline coded.
EffectPtr Make(int classId) {
    // The manager is gone once this returns, so the effect must stand on its own afterwards.
    // Ownership passes to the returned pointer, which is null when the manager makes nothing for
    // the class.
    CEffectManager maker;
    auto* effect = static_cast<CEffect*>(maker.CreateInstant(classId));
    if (effect) effect->Create();
    return EffectPtr(effect);
}

// The full state left by the last Encode, copied out so that it can be cut or patched without
// touching the effect. It is what Decode reads in mode 0; the changes alone lie in GetBitsB and
// are read in mode 1.
std::vector<uint8_t> BitsA(CEffect& effect) {
    const auto bytes = effect.GetDeltaSlot().GetBitsA().Bytes();
    return {bytes.begin(), bytes.end()};
}

int DecodeBytes(CEffect& effect, int mode, const std::vector<uint8_t>& bytes) {
    CMessageStream in(bytes);
    return effect.Decode(mode, in);
}

// The version has to be on the stream before Save, because it decides which of the later fields
// the record holds.
std::vector<uint8_t> Saved(CEffect& effect, int32_t version) {
    CMemoryStream out;
    out.SetVersion(version);
    effect.Save(out);
    return out.ToVector();
}

// The version is passed beside the bytes and must be the one they were saved at, or Load would
// expect other fields and read out of step.
void LoadBytes(CEffect& effect, const std::vector<uint8_t>& bytes, int32_t version) {
    CMemoryStream in(bytes);
    in.SetVersion(version);
    effect.Load(in);
}

// One class with every field away from its default.
struct SFilled {
    const char* what;
    int classId;
    // Casts its argument without a check, so it may only be given an effect made from classId.
    std::function<void(CEffect&)> fill;
};

// These components and those of kDrift are sums of a few powers of two, so a float holds them
// exactly and the tests can compare them with equality wherever they are not quantised.
const CVector kPlace{12.5f, -7.25f, 3.0f};
const CVector kDrift{0.5f, -0.25f, 0.125f};

// Test data shared by the round trip, save and cut tests. A field left at its default here would
// go unnoticed if it were lost on the way, and a field named in the version gates below must
// differ from its default or that test fails.
std::vector<SFilled> FilledClasses() {
    return {
        {"sound", CEffectSound::kClassId,
         [](CEffect& e) {
             auto& s = static_cast<CEffectSound&>(e);
             s.SetSampleName("fire\\crackle.wav");
             s.m_nearDistance = 4;
             s.m_farDistance = 24;
             s.m_loop = 0;
             s.m_important = 1;
         }},
        {"sequence", CEffectSoundSeq::kClassId,
         [](CEffect& e) {
             auto& s = static_cast<CEffectSoundSeq&>(e);
             s.m_openingName = "horn.wav";
             // The empty last name checks that the list keeps its length of three and does not end
             // at an empty string.
             s.m_sampleNames = {"drum1.wav", "drum2.wav", ""};
             s.m_nearDistance = 2;
             s.m_farDistance = 40;
             s.m_important = 1;
         }},
        {"ambient", CEffectAmbientSound::kClassId,
         [](CEffect& e) {
             auto& s = static_cast<CEffectAmbientSound&>(e);
             s.m_sampleNames = {"bird1.wav", "bird2.wav"};
             s.m_nearDistance = 8;
             s.m_farDistance = 32;
             s.m_minInterval = 1500;
             s.m_maxInterval = 9000;
         }},
        {"light", CEffectPointLight::kClassId,
         [](CEffect& e) {
             auto& l = static_cast<CEffectPointLight&>(e);
             l.m_colour[0] = 1.0f;
             l.m_colour[1] = 0.5f;
             l.m_colour[2] = 0.25f;
             l.m_radius = -6;
             l.m_lightFlags = 0x840;
         }},
        {"particle source", CEffectParticle::kClassId,
         [](CEffect& e) {
             auto& p = static_cast<CEffectParticle&>(e);
             // A kind has to lie in 8192 to 8274, or Decode refuses the whole update; the same
             // holds for the wall's 8208.
             p.m_kind = 8231;
             p.SetScale(2.5f);
             p.SetCarrierId(812);
             p.SetTarget({20.0f, 4.0f, 1.5f});
             p.SetParams(0.75f, 3.0f);
             p.m_launcherKey = 77;
             p.SetCreationTick(4321);
         }},
        {"wall", CEffectWall::kClassId,
         [](CEffect& e) {
             auto& w = static_cast<CEffectWall&>(e);
             w.m_kind = 8208;
             w.SetScale(1.5f);
             w.SetParams(2.0f, 0.5f);
             w.SetWallVector({-4.0f, 2.0f, 0});
             w.SetCreationTick(99);
         }},
        {"lightning", CEffectLightning::kClassId,
         [](CEffect& e) {
             auto& l = static_cast<CEffectLightning&>(e);
             l.SetEndpoints({2.0f, 3.0f, 10.0f}, {8.0f, 3.5f, 0.5f}, -2.5f);
             l.SetObjects(41, 42);
             l.SetDemon(true);
         }},
        {"arrow", CEffectArrow::kClassId,
         [](CEffect& e) {
             auto& a = static_cast<CEffectArrow&>(e);
             a.SetTargetId(512);
             a.m_launcherKey = 513;
             a.m_fromLauncher = 1;
             a.m_soundName = "magic\\fire\\fly.wav";
             a.m_lightColour[0] = 1.0f;
             a.m_lightColour[1] = 0.5f;
             a.m_lightColour[2] = 0.25f;
             a.m_lightRadius = 4.0f;
             a.m_trailKind = 8209;
             a.m_trailScale = 1.5f;
         }},
        {"arrow figure", CEffectArrowFigure::kClassId,
         [](CEffect& e) {
             CHitInfo hit;
             hit.totalDamage = 12.5f;
             hit.location = 3;
             auto& a = static_cast<CEffectArrowFigure&>(e);
             a.Launch(77, 78, hit);
             a.m_fromLauncher = 1;
         }},
        {"tornado", CEffectTornado::kClassId,
         [](CEffect& e) {
             // Twelve units at 0.12 a tick make a flight of 100 ticks. FilledAndPlaced then puts
             // its own position and velocity on the effect.
             static_cast<CEffectTornado&>(e).LaunchAt({10, 10, 0}, {22, 10, 0}, 0.12f);
         }},
    };
}

// Fields that do not travel, copied from the server's copy so the records compare.
void CopyUnsent(const CEffect& server, CEffect& client) {
    // The casts are independent checks, not a chain: a wall, being a particle source too, takes
    // this branch as well.
    if (auto* source = dynamic_cast<CEffectParticle*>(&client))
        source->SetTarget(static_cast<const CEffectParticle&>(server).GetTarget());
    if (auto* bolt = dynamic_cast<CEffectLightning*>(&client)) {
        const auto& sent = static_cast<const CEffectLightning&>(server);
        bolt->SetEndpoints(sent.GetStart(), sent.GetEnd(), sent.GetThickness());
    }
    if (auto* figure = dynamic_cast<CEffectArrowFigure*>(&client)) {
        const auto& sent = static_cast<const CEffectArrowFigure&>(server);
        figure->Launch(sent.GetTargetId(), sent.m_launcherKey, sent.GetHit());
    }
    if (auto* missile = dynamic_cast<CEffectArrowBase*>(&client))
        missile->SetArrived(static_cast<const CEffectArrowBase&>(server).HasArrived());
    // Runs for each class, because positions come off the wire rounded and the byte comparison of
    // the saves would fail on the difference.
    client.SetPosition(server.GetPosition());
}

// The filled classes with a common place and drift on top. These are set after the class's own
// fill, so they win over whatever a launch put there.
std::vector<SFilled> FilledAndPlaced() {
    std::vector<SFilled> filled = FilledClasses();
    for (SFilled& c : filled) {
        // The initialiser copies the old function into the new one. Capturing c by reference would
        // make the lambda call itself without end, since c.fill is what it is being assigned to.
        c.fill = [fill = c.fill](CEffect& e) {
            fill(e);
            e.SetPosition(kPlace);
            // The ambient source and the lightning never move and send no velocity.
            if (e.GetClassId() != CEffectAmbientSound::kClassId &&
                e.GetClassId() != CEffectLightning::kClassId)
                e.SetVelocity(kDrift);
        };
    }
    return filled;
}

TEST(EffectRecordsTest, AClientDecodesTheStateTheServerEncoded) {
    for (const SFilled& c : FilledAndPlaced()) {
        EffectPtr server = Make(c.classId), client = Make(c.classId);
        ASSERT_TRUE(server && client) << c.what;
        c.fill(*server);
        server->Encode();
        EXPECT_EQ(server->GetFlags() & CEffect::kFlagChanged, 0u) << c.what;
        ASSERT_EQ(DecodeBytes(*client, 0, BitsA(*server)), 1) << c.what;
        EXPECT_NEAR(client->GetPosition().x, kPlace.x, 0.01f) << c.what;
        EXPECT_NEAR(client->GetPosition().y, kPlace.y, 0.01f) << c.what;
        EXPECT_NEAR(client->GetPosition().z, kPlace.z, 0.01f) << c.what;
        EXPECT_EQ(client->GetVelocity(), server->GetVelocity()) << c.what;
        EXPECT_EQ(client->IsMoving(), server->IsMoving()) << c.what;
        // What the client holds codes to the very bytes it received.
        client->Encode();
        // This holds only if rounding a position that is already rounded leaves it as it is;
        // otherwise a copy would drift with each pass.
        EXPECT_EQ(BitsA(*client), BitsA(*server)) << c.what;
        // The saved records agree field for field (positions aside, which travel quantised).
        CopyUnsent(*server, *client);
        EXPECT_EQ(Saved(*client, CStream::kNewestVersion), Saved(*server, CStream::kNewestVersion)) << c.what;
    }
}

// Sends a full state, then a change on top of it. The client must have taken the first, since the
// second holds differences and cannot be read without that baseline.
TEST(EffectRecordsTest, AnUpdateIsCodedAgainstTheLastStateAndFollowsIt) {
    EffectPtr server = Make(CEffectPointLight::kClassId), client = Make(CEffectPointLight::kClassId);
    auto& light = static_cast<CEffectPointLight&>(*server);
    light.m_radius = 5;
    // Channel 1 stays at its default here and changes in the second update, while channel 2 is set
    // now and must outlast it.
    light.m_colour[0] = light.m_colour[2] = 0.75f;
    light.m_lightFlags = 0x840;
    server->Encode();
    ASSERT_EQ(DecodeBytes(*client, 0, BitsA(*server)), 1);
    light.m_radius = 7;
    light.m_colour[1] = 0.5f;
    server->Encode();
    const auto changed = server->GetDeltaSlot().GetBitsB().Bytes();
    EXPECT_LT(changed.size(), BitsA(*server).size()) << "only what changed travels";
    ASSERT_EQ(DecodeBytes(*client, 1, {changed.begin(), changed.end()}), 1);
    const auto& copy = static_cast<CEffectPointLight&>(*client);
    EXPECT_EQ(copy.m_radius, 7.0f);
    EXPECT_EQ(copy.m_colour[1], 0.5f);
    EXPECT_EQ(copy.m_colour[2], 0.75f);
    EXPECT_EQ(copy.m_lightFlags, 0x840u);
}

// For each gated field the same effect is saved just below its version and at it. Below, the field
// is missing from the record and the loaded effect must show the default; at the version, the
// saved value. For the sound's loop, version 91 gives 1 and version 92 gives the filled 0.
TEST(EffectRecordsTest, SavesReadBackAtEveryVersionAndOlderOnesKeepTheLaterDefaults) {
    struct Gate {
        int32_t version;
        int classId;
        const char* field;
        std::function<bool(const CEffect&)> atDefault;
    };
    // The spelled-out return type matters: without it the lambda would return a copy of the
    // effect. The const references keep these temporaries alive to the end of the test, and the
    // gate functions capture them by reference.
    const auto& sound = [](const CEffect& e) -> const CEffectSound& {
        return static_cast<const CEffectSound&>(e);
    };
    const auto& source = [](const CEffect& e) -> const CEffectParticle& {
        return static_cast<const CEffectParticle&>(e);
    };
    const Gate gates[] = {
        {67, CEffectParticle::kClassId, "launcher",
         [&](const CEffect& e) { return source(e).m_launcherKey == -1; }},
        {88, CEffectParticle::kClassId, "area values",
         [&](const CEffect& e) { return source(e).m_paramA == 1.0f && source(e).m_paramB == 1.0f; }},
        {88, CEffectWall::kClassId, "area values",
         [&](const CEffect& e) { return source(e).m_paramA == 1.0f && source(e).m_paramB == 1.0f; }},
        {92, CEffectSound::kClassId, "loop", [&](const CEffect& e) { return sound(e).m_loop == 1; }},
        {103, CEffectPointLight::kClassId, "light flags",
         [](const CEffect& e) { return static_cast<const CEffectPointLight&>(e).m_lightFlags == 0; }},
        {109, CEffectSound::kClassId, "important",
         [&](const CEffect& e) { return sound(e).m_important == 0; }},
        {109, CEffectSoundSeq::kClassId, "important",
         [](const CEffect& e) { return static_cast<const CEffectSoundSeq&>(e).m_important == 0; }},
        {67, CEffectArrow::kClassId, "launcher",
         [](const CEffect& e) {
             const auto& a = static_cast<const CEffectArrow&>(e);
             return a.m_launcherKey == -1 && a.m_fromLauncher == 0;
         }},
        {100, CEffectLightning::kClassId, "demon",
         [](const CEffect& e) { return !static_cast<const CEffectLightning&>(e).IsDemon(); }},
    };
    for (const SFilled& c : FilledAndPlaced()) {
        EffectPtr original = Make(c.classId);
        c.fill(*original);
        for (const Gate& gate : gates) {
            if (gate.classId != c.classId) continue;
            for (int32_t version : {gate.version - 1, gate.version}) {
                const std::vector<uint8_t> bytes = Saved(*original, version);
                EffectPtr loaded = Make(c.classId);
                LoadBytes(*loaded, bytes, version);
                EXPECT_EQ(gate.atDefault(*loaded), version < gate.version)
                    << c.what << " " << gate.field << " at version " << version;
                // Saved again at its own version, a loaded effect gives the same bytes, so
                // defaulted fields do not leak into an older record.
                EXPECT_EQ(Saved(*loaded, version), bytes) << c.what << " at version " << version;
            }
        }
        EffectPtr loaded = Make(c.classId);
        LoadBytes(*loaded, Saved(*original, CStream::kNewestVersion), CStream::kNewestVersion);
        // Compared exactly: unlike the wire, a save keeps the position unrounded.
        EXPECT_EQ(loaded->GetPosition(), kPlace) << c.what;
        EXPECT_EQ(loaded->IsMoving(), original->IsMoving()) << c.what << ": moving follows the velocity";
        EXPECT_EQ(Saved(*loaded, CStream::kNewestVersion), Saved(*original, CStream::kNewestVersion))
            << c.what;
    }
}

TEST(EffectRecordsTest, ASoundNameIsTerminatedOnLoadAndCutByTheSetter) {
    EffectPtr effect = Make(CEffectSound::kClassId);
    auto& sound = static_cast<CEffectSound&>(*effect);
    sound.SetSampleName(std::string(300, 'n'));
    // The field is 256 bytes wide and the last is kept for the terminator.
    EXPECT_EQ(sound.GetSampleName().size(), 255u);
    // The position's three floats fill bytes 0 to 11 and the name bytes 12 to 267, so the loop
    // below overwrites the terminator and leaves the fields behind it alone.
    std::vector<uint8_t> bytes = Saved(sound, CStream::kNewestVersion);
    // A record whose name field holds no terminator at all.
    for (size_t i = 12; i < 12 + 256; ++i) bytes[i] = 'x';
    EffectPtr loaded = Make(CEffectSound::kClassId);
    LoadBytes(*loaded, bytes, CStream::kNewestVersion);
    EXPECT_EQ(static_cast<CEffectSound&>(*loaded).GetSampleName(), std::string(255, 'x'));
    EXPECT_EQ(static_cast<CEffectSound&>(*loaded).m_nearDistance, 0.0f) << "the fields after it stay in step";
}

TEST(EffectRecordsTest, NameListsOfSavesAreBoundedByTheirBytes) {
    for (int classId : {CEffectSoundSeq::kClassId, CEffectAmbientSound::kClassId}) {
        CMemoryStream out;
        WriteVector(out, kPlace);
        // A sequence record has a velocity and the opening name before its list; an ambient one
        // goes straight from the position to the list.
        if (classId == CEffectSoundSeq::kClassId) {
            WriteVector(out, {});
            out.WriteCString("open.wav");
        }
        // Over two billion names are claimed and one follows, so the reading runs off the end
        // after the first.
        out.WriteUInt32(0x7FFFFFFF);
        out.WriteCString("one.wav");
        EffectPtr loaded = Make(classId);
        CMemoryStream in(out.Bytes());
        loaded->Load(in);
        EXPECT_FALSE(in.IsOk()) << classId;
    }
}

TEST(EffectRecordsTest, AReceivedNameOf254CharactersArrivesEmpty) {
    // Tries both sides of the limit: 253 characters arrive whole, while 254 and 255, the longest
    // the setter keeps, come out empty. The update as a whole still succeeds in each case.
    for (size_t length : {253u, 254u, 255u}) {
        EffectPtr server = Make(CEffectSound::kClassId), client = Make(CEffectSound::kClassId);
        static_cast<CEffectSound&>(*server).SetSampleName(std::string(length, 'a'));
        server->Encode();
        ASSERT_EQ(DecodeBytes(*client, 0, BitsA(*server)), 1) << length;
        EXPECT_EQ(static_cast<CEffectSound&>(*client).GetSampleName().size(), length < 254 ? length : 0u);
    }
}

TEST(EffectRecordsTest, BadUpdatesFail) {
    // Every cut of every class's state runs short.
    for (const SFilled& c : FilledAndPlaced()) {
        EffectPtr server = Make(c.classId);
        c.fill(*server);
        server->Encode();
        const std::vector<uint8_t> whole = BitsA(*server);
        // Stops one short of the whole, which would decode. Cut 0 is the empty message. Each cut
        // gets a client of its own, so nothing from an earlier attempt can help it along.
        for (size_t cut = 0; cut < whole.size(); ++cut) {
            EffectPtr client = Make(c.classId);
            EXPECT_EQ(DecodeBytes(*client, 0, {whole.begin(), whole.begin() + static_cast<long>(cut)}), 0)
                << c.what << " cut at " << cut;
        }
    }
    // A state of one class read as another does not fit its images.
    struct Mismatch {
        int sent, readAs;
    };
    for (const Mismatch m : {Mismatch{CEffectPointLight::kClassId, CEffectSound::kClassId},
                             Mismatch{CEffectParticle::kClassId, CEffectWall::kClassId}}) {
        EffectPtr server = Make(m.sent), client = Make(m.readAs);
        // Gives the particle a kind Decode accepts, so that the refusal comes from the mismatch
        // and not from the kind check. The light fails the cast and is left alone.
        if (auto* source = dynamic_cast<CEffectParticle*>(server.get())) source->m_kind = 8200;
        server->Encode();
        EXPECT_EQ(DecodeBytes(*client, 0, BitsA(*server)), 0) << m.sent << " as " << m.readAs;
    }
}

TEST(EffectRecordsTest, AParticleKindOutsideTheKnownKindsFailsTheUpdate) {
    // Both ends of 8192 to 8274 count as known, so each end is tried with its outer neighbour.
    // Zero and a negative kind are refused as well.
    const struct {
        int32_t kind;
        int ok;
    } cases[] = {{8191, 0}, {8192, 1}, {8274, 1}, {8275, 0}, {0, 0}, {-1, 0}};
    for (int classId : {CEffectParticle::kClassId, CEffectWall::kClassId}) {
        for (const auto& c : cases) {
            EffectPtr server = Make(classId), client = Make(classId);
            static_cast<CEffectParticle&>(*server).m_kind = c.kind;
            server->Encode();
            EXPECT_EQ(DecodeBytes(*client, 0, BitsA(*server)), c.ok) << classId << " kind " << c.kind;
        }
    }
}

TEST(EffectRecordsTest, AnUpdateWithMoreNamesThanBytesFails) {
    EffectPtr server = Make(CEffectSoundSeq::kClassId), client = Make(CEffectSoundSeq::kClassId);
    static_cast<CEffectSoundSeq&>(*server).m_sampleNames = {"a.wav"};
    server->Encode();
    std::vector<uint8_t> bytes = BitsA(*server);
    // Shows that the bytes decode before they are patched, so the failure at the end comes from
    // the count. A separate effect leaves client untouched for the real attempt.
    EffectPtr probe = Make(CEffectSoundSeq::kClassId);
    ASSERT_EQ(DecodeBytes(*probe, 0, bytes), 1);
    // Claim four billion names: the count's four bytes follow the position and the
    // opening name; find them as the only 01 00 00 00 run.
    bool patched = false;
    // With one name the count is 1, stored low byte first. Adding 4 to i, rather than taking it
    // from the size, keeps the unsigned arithmetic from wrapping on a short message.
    for (size_t i = 0; i + 4 <= bytes.size() && !patched; ++i) {
        if (bytes[i] == 1 && bytes[i + 1] == 0 && bytes[i + 2] == 0 && bytes[i + 3] == 0) {
            bytes[i] = bytes[i + 1] = bytes[i + 2] = bytes[i + 3] = 0xF0;
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    EXPECT_EQ(DecodeBytes(*client, 0, bytes), 0);
}

} // namespace
