#include "support/SampleScreens.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "items/ItemDatabase.h"
#include "items/ItemLooks.h"
#include "items/SpellDatabase.h"
#include "render/MmpPicture.h"
#include "support/MediaWriter.h"
#include "support/ModelWriter.h"
#include "support/ResWriter.h"
#include "support/SampleDatabases.h"
#include "support/SampleGlobalMap.h"
#include "support/SampleMenuScene.h"
#include "support/SamplePicture.h"

namespace {

constexpr uint32_t kScreensDark = 0xFF2A2218u, kScreensWords = 0xFFF4E6C0u, kScreensCell = 0xFF665544u,
                   kScreensCellRim = 0xFFAA9966u;

// A construction panel, 400 x 400 as the screen shows it, cut into the quarters
// "<prefix>1".."<prefix>4" that each show 200 x 200 pixels from (28, 28).
class CPanelQuarters {
public:
    CPanelQuarters() : m_panel(400, 400, 0xFF3A3024u) {}
    CSamplePicture& Panel() { return m_panel; }
    // A cell of 100 x 100 at the panel's point, with its word above the picture.
    void Cell(uint32_t x, uint32_t y, const char* word) {
        m_panel.Fill(x, y, x + 100, y + 100, kScreensCellRim);
        m_panel.Fill(x + 15, y + 15, x + 85, y + 85, kScreensCell);
        if (*word) m_panel.Text(x + 2, y + 1, x + 98, y + 15, word, kScreensDark, 11);
    }
    void AddTo(CResWriter& textures, const std::string& prefix) const {
        for (uint32_t quarter = 0; quarter < 4; ++quarter) {
            CSamplePicture cut(256, 256, 0xFF3A3024u);
            const uint32_t ox = quarter % 2 * 200, oy = quarter / 2 * 200;
            for (uint32_t y = 0; y < 200; ++y)
                for (uint32_t x = 0; x < 200; ++x) cut.Set(28 + x, 28 + y, m_panel.At(ox + x, oy + y));
            cut.AddTo(textures, prefix + std::to_string(quarter + 1), kMmpFormat4444);
        }
    }

private:
    CSamplePicture m_panel;
};

// Panel points are the screen's less (200, 100). The right half holds the eight part
// cells, two columns of four.
void AddConstructionPanels(CResWriter& textures) {
    {
        CPanelQuarters spell;
        spell.Panel().Text(10, 20, 190, 130,
                           "Spell making\nPut a spell and its plan below, runes on the right.", kScreensWords,
                           14);
        spell.Cell(0, 150, "Spell");
        spell.Cell(100, 150, "Plan");
        for (uint32_t k = 0; k < 8; ++k) spell.Cell(200 + 100 * (k / 4), 100 * (k % 4), "Rune");
        spell.AddTo(textures, "constrspell");
    }
    {
        CPanelQuarters item;
        item.Panel().Text(10, 10, 190, 95, "Smithy\nA plan, its materials and a spell make an item.",
                          kScreensWords, 14);
        item.Cell(0, 150, "Item");
        item.Cell(100, 100, "Plan");
        item.Cell(100, 200, "Spell");
        for (uint32_t k = 0; k < 8; ++k) item.Cell(200 + 100 * (k / 4), 100 * (k % 4), "Material");
        item.AddTo(textures, "constritem");
    }
}

// Goods' pictures: a plate with the good drawn plainly in its material's colour and its
// name below or beside it. Weapons stand upright in the left 42 pixels, the strip the
// weapon panel shows; quick items are 64 x 64, as the quick-item panel reads them. The
// slot screens and panels read the packed form.
constexpr uint32_t kGoodPlate = 0xFF3A3024u, kGoodFace = 0xFF4A3E30u, kGoodParchment = 0xFFE8DCC0u,
                   kGoodInk = kSampleGoodsInk, kGoodGold = 0xFFE8C040u;
constexpr float kGoodPi = 3.14159265f;
// The strips and trade panels print a good's price over the lower part of its cell, which
// takes the rows of a 128-row picture from about 99 down: names end above them.
constexpr uint32_t kGoodNameTop = 58, kGoodNameBottom = 97;

class CGoodPicture {
public:
    explicit CGoodPicture(uint32_t side) : m_picture(side, side, kGoodPlate) {
        m_picture.Fill(2, 2, side - 2, side - 2, kScreensCellRim);
        m_picture.Fill(5, 5, side - 5, side - 5, kGoodFace);
    }
    CSamplePicture& Picture() { return m_picture; }
    // A line of the thickness from one point to the other.
    void Line(float x0, float y0, float x1, float y1, float thickness, uint32_t colour) {
        const float length = std::max(std::hypot(x1 - x0, y1 - y0), 1.0f);
        for (float t = 0; t <= length; t += 0.5f)
            Disc(x0 + (x1 - x0) * t / length, y0 + (y1 - y0) * t / length, thickness / 2, colour);
    }
    void Disc(float cx, float cy, float radius, uint32_t colour) {
        for (float y = std::floor(cy - radius); y <= cy + radius; ++y)
            for (float x = std::floor(cx - radius); x <= cx + radius; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius && x >= 0 && y >= 0)
                    m_picture.Set(static_cast<uint32_t>(x), static_cast<uint32_t>(y), colour);
    }
    void Words(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, const std::string& words,
               uint32_t colour = kSampleGoodsWords, int pixelHeight = 18) {
        m_picture.Text(x0, y0, x1, y1, words, colour, pixelHeight);
    }
    // The name across the picture below the good (which ends by row kGoodNameTop), above
    // where the price goes; a little smaller, so that two lines fit.
    void Name(const std::string& words, uint32_t colour = kSampleGoodsWords) {
        Words(6, kGoodNameTop, m_picture.Width() - 6, kGoodNameBottom, words, colour, 16);
    }
    // Adds the picture under the name unless one is there already.
    void AddTo(SampleGoodsPictureList& goods, const std::string& name) const {
        if (std::ranges::find(goods, name, &SampleGoodsPictureList::value_type::first) == goods.end())
            goods.emplace_back(name, m_picture);
    }

private:
    CSamplePicture m_picture;
};

std::string Numbered(const char* format, int32_t number) {
    char name[48];
    std::snprintf(name, sizeof name, format, static_cast<int>(number));
    return name;
}

std::string Capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

uint32_t MaterialColour(const CItemMaterial& material) {
    if (material.materialClass == "wood") return 0xFF9A6A3Au;
    return material.name == "steel" ? 0xFFD8E0F0u : 0xFF9098A0u;
}

// A weapon upright in the strip: a blade with its guard and grip, or a bow, its string
// and an arrow.
void DrawWeapon(CGoodPicture& good, int32_t type, uint32_t colour) {
    constexpr int32_t kBow = 5, kCrossbow = 6;
    if (type == kBow || type == kCrossbow) {
        for (float y = 10; y < 118; y += 0.5f)
            good.Disc(10 + 20 * std::sin((y - 10) / 108 * kGoodPi), y, 2.5f, colour);
        good.Line(10, 10, 10, 118, 1, 0xFFF0F0E0u);
        good.Line(10, 64, 38, 64, 2, 0xFFC8B080u);
        good.Line(32, 59, 38, 64, 2, 0xFFC8B080u);
        good.Line(32, 69, 38, 64, 2, 0xFFC8B080u);
        if (type == kCrossbow) good.Line(4, 70, 38, 70, 4, 0xFF6A4A2Au);
        return;
    }
    good.Picture().Fill(18, 10, 24, 84, colour); // the blade, point up
    good.Line(21, 4, 18, 10, 3, colour);
    good.Line(21, 4, 24, 10, 3, colour);
    good.Picture().Fill(8, 84, 34, 90, 0xFFB08840u);   // guard
    good.Picture().Fill(18, 90, 24, 116, 0xFF604020u); // grip
    good.Disc(21, 118, 4, 0xFFB08840u);                // pommel
}

// Armour of the type above the name: a helmet's dome, or a coat of mail with its sleeves.
void DrawArmour(CGoodPicture& good, int32_t type, uint32_t colour) {
    if (type == 0) {
        for (float y = 10; y < 46; ++y) {
            const float half = std::sqrt(std::max(0.0f, 36 * 36 - (46 - y) * (46 - y)));
            good.Line(64 - half, y, 64 + half, y, 1, colour);
        }
        good.Picture().Fill(24, 46, 104, 53, 0xFF706050u); // rim
        good.Picture().Fill(60, 46, 68, 60, colour);       // nose guard
        return;
    }
    good.Picture().Fill(44, 10, 84, 60, colour); // body
    good.Line(46, 15, 28, 46, 12, colour);       // sleeves
    good.Line(82, 15, 100, 46, 12, colour);
    good.Picture().Fill(56, 10, 72, 17, kGoodFace); // neck
    for (uint32_t y = 20; y < 60; y += 6)
        for (uint32_t x = 46 + (y / 6) % 2 * 3; x < 82; x += 6) good.Picture().Set(x, y, 0xFF505860u);
}

void DrawParchment(CGoodPicture& good, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    good.Picture().Fill(x0, y0, x1, y1, kGoodParchment);
    good.Picture().Fill(x0, y0, x1, y0 + 4, 0xFFC8B890u);
    good.Picture().Fill(x0, y1 - 4, x1, y1, 0xFFC8B890u);
}

void AddWeaponAndArmourPictures(SampleGoodsPictureList& goods, const CItemDatabase& items) {
    const auto& materials = items.Materials().Records();
    const auto& weapons = items.Weapons().Records();
    const auto& armour = items.Armor().Records();
    // A weapon's name stands beside it, above where the price goes.
    constexpr uint32_t kBesideWeapon = 42;
    for (size_t w = 0; w < weapons.size(); ++w)
        for (size_t m = 0; m < materials.size(); ++m) {
            CGoodPicture good(128);
            DrawWeapon(good, weapons[w].type, MaterialColour(materials[m]));
            good.Words(kBesideWeapon, 24, 124, kGoodNameBottom,
                       Capitalised(materials[m].name) + "\n" + Capitalised(weapons[w].name));
            good.AddTo(goods, "unhuma" + GetWeaponSkinName(static_cast<int32_t>(w), static_cast<int32_t>(m)));
        }
    for (size_t a = 0; a < armour.size(); ++a)
        for (size_t m = 0; m < materials.size(); ++m) {
            CGoodPicture good(128);
            DrawArmour(good, armour[a].type, MaterialColour(materials[m]));
            good.Name(Capitalised(materials[m].name) + " " + armour[a].name);
            good.AddTo(goods, "unhuma" + GetArmorSkinName(static_cast<int32_t>(a), static_cast<int32_t>(m)));
        }
    // Plans of weapons and armour ("<code>_<NN>.<variant>"): parchment with the outline.
    const auto plan = [&goods](const char* code, const CItemPrototype& prototype, bool weapon, int32_t type) {
        CGoodPicture good(128);
        DrawParchment(good, 4, 4, 124, 124);
        if (weapon) {
            DrawWeapon(good, type, kGoodInk);
            good.Words(kBesideWeapon, 24, 124, kGoodNameBottom, Capitalised(prototype.name) + "\nplan",
                       kGoodInk);
        } else {
            DrawArmour(good, type, kGoodInk);
            good.Name(Capitalised(prototype.name) + " plan", kGoodInk);
        }
        char name[32];
        std::snprintf(name, sizeof name, "%s_%.2d.%d", code, static_cast<int>(prototype.number),
                      static_cast<int>(prototype.variant));
        good.AddTo(goods, name);
    };
    for (const CWeaponPrototype& weapon : weapons)
        plan(GetWeaponTypeCode(weapon.type), weapon, true, weapon.type);
    for (const CArmorPrototype& piece : armour) plan(GetArmorTypeCode(piece.type), piece, false, piece.type);
}

void AddOtherGoodsPictures(SampleGoodsPictureList& goods, const CItemDatabase& items) {
    const auto& materials = items.Materials().Records();
    // Quick items: a scroll for those without a material, a wand of each material.
    for (const CQuickItemPrototype& quick : items.QuickItems().Records()) {
        CGoodPicture scroll(64);
        DrawParchment(scroll, 14, 12, 50, 52);
        for (uint32_t y = 20; y < 46; y += 6) scroll.Picture().Fill(19, y, 45, y + 2, kGoodInk);
        scroll.AddTo(goods, Numbered("qitem%04d", quick.number));
        for (const CItemMaterial& material : materials) {
            CGoodPicture wand(64);
            wand.Line(14, 52, 46, 16, 5, MaterialColour(material));
            wand.Disc(47, 15, 6, 0xFF80C0F0u);
            wand.AddTo(goods, Numbered("qitem%04d.", quick.number) + material.shortCode);
        }
    }
    for (const CQuestItemPrototype& quest : items.QuestItems().Records()) {
        CGoodPicture amulet(128);
        for (float k = 0; k <= 64; ++k) // the chain
            amulet.Disc(64 + 28 * std::cos(k / 64 * kGoodPi), 40 - 30 * std::sin(k / 64 * kGoodPi), 1.5f,
                        kGoodGold);
        amulet.Disc(64, 46, 14, kGoodGold);
        amulet.Disc(64, 46, 8, 0xFF40A060u);
        amulet.Name(Capitalised(quest.name));
        amulet.AddTo(goods, Numbered("quitem%04d", quest.number));
    }
    for (const CLootPrototype& loot : items.Loot().Records()) {
        CGoodPicture ring(128);
        ring.Disc(64, 38, 22, kGoodGold);
        ring.Disc(64, 38, 15, kGoodFace);
        ring.Disc(64, 14, 7, 0xFFD04050u);
        ring.Name(Capitalised(loot.name));
        ring.AddTo(goods, Numbered("litem%04d", loot.number));
    }
    for (size_t m = 0; m < materials.size(); ++m) {
        CGoodPicture material(128);
        const uint32_t colour = MaterialColour(materials[m]);
        if (materials[m].materialClass == "wood") { // a log and its rings
            material.Picture().Fill(24, 22, 96, 54, colour);
            material.Disc(96, 38, 16, 0xFFC89A5Au);
            material.Disc(96, 38, 8, colour);
        } else { // a bar
            material.Picture().Fill(24, 28, 104, 58, colour);
            material.Picture().Fill(32, 20, 112, 28, 0xFFE8F0F8u);
        }
        material.Name(Capitalised(materials[m].name));
        material.AddTo(goods, Numbered("material%04d", static_cast<int32_t>(m)));
    }
}

// Runes (a stone with the rune's code cut in it) and spell plans (parchment with a ring).
void AddSpellGoodsPictures(SampleGoodsPictureList& goods, const CSpellDatabase& spells) {
    const auto& runes = spells.GetRunes();
    for (size_t k = 0; k < runes.size(); ++k) {
        CGoodPicture rune(128);
        rune.Disc(64, 33, 26, 0xFF707880u);
        rune.Picture().Text(36, 10, 92, 56, runes[k].GetCode(), 0xFF80C0F0u, 32);
        rune.Name(runes[k].name);
        rune.AddTo(goods, Numbered("modifier%04d", static_cast<int32_t>(k)));
    }
    for (const CSpellPrototype& spell : spells.GetPrototypes()) {
        if (spell.keyName.rfind("filler", 0) == 0) continue;
        CGoodPicture good(128);
        DrawParchment(good, 4, 4, 124, 124);
        good.Disc(64, 33, 26, 0xFFE05020u);
        good.Disc(64, 33, 19, kGoodParchment);
        good.Name(Capitalised(spell.keyName) + " plan", kGoodInk);
        good.AddTo(goods, Numbered("prototype%04d", spell.textNumber));
    }
}

} // namespace

