// The particle kinds: each kind's set-up values, behaviour functions, texture and nodes.
#include <array>
#include <cmath>

#include "core/Fatal.h"
#include "effects/ParticleBehaviours.h"
#include "world/WorldClient.h"

namespace particles {
namespace {

// The three behaviours a kind runs with. Table rows point at one of the constants below, and
// ApplyKind copies the three function pointers into the particle's m_emit, m_update and m_node, so
// several kinds can share a family and differ just in their numbers and texture.
struct SFamily {
    ParticleEmitFunction emit;
    ParticleUpdateFunction update;
    // Null in the families whose rows ask for no nodes (ENodes::None), such as kSmokeTrail and
    // kVolcano. Giving such a row nodes means giving its family a node function too.
    ParticleNodeFunction node;
};

constexpr SFamily kSmokeTrail{EmitSmokeTrail, UpdateSmokeTrail, nullptr};
constexpr SFamily kArrowSmoke{EmitArrowSmoke, UpdateArrowSmoke, nullptr};
constexpr SFamily kAcidTrail{EmitAcidTrail, UpdateAcidTrail, nullptr};
constexpr SFamily kTendrilSmoke{EmitTendrilSmoke, UpdateTendrilSmoke, nullptr};
// Shares UpdateTendrilSmoke with kTendrilSmoke, so EmitSmokeLine has to leave its particles in a
// state that update understands. A change to the update reaches kind 8208 as well as 8193, 8195
// and 8196.
constexpr SFamily kSmokeLine{EmitSmokeLine, UpdateTendrilSmoke, NodeSmokeLine};
constexpr SFamily kSinglePuff{EmitSinglePuff, UpdateSinglePuff, NodeNothing};
constexpr SFamily kExplosion{EmitExplosion, UpdateExplosion, NodeExplosion};
constexpr SFamily kHeroBurst{EmitHeroBurst, UpdateHeroBurst, NodeHeroBurst};
constexpr SFamily kAcidSplash{EmitAcidSplash, UpdateAcidSplash, NodeAcidSplash};
constexpr SFamily kVolcano{EmitVolcano, UpdateVolcano, nullptr};
constexpr SFamily kFireworks{EmitFireworks, UpdateFireworks, NodeFireworks};
constexpr SFamily kPoisonCloud{EmitPoisonCloud, UpdatePoisonCloud, nullptr};
constexpr SFamily kFlameRing{EmitFlameRing, UpdateFlameRing, NodeFlameRing};
constexpr SFamily kHealingColumn{EmitHealingColumn, UpdateHealingColumn, NodeHealingColumn};
constexpr SFamily kBanshee{EmitBanshee, UpdateBanshee, NodeBanshee};
constexpr SFamily kTornado{EmitTornado, UpdateTornado, NodeTornado};
constexpr SFamily kStench{EmitStench, UpdateStench, NodeNothing};
constexpr SFamily kShell{EmitShell, UpdateShell, NodeNothing};
constexpr SFamily kAuraMark{EmitAuraMark, UpdateAuraMark, NodeNothing};
constexpr SFamily kSideGlow{EmitSideGlow, UpdateSideGlow, NodeNothing};
constexpr SFamily kWisp{EmitWisp, UpdateWisp, NodeNothing};
constexpr SFamily kHandGlow{EmitHandGlow, UpdateHandGlow, NodeHandGlow};
constexpr SFamily kStatusBubble{EmitStatusBubble, UpdateStatusBubble, NodeNothing};
constexpr SFamily kHealingSparkle{EmitHealingSparkle, UpdateHealingSparkle, NodeNothing};
constexpr SFamily kStarRing{EmitStarRing, UpdateStarRing, NodeStarRing};
constexpr SFamily kCastingOrbit{EmitCastingOrbit, UpdateCastingOrbit, NodeCastingOrbit};
constexpr SFamily kTwinSpiral{EmitTwinSpiral, UpdateTwinSpiral, NodeTwinSpiral};
constexpr SFamily kGathering{EmitGathering, UpdateGathering, NodeGathering};
constexpr SFamily kTeleportDisc{EmitTeleportDisc, UpdateTeleportDisc, NodeTeleportDisc};
constexpr SFamily kTeleportColumn{EmitTeleportColumn, UpdateTeleportColumn, NodeTeleportColumn};
constexpr SFamily kRisingRing{EmitRisingRing, UpdateRisingRing, NodeRisingRing};
constexpr SFamily kSingleGlow{EmitSingleGlow, UpdateSingleGlow, NodeNothing};
constexpr SFamily kFlashBurst{EmitFlashBurst, UpdateFlashBurst, NodeNothing};
constexpr SFamily kRisingSpiral{EmitRisingSpiral, UpdateRisingSpiral, NodeNothing};
constexpr SFamily kImplosion{EmitImplosion, UpdateImplosion, NodeImplosion};
constexpr SFamily kClayRingFamily{EmitClayRing, UpdateClayRing, NodeClayRing};
constexpr SFamily kSplashFamily{EmitSplash, UpdateSplash, NodeSplash};
constexpr SFamily kJetsFamily{EmitJets, UpdateJets, NodeJets};
constexpr SFamily kPathDotFamily{EmitPathDot, UpdatePathDot, NodePathDot};
constexpr SFamily kGroundMarkerFamily{EmitGroundMarker, UpdateGroundMarker, NodeGroundMarker};
constexpr SFamily kLinkFamily{EmitLink, UpdateLink, NodeLink};
constexpr SFamily kTendrilBurstFamily{EmitTendrilBurst, UpdateTendrilBurst, NodeTendrilBurst};
constexpr SFamily kSparklerFamily{EmitSparkler, UpdateSparkler, NodeSparkler};
constexpr SFamily kExitShimmer{EmitExitShimmer, UpdateExitShimmer, NodeNothing};

// How a kind's nodes are made (the letters of the kind table's notes).
enum class ENodes {
    // Each value selects a case of the switch at the end of ApplyKind, so a new value needs a case
    // there before a row can use it.
    None,
    OneBlank,     // (a) one node left as allocated
    Explosion,    // (b) fifteen nodes with drawn directions
    Launchers,    // (d) three nodes, words 12 and 13 zero
    Funnel,       // (f) six nodes of the funnel
    ZeroedWord13, // (g) word 13 of each node zero
    Splash,       // (h) one node, word 12 -100, word 13 the frame
    Link,         // (i) no nodes; kind scratch (-10, 0, 0)
    ClayRing,     // (j) ten nodes on turning directions
    Jets,         // (k) 4 to 8 nodes, drawn
    ExitArea,     // (l) no nodes; area 5 by 5
    Marker,       // (m) one node with a colour
    Spirals,      // (n) two nodes, word 13 = 100
    HandGlows,    // (o) two nodes
    Implosion,    // (p) one node
};

// The largest int32_t. It stands both as a particle limit (8199, 8200) and as a minimum emit count
// (8198, 8203, 8205), so code that adds to either field must allow for overflow.
constexpr int32_t kNoLimit = 2147483647;

// One kind's row; members left out keep the value after Create's common start.
struct SKindRow {
    // ApplyKind finds a row by its position, not by this number. The field exists so that
    // RowsInKindOrder can prove at compile time that position and kind agree.
    int32_t kind = 0;
    const char* texture = "";
    // These bits are ORed into the particle's flags, so a row can switch a flag on but cannot
    // clear one that was set earlier.
    uint32_t flags = 0; // besides bit 0
    int32_t chance = 100;
    int32_t minEmit = 0;
    float step = 1000.0f;
    int32_t limit = 500;
    int32_t frames = 16;
    // The Tornado kinds carry a packed colour here instead, with alpha in the top byte: 8272 has
    // 0x19000000 in its row, while the value for 8202 is computed in ApplyKind.
    int32_t hold = 10000;
    int32_t life = -1;
    CVector velocityMinimum{};
    CVector velocityMaximum{};
    float size = 1.0f;
    float growth = 0;
    float damping = 0;
    int32_t selector = 0;
    int32_t additive = 0;
    // Must point at a constant with static lifetime. The null default is there to be caught: a row
    // that forgets its family fails the static_assert below the table.
    const SFamily* family = nullptr;
    ENodes nodes = ENodes::None;
    // ApplyKind reads this for OneBlank and ZeroedWord13. Every other case that makes nodes sets
    // its own count, so changing the 15 of the explosion row, for example, has no effect unless
    // the case changes with it.
    int32_t nodeCount = 0;
};

constexpr uint32_t kCarrier = CParticle::kFlagNeedsCarrier;
constexpr uint32_t kPaused = CParticle::kFlagRunsPaused;
constexpr uint32_t kBody = CParticle::kFlagBodyPoint;
constexpr uint32_t kUnseen = CParticle::kFlagSkipUnseen;

// Has to stay constexpr, because kRows is itself a constant and is checked by a static_assert.
constexpr CVector V(float x, float y, float z) {
    return {x, y, z};
}

// The arrow and puff kinds share rows apart from their textures, as do several others.
constexpr SKindRow Tendril(int32_t kind) {
    // Designated initialisers must follow the member order of SKindRow, and a member left out
    // takes the default written there: here a step of 1000, a limit of 500 and no nodes. Kinds
    // 8193, 8195 and 8196 get this same row.
    return {.kind = kind,
            .texture = "TendriSmoke",
            .chance = 88,
            .minEmit = 6,
            .frames = 15,
            .hold = 1,
            .life = 32,
            .velocityMinimum = V(-0.2f, -0.2f, 0),
            .velocityMaximum = V(0.2f, 0.2f, 0),
            .size = 0.8f,
            .growth = 0.3f,
            .damping = 0.85f,
            .family = &kTendrilSmoke};
}
// Splash bursts (one node) and falling jets (drawn nodes) of the "RainSnow" texture.
constexpr SKindRow RainSnow(int32_t kind, int32_t minEmit, ENodes nodes) {
    // The nodes argument also picks the family and the count. Splash gives kSplashFamily with one
    // node; anything else gives kJetsFamily with a count of 0, because ApplyKind draws the number
    // of jets itself.
    return {.kind = kind,
            .texture = "RainSnow",
            .flags = kCarrier | kBody,
            .minEmit = minEmit,
            .limit = 300,
            .hold = 15,
            .life = 6,
            .velocityMinimum = V(-0.2f, -0.2f, -0.2f),
            .velocityMaximum = V(0.2f, 0.2f, 0.2f),
            .selector = 7,
            .family = nodes == ENodes::Splash ? &kSplashFamily : &kJetsFamily,
            .nodes = nodes,
            .nodeCount = nodes == ENodes::Splash ? 1 : 0};
}
// Kinds 8207 and 8241 to 8243 share this row. What separates them is word 13 of their node, which
// ApplyKind derives from the kind.
constexpr SKindRow Splash(int32_t kind) {
    return RainSnow(kind, 10, ENodes::Splash);
}
// Kinds 8244 to 8247 get identical rows with a minimum emit count of 45, against 10 for the
// splashes.
constexpr SKindRow Jets(int32_t kind) {
    return RainSnow(kind, 45, ENodes::Jets);
}
// A step of 0.06 replaces the default of 1000, as in the other trail rows (0.09 for 8192, 0.06 for
// 8210). The damping of 1.03 is the one value in the table above 1, so code shared with other
// kinds must not assume a factor that shrinks.
constexpr SKindRow ArrowSmoke(int32_t kind, const char* texture) {
    return {.kind = kind,
            .texture = texture,
            .minEmit = 1,
            .step = 0.06f,
            .frames = 15,
            .hold = 1,
            .life = 15,
            .velocityMinimum = V(-0.2f, -0.2f, -0.2f),
            .velocityMaximum = V(0.2f, 0.2f, 0.2f),
            .size = 0.3f,
            .damping = 1.03f,
            .family = &kArrowSmoke};
}
// Kinds 8213 to 8215 use a life of 15 and 8218 a life of 4; apart from that and the texture their
// rows are equal.
constexpr SKindRow Shell(int32_t kind, const char* texture, int32_t life) {
    return {.kind = kind,
            .texture = texture,
            .flags = kCarrier,
            .chance = 90,
            .minEmit = 1,
            .frames = 15,
            .hold = 1,
            .life = life,
            .velocityMinimum = V(-0.2f, -0.2f, -1),
            .velocityMaximum = V(0.2f, 0.2f, 0),
            .additive = 1,
            .family = &kShell};
}
// Twelve kinds, 8219 to 8230, use this row, and nothing but the kind number differs between them.
// Code that needs to tell them apart has to look at the kind.
constexpr SKindRow StarRing(int32_t kind) {
    return {.kind = kind,
            .texture = "Stun",
            .flags = kCarrier,
            .minEmit = 80,
            .hold = 2,
            .life = 14,
            .family = &kStarRing};
}
// Of the four kinds built here, 8234 is the exception: it emits at least 6 instead of 20, uses
// selector 2 instead of 0 and is additive. The velocity range stays at zero for all four.
constexpr SKindRow Gathering(int32_t kind, const char* texture, int32_t minEmit, int32_t hold,
                             int32_t selector, int32_t additive) {
    return {.kind = kind,
            .texture = texture,
            .flags = kCarrier | kBody,
            .minEmit = minEmit,
            .hold = hold,
            .life = 5,
            .selector = selector,
            .additive = additive,
            .family = &kGathering};
}
// Kinds 8235 to 8238 differ in texture and in life, which is 2 for 8235 and 8237 and 1 for 8236
// and 8238.
constexpr SKindRow Orbit(int32_t kind, const char* texture, int32_t life) {
    return {.kind = kind,
            .texture = texture,
            .flags = kCarrier,
            .minEmit = 10,
            .limit = 600,
            .hold = 1,
            .life = life,
            .velocityMinimum = V(-0.04f, -0.04f, -0.04f),
            .velocityMaximum = V(0.04f, 0.04f, 0.04f),
            .family = &kCastingOrbit};
}
// Life runs from 0 to 3 over the kinds 8260, 8261, 8262 and 8268 and is the one setting that
// differs between them, so these values must stay distinct.
constexpr SKindRow Aura(int32_t kind, int32_t life) {
    return {.kind = kind,
            .texture = "Stun",
            .flags = kCarrier | kBody,
            .minEmit = 3,
            .life = life,
            .selector = 2,
            .additive = 1,
            .family = &kAuraMark};
}
// Kinds 8206 and 8274 share this row. Its limit of 4000 is well above the default of 500, while
// life stays at the default of -1.
constexpr SKindRow HeroBurst(int32_t kind) {
    return {.kind = kind,
            .texture = "ChangeHero",
            .minEmit = 10,
            .limit = 4000,
            .hold = 1,
            .growth = 1.0f,
            .family = &kHeroBurst};
}
constexpr SKindRow Tornado(int32_t kind) {
    // Kind 8272 is the variant tied to a carrier and a body point. The Funnel case of ApplyKind
    // repeats this test to choose the matching node values, so the two must change together. For
    // 8202 the hold of 0 set here is a placeholder that the same case replaces with a colour.
    const bool carried = kind == 8272;
    return {.kind = kind,
            .texture = "Tornado",
            .flags = carried ? kCarrier | kBody : 0,
            .minEmit = 4,
            .limit = 800,
            .hold = carried ? 0x19000000 : 0,
            .growth = 0.2f,
            .selector = carried ? 7 : 0,
            .family = &kTornado,
            .nodes = ENodes::Funnel,
            .nodeCount = 6};
}

// clang-format off
constexpr SKindRow kRows[] = {
    {.kind = 8192, .texture = "FireSmoke", .chance = 88, .minEmit = 1, .step = 0.09f, .frames = 15, .hold = 1,
     .life = 15, .velocityMinimum = V(-0.2f, -0.2f, -1), .velocityMaximum = V(0.2f, 0.2f, 0), .size = 0.8f,
     .damping = 0.94f, .family = &kSmokeTrail},
    Tendril(8193),
    {.kind = 8194, .texture = "Explosion", .minEmit = 60, .limit = 600, .hold = 1, .life = 15,
     .velocityMinimum = V(-0.02f, -0.02f, -0.02f), .velocityMaximum = V(0.02f, 0.02f, 0.02f), .size = 0.6f,
     .growth = 1.0f, .damping = 0.8f, .family = &kExplosion, .nodes = ENodes::Explosion, .nodeCount = 15},
    Tendril(8195),
    Tendril(8196),
    {.kind = 8197, .texture = "Vulkan", .chance = 88, .minEmit = 2, .limit = 400, .hold = 1, .life = 16,
     .velocityMinimum = V(0.2f, 0.5f, 0), .velocityMaximum = V(0.3f, 4, 0), .size = 2.5f,
     .growth = 4.0f * 0.015625f, .damping = 0.99f, .family = &kVolcano},
    {.kind = 8198, .texture = "Healing", .flags = kCarrier, .minEmit = kNoLimit, .hold = 1, .life = 8,
     .size = 0.5f, .additive = 1, .family = &kHealingColumn},
    {.kind = 8199, .texture = "PoisonCloud", .chance = 50, .minEmit = 1, .limit = kNoLimit, .frames = 15,
     .hold = 1, .life = 3236, .family = &kPoisonCloud},
    {.kind = 8200, .texture = "PoisonCloud", .chance = 50, .minEmit = 1, .limit = kNoLimit, .frames = 15,
     .hold = 1, .life = 3236, .family = &kPoisonCloud},
    {.kind = 8201, .texture = "Fireworks", .chance = 88, .minEmit = 20, .hold = 100,
     .velocityMinimum = V(-0.1f, -0.1f, -0.02f), .velocityMaximum = V(0.1f, 0.1f, 0.02f), .growth = 0.3f,
     .additive = 1, .family = &kFireworks, .nodes = ENodes::Launchers, .nodeCount = 3},
    Tornado(8202),
    {.kind = 8203, .texture = "FireSmoke", .flags = kCarrier, .minEmit = kNoLimit, .hold = 1,
     .family = &kFlameRing},
    {.kind = 8204, .texture = "AcidRay", .minEmit = 128, .limit = 400, .hold = 1, .growth = 1.0f,
     .family = &kAcidSplash, .nodes = ENodes::ZeroedWord13, .nodeCount = 1},
    {.kind = 8205, .texture = "Banshee", .flags = kCarrier, .minEmit = kNoLimit, .hold = 1, .family = &kBanshee},
    HeroBurst(8206),
    Splash(8207),
    {.kind = 8208, .texture = "TendriSmoke", .chance = 88, .minEmit = 20, .limit = 1500, .frames = 15, .hold = 1,
     .life = 32, .velocityMinimum = V(-0.2f, -0.2f, 0), .velocityMaximum = V(0.2f, 0.2f, 0), .size = 0.8f,
     .growth = 0.3f, .damping = 0.85f, .family = &kSmokeLine, .nodes = ENodes::OneBlank, .nodeCount = 1},
    ArrowSmoke(8209, "FireArrowSmoke"),
    {.kind = 8210, .texture = "AcidRay", .minEmit = 1, .step = 0.06f, .frames = 15, .hold = 1, .life = 15,
     .velocityMinimum = V(-1, -1, -1), .velocityMaximum = V(1, 1, 1), .size = 0.3f, .family = &kAcidTrail},
    {.kind = 8211, .texture = "Stench", .flags = kCarrier, .chance = 80, .minEmit = 5, .frames = 15, .hold = 3,
     .life = 45, .velocityMinimum = V(-1, -1, -1), .velocityMaximum = V(1, 1, 1), .family = &kStench},
    {.kind = 8212, .texture = "Link", .chance = 80, .minEmit = 10, .frames = 15, .hold = 3, .life = 45,
     .velocityMinimum = V(-0.2f, -0.2f, -0.2f), .velocityMaximum = V(0.2f, 0.2f, 0.2f), .family = &kLinkFamily,
     .nodes = ENodes::Link},
    Shell(8213, "ProtectionA", 15),
    Shell(8214, "ProtectionE", 15),
    Shell(8215, "ProtectionF", 15),
    {.kind = 8216, .texture = "ClayRing", .minEmit = 80, .hold = 2, .life = 15, .additive = 1,
     .family = &kClayRingFamily, .nodes = ENodes::ClayRing, .nodeCount = 10},
    {.kind = 8217, .texture = "Teleport", .minEmit = 20, .limit = 320, .hold = 1, .life = 14,
     .family = &kTeleportDisc, .nodes = ENodes::ZeroedWord13, .nodeCount = 1},
    Shell(8218, "AntiMagic", 4),
    StarRing(8219), StarRing(8220), StarRing(8221), StarRing(8222), StarRing(8223), StarRing(8224),
    StarRing(8225), StarRing(8226), StarRing(8227), StarRing(8228), StarRing(8229), StarRing(8230),
    Gathering(8231, "FireSmoke", 20, 5, 0, 0),
    Gathering(8232, "Casting8", 20, 1, 0, 0),
    Gathering(8233, "Casting7", 20, 5, 0, 0),
    Gathering(8234, "Casting4", 6, 1, 2, 1),
    Orbit(8235, "Casting2", 2),
    Orbit(8236, "Casting3", 1),
    Orbit(8237, "Casting6", 2),
    Orbit(8238, "Casting1", 1),
    {.kind = 8239, .texture = "Teleport", .flags = kCarrier, .minEmit = 25, .hold = 1, .life = 14,
     .family = &kRisingRing},
    {.kind = 8240, .texture = "TendriLight", .chance = 88, .minEmit = 250, .limit = 600, .frames = 15, .hold = 1,
     .life = 15, .velocityMinimum = V(-0.2f, -0.2f, -0.2f), .velocityMaximum = V(0.2f, 0.2f, 0.2f), .additive = 1,
     .family = &kTendrilBurstFamily},
    Splash(8241),
    Splash(8242),
    Splash(8243),
    Jets(8244), Jets(8245), Jets(8246), Jets(8247),
    {.kind = 8248, .texture = "ZoneExit", .flags = kUnseen, .minEmit = 10, .limit = 600, .family = &kExitShimmer,
     .nodes = ENodes::ExitArea},
    {.kind = 8249, .texture = "ShapeChange", .flags = kPaused, .minEmit = 2500, .limit = 2500,
     .family = &kPathDotFamily},
    {.kind = 8250, .texture = "ShapeChange", .flags = kPaused, .minEmit = 128, .limit = 128,
     .family = &kGroundMarkerFamily, .nodes = ENodes::Marker, .nodeCount = 1},
    {.kind = 8251, .texture = "ShapeChange", .flags = kPaused, .minEmit = 256, .limit = 256,
     .family = &kGroundMarkerFamily, .nodes = ENodes::Marker, .nodeCount = 1},
    {.kind = 8252, .texture = "Bag", .flags = kCarrier, .minEmit = 100, .limit = 800,
     .family = &kSparklerFamily, .nodes = ENodes::ZeroedWord13, .nodeCount = 80},
    {.kind = 8253, .texture = "Casting6", .minEmit = 1, .limit = 1, .family = &kSingleGlow},
    {.kind = 8254, .texture = "Teleport", .minEmit = 50, .limit = 800, .hold = 3, .life = 10, .additive = 1,
     .family = &kTeleportColumn, .nodes = ENodes::OneBlank, .nodeCount = 1},
    {.kind = 8255, .texture = "Casting2", .flags = kCarrier, .minEmit = 30, .limit = 600, .hold = 1,
     .family = &kTwinSpiral, .nodes = ENodes::Spirals, .nodeCount = 2},
    {.kind = 8256, .texture = "Casting1", .flags = kCarrier, .minEmit = 30, .limit = 600, .hold = 1,
     .family = &kTwinSpiral, .nodes = ENodes::Spirals, .nodeCount = 2},
    {.kind = 8257, .texture = "FireArrowSmoke", .flags = kCarrier | kBody, .minEmit = 1, .life = 15,
     .selector = 7, .family = &kSinglePuff},
    {.kind = 8258, .texture = "AcidRay", .flags = kCarrier | kBody, .minEmit = 1, .life = 15, .selector = 7,
     .family = &kSinglePuff},
    {.kind = 8259, .texture = "Casting6", .flags = kCarrier | kBody, .minEmit = 10, .limit = 300, .selector = 7,
     .additive = 1, .family = &kFlashBurst},
    Aura(8260, 0),
    Aura(8261, 1),
    Aura(8262, 2),
    {.kind = 8263, .texture = "Stun", .flags = kCarrier | kBody, .minEmit = 2, .selector = 7, .additive = 1,
     .family = &kSideGlow},
    {.kind = 8264, .texture = "Stun", .flags = kCarrier | kBody, .minEmit = 4, .limit = 300, .selector = 7,
     .additive = 1, .family = &kWisp},
    {.kind = 8265, .texture = "Link", .flags = kCarrier | kBody, .minEmit = 5, .limit = 300, .selector = 1,
     .additive = 1, .family = &kRisingSpiral},
    {.kind = 8266, .texture = "VisionFog", .flags = kCarrier, .minEmit = 8, .limit = 300, .life = 0xFF,
     .additive = 1, .family = &kHandGlow, .nodes = ENodes::HandGlows, .nodeCount = 2},
    {.kind = 8267, .texture = "VisionFog", .flags = kCarrier, .minEmit = 8, .limit = 300, .life = 0xFF0000,
     .additive = 1, .family = &kHandGlow, .nodes = ENodes::HandGlows, .nodeCount = 2},
    Aura(8268, 3),
    {.kind = 8269, .texture = "Stun", .flags = kCarrier | kBody, .minEmit = 1, .limit = 300, .additive = 1,
     .family = &kStatusBubble},
    ArrowSmoke(8270, "RikArrowSmoke"),
    {.kind = 8271, .texture = "Healing", .flags = kCarrier | kBody, .minEmit = 8, .limit = 300, .selector = 7,
     .additive = 1, .family = &kHealingSparkle},
    Tornado(8272),
    {.kind = 8273, .texture = "ZoneExit", .flags = kCarrier | kBody, .minEmit = 1, .limit = 300, .selector = 7,
     .family = &kImplosion, .nodes = ENodes::Implosion, .nodeCount = 1},
    HeroBurst(8274),
};
// clang-format on

// Every kind has its row, in kind order, and its behaviour family.
constexpr bool RowsInKindOrder() {
    // Row i must hold kind kFirstKind + i. With the first row at 8192, row 15 has to be 8207; a
    // row that is missing, doubled or out of order shifts the ones after it and makes this return
    // false.
    for (size_t i = 0; i < std::size(kRows); ++i)
        if (kRows[i].kind != CParticle::kFirstKind + static_cast<int32_t>(i) || !kRows[i].family)
            return false;
    return true;
}
// This is what lets ApplyKind index the table by subtraction and follow the family pointer without
// checking either at run time. A new kind needs its row at the right place and a matching
// kKindCount, or the build stops here.
static_assert(std::size(kRows) == CParticle::kKindCount && RowsInKindOrder());

// A direction biased upward for an explosion node (at most ten tries, then normalised).
CVector ExplosionDirection() {
    // Works by rejection: draw a point in a cube, raise it by 0.7, and keep it if it lies inside
    // the unit sphere. The kept points lean upward. Each coordinate is drawn in its own statement,
    // which fixes the order in which the random sequence is used.
    CVector d;
    for (int tries = 0; tries < 10; ++tries) {
        // Maps a 32-bit draw onto -1 to 1: a draw of 0 gives -1, and 4294967295 divided by
        // 2147483647.5 is 2, which gives 1.
        d.x = static_cast<float>(Next()) / 2147483647.5f - 1.0f;
        d.y = -1.0f + 2.0f * Unit(Next());
        // The lift comes before the length test, so it shapes which points are kept: a raw z of
        // -0.5 becomes 0.2, while a raw 0.5 becomes 1.2 and is rejected.
        d.z = -1.0f + 2.0f * Unit(Next()) + 0.7f;
        if (d.LengthSquared() < 1.0f) break;
    }
    // Kept points have a length below 1, and after ten misses the last draw is used although it is
    // longer. Dividing by the length brings both to unit length, so the caller's speed alone
    // decides how fast the node goes.
    return d * (1.0f / d.Length());
}

} // namespace
} // namespace particles

