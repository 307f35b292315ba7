/*
 * Checks that a spell cast survives being written to a fixed-size block and read back, first on
 * its own and then as part of a whole zone save. LoadFrom and SavedBytes do the reading and
 * writing; CBlockBytes builds a block by hand, so the byte layout is tested apart from the writer.
 * Effects and units are stored as keys and looked up again in the world given to the load, so that
 * world must already hold them. Damaged blocks are either refused or loaded as a cast that is
 * over.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "SpellCastFixture.h"
#include "core/Stream.h"

namespace {

using SpellCastSaveTest = CSpellCastFixture;

// A little-endian writer of hand-built blocks.
class CBlockBytes {
public:
    CBlockBytes& I32(int32_t value) {
        // Low byte first: 700 is 0x2BC and becomes BC 02 00 00. Going through uint32_t lets
        // negative values such as -1 shift in plain zeros.
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<uint8_t>(uint32_t(value) >> shift));
        return *this;
    }
    CBlockBytes& F32(float value) {
        int32_t bits;
        // Copies the bit pattern instead of converting the number, so 1.0 is written as 00 00 80
        // 3F.
        std::memcpy(&bits, &value, 4);
        return I32(bits);
    }
    CBlockBytes& Point(float x, float y, float z) { return F32(x).F32(y).F32(z); }
    CBlockBytes& U8(uint8_t value) {
        bytes.push_back(value);
        return *this;
    }
    std::vector<uint8_t> bytes;
};

// Loads the bytes into a new cast of the world; null when the load refuses them.
CObjectRef LoadFrom(const std::vector<uint8_t>& bytes, CWorldServer& world) {
    // The reference owns the new cast. When the load refuses the bytes an empty reference is
    // returned and the cast goes with this one. Nothing here puts the cast into the world's list,
    // so a test has to step it by calling Segment.
    CObjectRef held(CSpellCast::New());
    CMemoryStream stream(bytes);
    if (!static_cast<CSpellCast*>(held.Get())->LoadCast(stream, &world)) return {};
    return held;
}

std::vector<uint8_t> SavedBytes(CSpellCast& cast) {
    CMemoryStream stream;
    cast.Save(stream);
    return stream.ToVector();
}

TEST_F(SpellCastSaveTest, EachPhaseComesBackAsItWasSaved) {
    // Phase 0: delivered but not yet ticked.
    CObjectRef fresh(CSpellCast::New());
    auto* waiting = static_cast<CSpellCast*>(fresh.Get());
    // Started by hand rather than through Cast, which would also run the start phase and so move
    // it out of phase 0.
    waiting->Start(&world, Spell(8, 20, 12), caster, kCasterAt, target, kTargetAt, 1);
    CSpellCast* flying = Cast(Spell(0), caster, target);
    CSpellCast* lasting = Cast(Spell(8, 20, 12), caster, target);
    Tick(5);
    // Made after the five ticks, since a cast that is over leaves the world's list on the next
    // step and the loop below still needs the pointer.
    CSpellCast* over = Cast(Spell(12), caster, target);
    ASSERT_TRUE(flying && lasting && over);
    for (CSpellCast* cast : {waiting, flying, lasting, over}) {
        const std::vector<uint8_t> saved = SavedBytes(*cast);
        ASSERT_EQ(saved.size(), CSpellCast::kSavedSize);
        CObjectRef loaded = LoadFrom(saved, world);
        ASSERT_TRUE(loaded) << cast->GetPhase();
        auto& again = static_cast<CSpellCast&>(*loaded.Get());
        // Saving the loaded cast again and comparing bytes covers the stored fields that have no
        // getter checked below.
        EXPECT_EQ(SavedBytes(again), saved) << cast->GetPhase();
        EXPECT_EQ(again.GetPhase(), cast->GetPhase());
        EXPECT_EQ(again.GetCaster(), caster);
        EXPECT_EQ(again.GetTarget(), target);
        // The very same effect object is expected, not a copy, because the load finds it by its
        // key in the same world.
        EXPECT_EQ(again.GetMainEffect(), cast->GetMainEffect());
        EXPECT_EQ(again.GetSoundEffect(), cast->GetSoundEffect());
        EXPECT_EQ(again.GetLightEffect(), cast->GetLightEffect());
        EXPECT_EQ(again.GetSpell().GetKind(), cast->GetSpell().GetKind());
        EXPECT_EQ(again.GetSpell().effect.duration, cast->GetSpell().effect.duration);
        EXPECT_EQ(again.GetCountdown(), cast->GetCountdown());
        EXPECT_EQ(again.GetCastFlags(), cast->GetCastFlags());
        loaded.Release();
    }
    EXPECT_EQ(lasting->GetCastFlags(), CSpellCast::kFlagPeriodicHit) << "the round trip covered the flags";
}

TEST_F(SpellCastSaveTest, AHandBuiltBlockLoadsAndRunsOn) {
    CBlockBytes block;
    // The start point takes bytes 0 to 11, the caster key is at 12, the target key at 16, a second
    // point at 20 and the phase at 32. The odd-value test below patches the block at these
    // offsets.
    block.Point(26, 20, 1).I32(700).I32(701).Point(26, 20, 1.3f).I32(2);
    // The spell: its timed effect (code, scale, two zero bytes, duration, power,
    // radius), speed, range, targets, flags, mana, counter, price, value, eight
    // runes, the object flags and the required skill.
    block.U8(8).U8(16).U8(0).U8(0).I32(12).F32(20).F32(4);
    block.F32(15).F32(30).I32(1).I32(0).F32(5).I32(1).F32(80).I32(14);
    for (int i = 0; i < 8; ++i) block.U8(0);
    block.I32(0).I32(1);
    // The spell's id has the kind in its upper 16 bits, so kind 8 is 524288. Three effect keys
    // follow, none of which names an effect here, then the countdown 4, the flags 1 and a last
    // point.
    block.I32(8 << 16).I32(-1).I32(123456).I32(-1).I32(4).I32(1).Point(26, 20, 1);
    // The parts add up to 36 + 64 + 36 = 136 bytes; a field added to or dropped from the format
    // makes this fail before any value is misread.
    ASSERT_EQ(block.bytes.size(), CSpellCast::kSavedSize);

    CObjectRef loaded = LoadFrom(block.bytes, world);
    ASSERT_TRUE(loaded);
    auto& cast = static_cast<CSpellCast&>(*loaded.Get());
    EXPECT_EQ(cast.GetPhase(), CSpellCast::kPhaseEffect);
    EXPECT_EQ(cast.GetSpell().GetKind(), 8u);
    EXPECT_EQ(cast.GetSpell().effect.radius, 4.0f);
    EXPECT_EQ(cast.GetSpell().speed, 15.0f);
    EXPECT_EQ(cast.GetCaster(), caster);
    EXPECT_EQ(cast.GetTarget(), target);
    EXPECT_EQ(cast.GetSoundEffect(), nullptr) << "a key that names no effect gives none";
    EXPECT_EQ(cast.GetCountdown(), 4);
    EXPECT_EQ(cast.GetCastFlags(), 1u);
    EXPECT_FALSE(cast.IsObstacleOn()) << "no cloud effect, no obstacle";
    EXPECT_EQ(SavedBytes(cast).size(), CSpellCast::kSavedSize);

    // Periodic hits fall on countdowns divisible by four, so the loaded 4 strikes in this very
    // step. The return value 1 says that the cast goes on.
    EXPECT_EQ(cast.Segment(), 1);
    ASSERT_EQ(targetHits->hits.size(), 1u);
    EXPECT_EQ(targetHits->hits[0].attacker, nullptr) << "the flag says a periodic hit was dealt";
    EXPECT_EQ(bystanderHits->hits.size(), 1u);
}

TEST_F(SpellCastSaveTest, ShortBlocksAreRefusedAndOddValuesEndTheCast) {
    CSpellCast* cast = Cast(Spell(8, 20, 12), caster, target);
    ASSERT_NE(cast, nullptr);
    std::vector<uint8_t> saved = SavedBytes(*cast);
    // Nothing at all, the start point alone, and one byte too few: a block is refused as a whole,
    // even when just its last byte is absent.
    for (size_t size : {size_t{0}, size_t{12}, CSpellCast::kSavedSize - 1}) {
        const std::vector<uint8_t> cut(saved.begin(), saved.begin() + static_cast<long>(size));
        EXPECT_FALSE(LoadFrom(cut, world)) << size;
    }
    struct SCase {
        size_t offset;
        int32_t value;
        bool ends;
    };
    // Unknown caster and target keys, a phase past the last and a start point that is no number.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    int32_t nanBits;
    std::memcpy(&nanBits, &nan, 4);
    // An unknown key costs the cast its caster or target but lets it run on. A phase of 7 or -3,
    // or a start point that is not a number, makes it load as over.
    for (const SCase& c : {SCase{12, 999999, false}, SCase{16, 999999, false}, SCase{32, 7, true},
                           SCase{32, -3, true}, SCase{0, nanBits, true}}) {
        std::vector<uint8_t> odd = saved;
        for (int i = 0; i < 4; ++i)
            odd[c.offset + size_t(i)] = static_cast<uint8_t>(uint32_t(c.value) >> (8 * i));
        // The first four bytes are the x of the start point; the same bits go into the x of the
        // block's last point, so both are not a number.
        if (c.offset == 0) std::copy_n(odd.begin(), 4, odd.end() - 12);
        CObjectRef loaded = LoadFrom(odd, world);
        ASSERT_TRUE(loaded) << c.offset;
        auto& again = static_cast<CSpellCast&>(*loaded.Get());
        if (c.offset == 12) {
            EXPECT_EQ(again.GetCaster(), nullptr);
        }
        if (c.offset == 16) {
            EXPECT_EQ(again.GetTarget(), nullptr);
        }
        EXPECT_EQ(again.GetPhase() == CSpellCast::kPhaseOver, c.ends) << c.offset;
        if (c.ends) {
            // The return value 0 tells the owner of the cast to drop it.
            EXPECT_EQ(again.Segment(), 0) << c.offset;
            EXPECT_FALSE(again.IsObstacleOn());
        }
    }
}

TEST_F(SpellCastSaveTest, AFirewallSurvivesAZoneSaveAndLoadWithItsObstacle) {
    CSpellCast* cast = Cast(Spell(6, 20, 30), nullptr, nullptr, kTargetAt, 0, {26, 14, 0});
    ASSERT_NE(cast, nullptr);
    Tick(3);
    // The recording parts save nothing; the loading world makes server parts, whose
    // records the save must hold.
    for (CUnit* unit : {target, bystander})
        unit->SetSpecificPart(world.GetSpecificManager()->NewInstant(CUnitSpecific::kCreationKey));
    CMemoryStream saved;
    ASSERT_TRUE(world.WriteSave(saved));

    // A second world with the same zone, so whatever it knows of the wall can come from the save
    // alone.
    CCastRecordingWorld fresh;
    ASSERT_EQ(fresh.Create(), 1);
    ASSERT_EQ(fresh.NewZone("sample.mpr", "sample.mob", "sample"), 1);
    auto spans = [&fresh] {
        int32_t count = 0;
        fresh.GetAIMap().ForEachSpan(CAIMap::CellIndex(kTargetAt.x), CAIMap::CellIndex(kTargetAt.y),
                                     [&count](int32_t bottom, int32_t top, uint8_t kind, uint8_t grade) {
                                         if (bottom == 0 && top == 1 && kind == 3 && grade == 3) ++count;
                                     });
        return count;
    };
    // Counted before the load, so spans the zone itself has under the point don't blur the result.
    const int32_t before = spans();
    CMemoryStream stream(saved.Bytes());
    ASSERT_EQ(fresh.LoadSave(stream, nullptr), 1);
    ASSERT_EQ(fresh.GetSpellsInFlightCount(), 1u);
    auto* loaded = static_cast<CSpellCast*>(fresh.GetSpellsInFlight()[0].Get());
    EXPECT_TRUE(loaded->IsObstacleOn());
    EXPECT_EQ(spans(), before + 1);
    const auto* wall = dynamic_cast<CEffectWall*>(loaded->GetMainEffect());
    ASSERT_NE(wall, nullptr);
    EXPECT_EQ(wall->GetWallVector().x, -4.0f);
    EXPECT_EQ(wall->m_kind, 8208);
    // The first world hasn't been stepped since the save, so its cast still shows the saved
    // countdown.
    EXPECT_EQ(loaded->GetCountdown(), cast->GetCountdown());

    // A wall of duration 30 unblocks in its 32nd tick. Three ran before the save, so the 29th step
    // here does it, and the bound of 30 keeps a wall that never ends from hanging the test.
    for (int i = 0; i < 30 && loaded->IsObstacleOn(); ++i) fresh.StepWorld(false);
    EXPECT_FALSE(loaded->IsObstacleOn());
    EXPECT_EQ(spans(), before) << "the loaded wall unblocks at its end";
    fresh.Destroy();
}

} // namespace