SampleGoodsPictureList SampleGoodsPictures() {
    SampleGoodsPictureList goods;
    // The skin names are read from the process's item database.
    CItemDatabase& items = GetItemDatabase();
    FillSampleItems(items);
    AddWeaponAndArmourPictures(goods, items);
    AddOtherGoodsPictures(goods, items);
    CSpellDatabase spells;
    FillSampleSpells(spells);
    AddSpellGoodsPictures(goods, spells);
    return goods;
}

namespace {

void AddGoodsPictures(CResWriter& textures) {
    for (const auto& [name, picture] : SampleGoodsPictures())
        if (textures.SlotOf(name + ".mmp") < 0) picture.AddTo(textures, name, kMmpFormatPNT2);
}

// The colours of a sample person's skin.
struct SPersonColours {
    uint32_t hair, skin, tunic, trim, belt, trousers, boots;
};
constexpr SPersonColours kGuardColours{0xFF4A3020u, 0xFFE0B090u, 0xFF3458A8u, 0xFFD8B050u,
                                       0xFF3A2818u, 0xFF283048u, 0xFF1E1610u};
constexpr SPersonColours kBanditColours{0xFF1C1610u, 0xFFD0A070u, 0xFF6A5030u, 0xFFA02A20u,
                                        0xFF2A1C10u, 0xFF4A5430u, 0xFF2A1C10u};
// The nose's shade and where it lies on the face: its foot is in the talking mouth's frames.
constexpr uint32_t kNoseShade = 0xFFC89870u;
constexpr uint32_t kNoseLeft = 30, kNoseTop = 22, kNoseRight = 34, kNoseBottom = 28;

void FillArea(CSamplePicture& picture, const SSkinArea& area, uint32_t colour) {
    picture.Fill(area.left, area.top, area.right, area.bottom, colour);
}

// A skin of the loose model "guard", painted area by area as its parts show them: a face
// under the hair with eyes, a nose and a mouth (where the talking mouth's frames go), a
// beard for a guard and a scarf over a bandit's chin; a tunic with a collar, a belt and,
// for a guard, brass buttons, a badge and shoulder boards; sleeves with cuffs and hands;
// trousers and boots.
CSamplePicture GuardSkin(const SPersonColours& c, bool guard) {
    CSamplePicture skin(256, 256, c.trousers);
    const SSkinArea& face = kGuardSkinFace;
    FillArea(skin, face, c.skin);
    skin.Fill(face.left, face.top, face.right, face.top + 12, c.hair);
    skin.Fill(face.left, face.top, face.left + 6, face.top + 30, c.hair);
    skin.Fill(face.right - 6, face.top, face.right, face.top + 30, c.hair);
    for (uint32_t x : {18u, 36u}) {
        skin.Fill(x, 15, x + 10, 17, c.hair);         // brows
        skin.Fill(x, 18, x + 10, 23, 0xFFF0ECE0u);    // eyes
        skin.Fill(x + 3, 18, x + 7, 23, 0xFF202020u); // pupils
    }
    skin.Fill(kNoseLeft, kNoseTop, kNoseRight, kNoseBottom, kNoseShade);
    skin.Fill(26, 30, 38, 33, 0xFF903030u); // the closed mouth, as its frame draws it
    if (guard)
        skin.Fill(12, 37, 52, 50, c.hair); // beard
    else
        skin.Fill(face.left, 38, face.right, 54, c.trim);                   // scarf
    skin.Fill(face.left, face.bottom - 8, face.right, face.bottom, c.trim); // collar
    FillArea(skin, kGuardSkinHeadSide, c.skin);
    skin.Fill(kGuardSkinHeadSide.left, 0, kGuardSkinHeadSide.right, 22, c.hair);
    skin.Fill(kGuardSkinHeadSide.left + 26, 20, kGuardSkinHeadSide.left + 38, 36, kNoseShade); // ear
    skin.Fill(kGuardSkinHeadSide.left, 56, kGuardSkinHeadSide.right, 64, c.trim);
    FillArea(skin, kGuardSkinHeadBack, c.hair);
    skin.Fill(kGuardSkinHeadBack.left, 48, kGuardSkinHeadBack.right, 56, c.skin);
    skin.Fill(kGuardSkinHeadBack.left, 56, kGuardSkinHeadBack.right, 64, c.trim);
    FillArea(skin, kGuardSkinCrown, c.hair);

    for (const SSkinArea& torso : {kGuardSkinChest, kGuardSkinTorsoSide, kGuardSkinTorsoBack}) {
        FillArea(skin, torso, c.tunic);
        skin.Fill(torso.left, torso.top, torso.right, torso.top + 8, c.trim);
        skin.Fill(torso.left, torso.bottom - 12, torso.right, torso.bottom, c.belt);
    }
    FillArea(skin, kGuardSkinShoulders, guard ? c.trim : c.tunic);
    FillArea(skin, kGuardSkinBelt, c.belt);
    const SSkinArea& chest = kGuardSkinChest;
    const uint32_t middle = (chest.left + chest.right) / 2;
    skin.Fill(middle - 8, chest.bottom - 11, middle + 8, chest.bottom - 1, c.trim); // buckle
    if (guard) {
        for (uint32_t y = chest.top + 16; y < chest.bottom - 16; y += 14)
            skin.Fill(middle - 3, y, middle + 3, y + 5, c.trim);                     // buttons
        skin.Fill(middle + 22, chest.top + 18, middle + 38, chest.top + 34, c.trim); // badge
    } else {
        for (uint32_t step = 0; step < 80; ++step) // a strap across the chest
            skin.Fill(chest.left + 16 + step, chest.top + 8 + step, chest.left + 28 + step,
                      chest.top + 9 + step, c.belt);
    }

    const SSkinArea& arm = kGuardSkinArm;
    FillArea(skin, arm, c.tunic);
    if (guard) skin.Fill(arm.left, arm.top, arm.right, arm.top + 6, c.trim);
    skin.Fill(arm.left, kGuardSkinHand.top - 10, arm.right, kGuardSkinHand.top, c.trim); // cuffs
    FillArea(skin, kGuardSkinHand, c.skin);
    FillArea(skin, kGuardSkinLeg, c.trousers);
    skin.Fill(kGuardSkinLeg.left, kGuardSkinSole.top - 12, kGuardSkinLeg.right, kGuardSkinLeg.bottom,
              c.boots);
    return skin;
}

// The guards' skin (the captain's too, composed under each guard's key) and the bandit's.
void AddGuardSkins(CResWriter& textures) {
    GuardSkin(kGuardColours, true).AddTo(textures, "guardskin_00", kMmpFormat8888);
    GuardSkin(kBanditColours, false).AddTo(textures, "guardskin_01", kMmpFormat8888);
}

// The wounds of the sample people, laid over their skins (at half the skin's size) as a
// part of the body loses life: red gashes across the part's areas of the guard's skin, one
// more at each of the three levels. The hero's figures wrap its whole skin around each
// part, so the same marks show on it too.
void AddWoundPictures(CResWriter& textures) {
    struct SPart {
        const char* name;
        std::vector<SSkinArea> areas;
    };
    const SPart parts[] = {
        {"hd", {kGuardSkinFace, kGuardSkinHeadSide, kGuardSkinHeadBack}},
        {"bd", {kGuardSkinChest, kGuardSkinTorsoSide, kGuardSkinTorsoBack}},
        {"lh", {kGuardSkinArm}},
        {"rh", {kGuardSkinArm}},
        {"ll", {kGuardSkinLeg}},
        {"rl", {kGuardSkinLeg}},
    };
    for (const char* model : {"guard", "hero"})
        for (const SPart& part : parts)
            for (uint32_t level = 1; level <= 3; ++level) {
                CSamplePicture wound(128, 128, 0);
                for (const SSkinArea& area : part.areas) {
                    const uint32_t left = area.left / 2, top = area.top / 2, right = area.right / 2,
                                   bottom = area.bottom / 2;
                    for (uint32_t gash = 1; gash <= level; ++gash) {
                        const uint32_t y = top + (bottom - top) * gash / (level + 1);
                        wound.Fill(left + 2, y, right - 2, y + 2, 0xFF801010u);
                    }
                }
                wound.AddTo(textures, std::string(model) + part.name + "w" + std::to_string(level),
                            kMmpFormat4444);
            }
}

// The talking guard's mouth frames, copied over the face of his skin (the model's mouth
// rectangle, 20 x 12 at (22, 24) of the skin): the closed mouth in rows 0..11, as the skin
// draws it, and the open one in rows 12..23, each under the foot of the nose.
void AddGuardMouth(CResWriter& textures) {
    constexpr uint32_t kLeft = 22, kTop = 24;
    CSamplePicture mouth(32, 32, kGuardColours.skin);
    for (uint32_t frame : {0u, 12u})
        mouth.Fill(kNoseLeft - kLeft, frame, kNoseRight - kLeft, frame + kNoseBottom - kTop, kNoseShade);
    mouth.Fill(4, 6, 16, 9, 0xFF903030u);
    mouth.Fill(4, 17, 16, 23, 0xFF903030u);
    mouth.Fill(6, 18, 14, 22, 0xFF301010u);
    mouth.AddTo(textures, "guardmouth_00", kMmpFormat8888);
}

// The global map's pictures, laid flat over the map's plate and tiles: land, the lake
// and the roads, with each zone's name where the sample's global map places it. "Map" is
// in colour, "MapG" (the map and closed zones) the same in greys.
void AddGlobalMapPictures(CResWriter& textures) {
    const CSamplePicture map = SampleGlobalMapPicture();
    map.AddTo(textures, "rovireMap", kMmpFormat4444);
    CSamplePicture grey(map.Width(), map.Height(), 0);
    for (uint32_t y = 0; y < map.Height(); ++y)
        for (uint32_t x = 0; x < map.Width(); ++x) {
            const uint32_t c = map.At(x, y);
            const uint32_t level = ((c >> 16 & 0xFF) * 3 + (c >> 8 & 0xFF) * 6 + (c & 0xFF)) / 10;
            grey.Set(x, y, 0xFF000000u | level << 16 | level << 8 | level);
        }
    grey.AddTo(textures, "rovireMapG", kMmpFormat4444);
}

// The bolt's strip "Lightning" (four variants across v, bright in their middle rows)
// and the glow's sixteen frames "SmtgLight".
void AddLightningPictures(CResWriter& textures) {
    CSamplePicture bolt(64, 64, 0x00FFFFFFu);
    for (uint32_t y = 0; y < 64; ++y) {
        const float across = std::fabs(static_cast<float>(y % 16) + 0.5f - 8) / 8;
        const float core = std::clamp(1.0f - across * (1.2f + 0.2f * static_cast<float>(y / 16)), 0.0f, 1.0f);
        const auto alpha = static_cast<uint32_t>(std::lrint(255 * core));
        bolt.Fill(0, y, 64, y + 1, alpha << 24 | 0xC8DCFFu);
    }
    bolt.AddTo(textures, "Lightning", kMmpFormat8888);
    CSamplePicture glow(64, 64, 0x00FFFFFFu);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            const float dx = static_cast<float>(x % 16) + 0.5f - 8,
                        dy = static_cast<float>(y % 16) + 0.5f - 8;
            const float fall = std::clamp(1.0f - std::sqrt(dx * dx + dy * dy) / 8, 0.0f, 1.0f);
            glow.Set(x, y, static_cast<uint32_t>(std::lrint(255 * fall * fall)) << 24 | 0xD8E8FFu);
        }
    glow.AddTo(textures, "SmtgLight", kMmpFormat8888);
}

} // namespace