// Looks up the row for the kind already stored in the particle, copies its values and then
// prepares the nodes. The kind must be set before the call, and so must m_localPosition, which the
// ClayRing case copies into its nodes.
void CParticle::ApplyKind() {
    using namespace particles;
    const int32_t kind = GetKind();
    // Has to come before the lookup, since the index is simply kind - kFirstKind: 8207 gives row
    // 15, and a kind outside the range would point outside the table.
    if (kind < kFirstKind || kind > kLastKind) ReportFatalError("CParticle::Create().\nUnknown ETypeID.\n");
    const SKindRow& row = kRows[static_cast<size_t>(kind - kFirstKind)];
    // Flags set earlier survive, because the row's bits are added to them. The fields below are
    // overwritten instead, even where the row just holds a default, so a caller's own value has to
    // be set after this method.
    SetFlags(GetFlags() | row.flags);
    m_emitChance = row.chance;
    m_minEmitCount = row.minEmit;
    m_emitDistanceStep = row.step;
    m_particleLimit = row.limit;
    m_frameCount = row.frames;
    m_frameHold = row.hold;
    m_particleLife = row.life;
    m_velocityMinimum = row.velocityMinimum;
    m_velocityMaximum = row.velocityMaximum;
    m_size = row.size;
    m_growth = row.growth;
    m_damping = row.damping;
    m_bodyPointSelector = row.selector;
    m_additive = row.additive;
    m_emit = row.family->emit;
    m_update = row.family->update;
    m_node = row.family->node;
    m_textureName = row.texture;

    // Must follow the copies above: the Funnel case writes a colour into m_frameHold, which the
    // row's hold would otherwise overwrite.
    switch (row.nodes) {
    case ENodes::None:
        break;
    case ENodes::OneBlank:
    case ENodes::ZeroedWord13:
        // Both cases size the list and write no words. The count is 1 for kinds 8204, 8208, 8217
        // and 8254, and 80 for 8252. That 80 has to match kSparks in ParticleLinks.cpp, as
        // EmitSparkler emits nothing with fewer nodes.
        SetNodeCount(static_cast<size_t>(row.nodeCount));
        break;
    case ENodes::Explosion:
        SetNodeCount(15);
        // Each node uses random numbers in a fixed order: direction, speed, then words 9 and 10.
        // Reordering these lines changes every explosion drawn from a given random state.
        for (CParticleNode& node : m_nodes) {
            SetNodeVector(node, 0, {});
            const CVector direction = ExplosionDirection();
            // A draw of 0 gives 0.8 and the largest draw 1.2. The further factor of 0.8 below
            // makes the stored vector 0.64 to 0.96 long, because the direction has unit length.
            const float speed = 0.8f + static_cast<float>(Next()) * 0.4f / 4294967295.0f;
            SetNodeVector(node, 3, direction * (speed * 0.8f));
            node.w[6] = 0;
            node.w[7] = 0.4f;
            node.w[8] = 0.7f;
            // Node words are floats, so whole numbers are stored converted: 0 to 5 here and 0 or 1
            // in word 10.
            node.w[9] = static_cast<float>(Next() % 6);
            node.w[10] = static_cast<float>(Next() & 1);
            node.w[12] = 0;
        }
        break;
    case ENodes::Launchers:
        SetNodeCount(3);
        break;
    case ENodes::Funnel: {
        SetNodeCount(6);
        // Spaces the six nodes 2.4 apart in word 2: 0, 2.4, 4.8, 7.2, 9.6 and 12.
        for (size_t k = 0; k < 6; ++k) m_nodes[k].w[2] = static_cast<float>(k) * 12.0f * 0.2f;
        const bool carried = kind == 8272;
        // Words 9 to 11 are filled on node 0 alone, so they act as settings for the funnel as a
        // whole and are not repeated on the other five nodes.
        m_nodes[0].w[9] = carried ? 4.8f : 12.0f;
        m_nodes[0].w[10] = carried ? 0.0f : 0.5f;
        m_nodes[0].w[11] = carried ? 0.997f : 0.99f;
        if (!carried) {
            // The particle colour: alpha 25 with the colour of the world's main light.
            CWorldClient* world = GetClientWorld();
            // Without a client world the colour comes from a value-initialised CLightColor, so the
            // effect can still be set up. The light is read once here, and later changes to it do
            // not reach m_frameHold through this method.
            const CLightColor light = world ? world->GetSunlight() : CLightColor{};
            // Turns a light channel into a byte, cutting off the fraction: 0.5 gives 127.5 and so
            // 127. The mask keeps a channel above 1 from spilling into its neighbour; 1.5 gives
            // 382, of which 126 remains.
            const auto channel = [](float c) {
                return static_cast<uint32_t>(static_cast<int32_t>(255.0f * c)) & 0xFF;
            };
            // Red, green and blue go into the three bytes below the alpha: a light of (1, 0.5, 0)
            // gives 0x19FF7F00. An alpha of 25 leaves the top bit clear, so the value stays
            // positive as an int32_t.
            m_frameHold = static_cast<int32_t>(0x19000000u | channel(light.r) << 16 | channel(light.g) << 8 |
                                               channel(light.b));
        }
        break;
    }
    case ENodes::Splash:
        SetNodeCount(1);
        m_nodes[0].w[12] = -100;
        // The splash kinds are not consecutive, hence the special case: 8207 gives 12, and 8241,
        // 8242 and 8243 give 13, 14 and 15.
        m_nodes[0].w[13] = static_cast<float>(kind == 8207 ? 12 : kind - 8241 + 13);
        break;
    case ENodes::Link:
        // The node list has to stay empty here, because EmitLink takes an empty list as the sign
        // to build the link's frame from this vector. A different link vector therefore has to be
        // stored before the first emission.
        m_kindScratchVector = {-10.0f, 0, 0};
        break;
    case ENodes::ClayRing:
        SetNodeCount(10);
        for (size_t k = 0; k < 10; ++k) {
            CParticleNode& node = m_nodes[k];
            // Words 0 to 2 and words 3 to 5 start at the same point, the particle system's local
            // position at the time of this call.
            SetNodeVector(node, 0, m_localPosition);
            SetNodeVector(node, 3, m_localPosition);
            // 0.62832 is a tenth of a full turn in radians, so the ten directions stand 36 degrees
            // apart: k = 0 gives (0, 1), and k = 5 gives about (0, -1).
            node.w[6] = std::sin(static_cast<float>(k) * 0.62832f);
            node.w[7] = std::cos(static_cast<float>(k) * 0.62832f);
            node.w[8] = 0;
            node.w[13] = 14;
        }
        break;
    case ENodes::Jets:
        // The remainder is 0 to 4, which gives 4 to 8 nodes. The nodeCount of 0 in the row is not
        // used.
        SetNodeCount(4 + Next() % 5);
        break;
    case ENodes::ExitArea:
        m_areaHalfWidth = m_areaHalfDepth = 5.0f;
        break;
    case ENodes::Marker:
        SetNodeCount(1);
        // A 24-bit colour fits a float exactly (0xFF4040 is 16728128, below 16777216), so it can
        // be converted back without loss. With an alpha byte on top that would no longer hold in
        // general.
        m_nodes[0].w[12] = kind == 8250 ? static_cast<float>(0x40FF40) : static_cast<float>(0xFF4040);
        break;
    case ENodes::Spirals:
        SetNodeCount(2);
        for (CParticleNode& node : m_nodes) node.w[13] = 100;
        break;
    case ENodes::HandGlows:
        SetNodeCount(2);
        for (size_t k = 0; k < 2; ++k) {
            m_nodes[k].w[12] = -1;
            // Numbers the two nodes 0 and 1, so that code handed a single node can tell which of
            // the pair it has.
            m_nodes[k].w[13] = static_cast<float>(k);
        }
        break;
    case ENodes::Implosion:
        SetNodeCount(1);
        m_nodes[0].w[13] = 30;
        m_nodes[0].w[6] = 0;
        m_nodes[0].w[7] = 1.0f;
        break;
    }
}
