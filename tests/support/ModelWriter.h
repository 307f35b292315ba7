#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/Math.h"
#include "support/ResWriter.h"

// Builders of the model files: link tables, bone records, track data blocks, the
// menu rectangles registry, and the nested ".mod", ".bon" and ".anm" images.

// (node name, parent name) pairs; each string is written with its terminating zero.
std::string WriteLinkTable(const std::vector<std::pair<std::string, std::string>>& nodes);
// Corners as three floats each: six make the 72-byte record, eight the 96-byte one.
std::string WriteBoneRecord(const std::vector<CVector>& corners);

// One node's key frames for one animation.
struct STrackSource {
    std::vector<CQuaternion> rotations;
    std::vector<CVector> positions;
    uint32_t vertices = 0;                    // V
    std::vector<std::vector<CVector>> frames; // F frames of V offsets
};
std::string WriteTrack(const STrackSource& track);

// A "menus.reg" image with the eleven rectangles (entry k is {10k, 10k+1, 10k+2, 10k+3})
// in the order of the menu table; one key may be given other values.
std::string WriteMenusReg(const std::string& oddKey = {}, const std::vector<int32_t>& oddValues = {});

// A packed model: the ".mod" image holds the link table under the model name and the
// figures by node name; bones and animations (name → per-node blocks) likewise.
struct SPackedModel {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;
    std::vector<std::pair<std::string, std::string>> figures; // node, .fig bytes
    std::vector<std::pair<std::string, std::string>> bones;   // node, record
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> animations;
    bool withBones = true, withAnimations = true;

    // Adds name + ".mod", ".bon" and ".anm" to the archive.
    void AddTo(CResWriter& archive) const;
};

// The part names of the body and the head of the sample people.
inline constexpr const char* kSampleBodyPart = "bd";
inline constexpr const char* kSampleHeadPart = "hd";

// An area of a sample person's 256 × 256 skin picture in pixels, rows counted from the
// picture's top as CSamplePicture draws them (the top row is texture v 1).
struct SSkinArea {
    uint32_t left, top, right, bottom;
};
// Where the parts of the loose model "guard" take their sides from on a guard's skin
// ("guardskin_NN"). The head: the face (seen from before him), a side of the head (either
// side, so drawn the same both ways), the back and the crown; the torso: chest, side,
// back, shoulders and underside; an arm (all round), its hand's end; a leg (all round),
// its sole. Areas apart from these are not shown.
inline constexpr SSkinArea kGuardSkinFace{0, 0, 64, 64};
inline constexpr SSkinArea kGuardSkinHeadSide{64, 0, 128, 64};
inline constexpr SSkinArea kGuardSkinHeadBack{128, 0, 192, 64};
inline constexpr SSkinArea kGuardSkinCrown{192, 0, 256, 64};
inline constexpr SSkinArea kGuardSkinChest{0, 64, 128, 160};
inline constexpr SSkinArea kGuardSkinTorsoSide{128, 64, 192, 160};
inline constexpr SSkinArea kGuardSkinTorsoBack{192, 64, 256, 160};
inline constexpr SSkinArea kGuardSkinShoulders{128, 64, 192, 76};
inline constexpr SSkinArea kGuardSkinBelt{128, 148, 192, 160};
inline constexpr SSkinArea kGuardSkinArm{0, 160, 64, 256};
inline constexpr SSkinArea kGuardSkinHand{0, 240, 64, 256};
inline constexpr SSkinArea kGuardSkinLeg{64, 160, 128, 256};
inline constexpr SSkinArea kGuardSkinSole{64, 240, 128, 256};

// The sample set's "figures.res": the sky figure "nask0sky.fig", the packed model
// "hero" and the loose model "guard" (boxes of the hero's parts: the torso, the head on a
// neck with its hair, the hips, arms and legs of three; he looks along -y, his right hand
// at -x; his skin areas above), each with the animation "idle", the
// network heroes' packed man "unhuma" (body, hips, head, hair "hr.00", arms "rh1".."rh3",
// "lh1".."lh3", legs "rl1".."rl3", "ll1".."ll3", with "idle"), the interface's arrow
// "in25arrow.fig", the panels' picture plates (the hero's portrait "infaherome1face.fig",
// the skill buttons' "initqi1item.fig" and the hero's spell "spell0000.fig"), the hero's
// sword "unhumasw_03.st.1.fig", and the loose one-part models "crate" (a box with face
// normals), "gate" (a wall 8 long in y and 3 high that stands with the second morph value
// at 1 and is flat at 0), "lever" (a post with a handle that leans west with the second
// morph value at 0 and east at 1), "satchel" (a small flat bag, the body of the unit that
// holds a find), "unmoco2" (a small box), "unmowi" (a smaller box, the wisp), "st.tr.130" (the trap set on the ground), the
// menus' "unmoco1" (small boxes "Base", "save", "savelabel", "load" and "loadlabel") and
// the global map's plate, zone tiles and markers ("gmap_...").
void WriteSampleFigures(const std::filesystem::path& folder);
// The lever's post: its height, where the handle's pivot lies, and the farthest a corner
// of the handle lies from that pivot in either state.
inline constexpr float kSampleLeverPivot = 1.2f;
inline constexpr float kSampleLeverHandleReach = 1.2f;
// The sample set's "menus.res" holding "menus.reg" with the eleven menu rectangles.
void WriteSampleMenus(const std::filesystem::path& folder);