CSamplePicture SampleGlobalMapPicture() {
    constexpr uint32_t kSide = kSampleMapPictureSide;
    CSamplePicture map(kSide, kSide, 0xFF6E9A50u);
    const auto at = [](float x, float y) {
        return std::pair{static_cast<uint32_t>(SampleMapColumn(x)), static_cast<uint32_t>(SampleMapRow(y))};
    };
    for (uint32_t y = 0; y < kSide; ++y) // the lake in the middle, hills darker to the east
        for (uint32_t x = 0; x < kSide; ++x) {
            const float dx = (static_cast<float>(x) - 110) / 40, dy = (static_cast<float>(y) - 150) / 26;
            if (dx * dx + dy * dy < 1)
                map.Set(x, y, 0xFF3A70B8u);
            else if (x > 170 && (x + y) % 24 < 3)
                map.Set(x, y, 0xFF5A8040u);
        }
    for (size_t k = 0; k + 1 < std::size(kSampleMapPlaces); ++k) {
        const SSampleMapPlace &from = kSampleMapPlaces[k], &to = kSampleMapPlaces[k + 1];
        for (int step = 0; step <= 64; ++step) {
            const float t = static_cast<float>(step) / 64;
            const auto [x, y] = at(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t);
            map.Fill(x - 1, y - 1, x + 2, y + 2, 0xFFC8A870u);
        }
    }
    for (const SSampleMapPlace& place : kSampleMapPlaces) {
        const auto [x, y] = at(place.nameX, place.nameY);
        map.Text(x - kSampleMapNameHalfWidth, y - kSampleMapNameHalfHeight, x + kSampleMapNameHalfWidth,
                 y + kSampleMapNameHalfHeight, place.name, kSampleMapNameInk, kSampleMapNamePixels);
    }
    return map;
}

void AddSampleScreenPictures(CResWriter& textures) {
    AddSampleMenuPictures(textures);
    AddConstructionPanels(textures);
    AddGoodsPictures(textures);
    AddGuardSkins(textures);
    AddGuardMouth(textures);
    AddWoundPictures(textures);
    AddGlobalMapPictures(textures);
    AddLightningPictures(textures);
}

void AddSampleSaveLoadButtonWords(std::vector<uint32_t>& saveload) {
    CSamplePicture picture(256, 256, 0);
    for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x) picture.Set(x, y, saveload[size_t{y} * 256 + x]);
    picture.Button(2, 2, 76, 50, 0xFF706458u); // Delete
    picture.Text(5, 5, 73, 47, "Delete", kScreensWords, 15);
    picture.Text(85, 6, 151, 46, "OK", kScreensDark, 18);
    picture.Text(164, 6, 230, 46, "Cancel", kScreensWords, 15);
    // The tutorial hints' previous-page, next-page and OK buttons.
    picture.Text(4, 53, 50, 69, "Back", kScreensWords, 12);
    picture.Text(4, 74, 50, 90, "Next", kScreensWords, 12);
    picture.Text(4, 95, 50, 111, "OK", kScreensDark, 12);
    for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x) saveload[size_t{y} * 256 + x] = picture.At(x, y);
}

void AddSampleScreenTexts(CResWriter& texts) {
    for (const auto& [name, text] : std::initializer_list<std::pair<const char*, const char*>>{
             {"perk Power 0", "Power\r\nHeavier blows with every weapon.\r\n"},
             {"perk Aim 0", "Aim\r\nSurer shots with bows and crossbows.\r\n"},
             {"perk Focus 0", "Focus\r\nSpells cost less magic energy.\r\n"},
             {"string perk_level", "level "},
         })
        texts.Add(name, text);
}

void WriteSampleScreenMovies(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / "Movies");
    WriteMovieFile((root / "Movies" / "progres1.bik").string(), 64, 48, 12, 15,
                   [](int frame) { return 0x203020u + static_cast<uint32_t>(frame * 16) * 0x000100u; });
    WriteMovieFile((root / "Movies" / "progres2.bik").string(), 64, 48, 12, 15,
                   [](int frame) { return 0x302020u + static_cast<uint32_t>(frame * 16) * 0x010000u; });
}
