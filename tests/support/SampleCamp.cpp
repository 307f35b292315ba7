/*
 * Supplies a sample camp with its pictures and texts, each through its own entry point and into
 * the archive writer the caller passes. The pictures are painted in code, mostly as overlapping
 * rectangles, so later fills cover earlier ones and the order of the calls matters. The texts are
 * plain entries whose key starts with a word for their group, such as "tip 20100" or "camphelp 1".
 * Nothing is kept between calls.
 */
#include "support/SampleCamp.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "render/MmpPicture.h"
#include "support/ResWriter.h"
#include "support/SamplePicture.h"

namespace {

// Side in pixels of every sheet here; the fixed coordinates below are laid out for it and do not
// scale with it.
constexpr uint32_t kCampSide = 256;

// Colours are ARGB with alpha in the top byte, so 0xFF at the front means opaque.
constexpr uint32_t kCampDark = 0xFF3A3024u, kCampCell = 0xFF6B5A40u, kCampCellLight = 0xFF8A7552u,
                   kCampRim = 0xFFC8B080u;
// The slot view's background cells: dark teal, so that the frame reads apart from the
// panels' browns, from the clear colour and from the zone's grass.
constexpr uint32_t kCampGridRim = 0xFF203030u, kCampGridFace = 0xFF385858u;
constexpr uint32_t kCampSkinTrousers = 0xFF34405Au, kCampSkinBelt = 0xFF3A2818u, kCampSkinTunic = 0xFFA0502Cu,
                   kCampSkinTrim = 0xFFD8B070u;

// Paints one sheet holding the camp's buttons, plates and frame pieces. They are packed close
// together, so a piece that is moved or enlarged can paint over its neighbour.
void AddCampInfo(CResWriter& textures) {
    CSamplePicture info(kCampSide, kCampSide, kCampDark);
    // The mark sits in the middle of the button: 13 pixels in from each edge of a 40 x 40 face
    // leaves 14 x 14. The cancel button repeats this 42 pixels lower.
    info.Button(165, 172, 205, 212, 0xFF50B050u); // accept
    info.Fill(178, 185, 192, 199, 0xFFE0F0E0u);
    info.Button(165, 214, 205, 254, 0xFFC04838u); // cancel
    info.Fill(178, 227, 192, 241, 0xFFF0E0E0u);
    // The mode buttons in mode order (equipment, skills, spell trade, spell making, item
    // trade, smithy, repair, leave), one colour per mode.
    static constexpr std::array<std::pair<std::array<uint32_t, 2>, uint32_t>, 8> kModes{{
        {{2, 193}, 0xFFB08850u},
        {{2, 224}, 0xFF6878C0u},
        {{43, 224}, 0xFF5090D0u},
        {{84, 224}, 0xFF4060A0u},
        {{43, 193}, 0xFFC0A060u},
        {{84, 193}, 0xFF907040u},
        {{125, 193}, 0xFF70A070u},
        {{125, 224}, 0xFFE07060u},
    }};
    // Matched to kModes by index, so the two arrays must keep the same order and length.
    static constexpr std::array<const char*, 8> kModeWords{"Equip", "Skills", "Buy spell", "Make spell",
                                                           "Trade", "Smithy", "Repair",    "Leave"};
    // Equipment, with its corner at (2, 193), gets a button from (2, 193) to (42, 223) and its
    // word in the box (5, 196) to (39, 220), 3 pixels inside the button.
    for (size_t mode = 0; mode < kModes.size(); ++mode) {
        const auto& [corner, face] = kModes[mode];
        info.Button(corner[0], corner[1], corner[0] + 40, corner[1] + 30, face);
        info.Text(corner[0] + 3, corner[1] + 3, corner[0] + 37, corner[1] + 27, kModeWords[mode], 0xFF1A140Cu,
                  10);
    }
    for (uint32_t y = 0; y < 20; ++y) { // hero arrow, its tip on the left
        // Counts 0 to 9 and back to 0, which mirrors the lower half. The left edge is 17 - half *
        // 3 / 2 in whole numbers: 17 in the first row and 17 - 13 = 4 in the two middle rows,
        // where the tip lies.
        const uint32_t half = y < 10 ? y : 19 - y;
        info.Fill(2 + 15 - half * 3 / 2, 129 + y, 18, 130 + y, kCampRim);
    }
    info.Fill(145, 76, 231, 136, 0xFF5A4A30u); // name plate
    // Inset by 3 pixels at the left, top and bottom but not at the right, so the plate has no
    // border on that side.
    info.Fill(148, 79, 231, 133, 0xFF7A6444u);
    info.Button(124, 138, 164, 153, 0xFF70A070u); // skill "+"
    // The network character screen's back, next (or accept) and reset buttons.
    static constexpr std::array<std::pair<const char*, uint32_t>, 3> kCharacterButtons{{
        {"Back", 0xFFC04838u},
        {"OK", 0xFF50B050u},
        {"Reset", 0xFFC0A060u},
    }};
    for (uint32_t k = 0; k < kCharacterButtons.size(); ++k) {
        // Buttons 40 pixels wide in steps of 41 start at x = 2, 43 and 84, the same columns as the
        // first three of the mode buttons. They end at y = 192, just above the mode buttons' upper
        // row at 193.
        const uint32_t x = 2 + 41 * k;
        info.Button(x, 152, x + 40, 192, kCharacterButtons[k].second);
        info.Text(x + 3, 162, x + 37, 182, kCharacterButtons[k].first, 0xFF1A140Cu, 11);
    }
    info.Fill(130, 3, 150, 13, kCampRim); // scroll arrow
    // The slot view's frame, which the camp draws with this sheet: the background cell
    // of its grid, the column border, the corner piece and the separator bar.
    info.Fill(14, 14, 114, 114, kCampGridRim);
    // Leaves 4 pixels of the rim colour showing on all four sides.
    info.Fill(18, 18, 110, 110, kCampGridFace);
    // The darker stripe painted next runs the full height, so the rim shows only as 5 pixels at
    // the left and right.
    info.Fill(233, 76, 254, 176, kCampRim);
    info.Fill(238, 76, 249, 176, 0xFF8A7048u);
    // Here the stripe runs the full width and leaves 6 pixels of rim above and below; the taller
    // piece under it leaves 10.
    info.Fill(154, 2, 254, 32, kCampRim);
    info.Fill(154, 8, 254, 26, 0xFF8A7048u);
    info.Fill(154, 34, 254, 74, kCampRim);
    info.Fill(154, 44, 254, 64, 0xFF8A7048u);
    // Comes after all the painting, so that the entry holds the finished sheet.
    info.AddTo(textures, "campinfo", kMmpFormat4444);
}

// Three equal cells in three corners of the sheet; the lower right quarter keeps the dark
// background.
void AddCampSlots(CResWriter& textures) {
    CSamplePicture slots(kCampSide, kCampSide, kCampDark);
    for (const auto& [x, y] :
         std::initializer_list<std::pair<uint32_t, uint32_t>>{{14, 14}, {142, 14}, {14, 142}}) {
        // The squares are painted from the largest to the smallest, since each covers the middle
        // of the one before. For the cell at (14, 14) they span 14 to 114, 18 to 110 and 29 to 99.
        slots.Fill(x, y, x + 100, y + 100, kCampRim);
        slots.Fill(x + 4, y + 4, x + 96, y + 96, kCampCell);
        slots.Fill(x + 15, y + 15, x + 85, y + 85, kCampCellLight);
    }
    slots.AddTo(textures, "campslots", kMmpFormat4444);
}

void AddCampRunes(CResWriter& textures) {
    // Alpha 0 leaves the sheet transparent around the glyphs, where the other sheets start from an
    // opaque colour.
    CSamplePicture runes(kCampSide, kCampSide, 0x00000000u);
    // Sixteen glyphs of 32 x 32 pixels: a bright bar pattern each.
    for (uint32_t glyph = 0; glyph < 16; ++glyph) {
        // Eight glyphs to a row: glyph 10 falls in column 2 of row 1, at (64, 32). Sixteen glyphs
        // fill only the top 64 pixels of the sheet.
        const uint32_t x = (glyph % 8) * 32, y = (glyph / 8) * 32;
        runes.Fill(x + 14, y + 4, x + 18, y + 28, 0xFFF0E0A0u);
        // The crossbar drops 4 pixels per glyph and starts again after five, which keeps it inside
        // the 32-pixel cell. Glyph 3 has it 18 pixels down, and so does glyph 8: glyphs five apart
        // look the same.
        runes.Fill(x + 6, y + 6 + glyph % 5 * 4, x + 26, y + 10 + glyph % 5 * 4, 0xFFF0E0A0u);
    }
    runes.AddTo(textures, "modifiers2", kMmpFormat4444);
}

// Paints the same picture under three names, so a change to the strip shows in all of them.
void AddCampStrips(CResWriter& textures) {
    for (const char* name : {"Inventory01", "Inventory02", "InventoryM01"}) {
        CSamplePicture strip(kCampSide, kCampSide, kCampDark);
        strip.Fill(14, 14, 114, 114, kCampRim); // cell background
        strip.Fill(18, 18, 110, 110, kCampCell);
        strip.Fill(142, 14, 192, 114, 0xFF5A4A30u); // strip end, and its lit look 50 pixels on
        strip.Fill(150, 40, 170, 88, 0xFF8A7450u);
        // Must stay exactly 50 pixels to the right of the normal look, with the same size and
        // inner bar; only the colour of the bar differs.
        strip.Fill(192, 14, 242, 114, 0xFF5A4A30u);
        strip.Fill(200, 40, 220, 88, 0xFFF0D070u);
        for (uint32_t row = 0; row < 3; ++row) { // category buttons, two columns
            // Rows start at y = 130, 172 and 214, and the last ends at 254, inside the sheet. A
            // fourth row would not fit.
            strip.Button(2, 130 + 42 * row, 42, 170 + 42 * row, 0xFF8A7450u);
            strip.Button(44, 130 + 42 * row, 84, 170 + 42 * row, 0xFF8A7450u);
        }
        strip.AddTo(textures, name, kMmpFormat4444);
    }
}

// The paper doll: a body standing in the 400 x 400 middle of the camp, cut into four
// quarters read at pixels (28,28)-(228,228) each.
void AddCampDoll(CResWriter& textures) {
    // Tells whether a point of the 400 x 400 figure lies in the body: a head of radius 40 around
    // (200, 70), or one of five boxes for the torso, legs and arms. The boxes leave out their
    // right and bottom edges, so the torso ending at y = 262 meets the legs starting there without
    // overlap. The figure is symmetric about x = 200, with 2-pixel gaps between arms and torso.
    const auto inBody = [](int32_t x, int32_t y) {
        const int32_t hx = x - 200, hy = y - 70;
        if (hx * hx + hy * hy < 40 * 40) return true;
        const auto box = [x, y](int32_t l, int32_t t, int32_t r, int32_t b) {
            return x >= l && x < r && y >= t && y < b;
        };
        return box(140, 112, 260, 262) || box(150, 262, 190, 392) || box(210, 262, 250, 392) ||
               box(100, 120, 138, 250) || box(262, 120, 300, 250);
    };
    for (uint32_t quarter = 0; quarter < 4; ++quarter) {
        CSamplePicture doll(kCampSide, kCampSide, 0xFF2A241Cu);
        // Quarters run left to right, then down: quarter 1 starts at (200, 0), quarter 2 at (0,
        // 200).
        const int32_t ox = static_cast<int32_t>(quarter % 2) * 200,
                      oy = static_cast<int32_t>(quarter / 2) * 200;
        // Taking 28 off turns a sheet pixel into a point of the figure. In quarter 3 pixel (28,
        // 28) is point (200, 200) and pixel (227, 227) is (399, 399), so the quarters join without
        // a gap or a shared row. The margin outside keeps the background colour.
        for (uint32_t py = 28; py < 228; ++py)
            for (uint32_t px = 28; px < 228; ++px)
                if (inBody(ox + static_cast<int32_t>(px) - 28, oy + static_cast<int32_t>(py) - 28))
                    doll.Set(px, py, 0xFF5C5040u);
        // The entry names count from 1, while quarter counts from 0.
        doll.AddTo(textures, "camp" + std::to_string(quarter + 1), kMmpFormat4444);
    }
}

// The sample hero's body skin, the first layer of its composed texture: the camp shows
// the model under full white ambient light, where a missing skin leaves it flat white.
// Its figures wrap the picture once around each part and once from foot to top: bands of
// a light trim, a tunic, a belt and trousers.
void AddCampHeroSkin(CResWriter& textures) {
    // Rows lie one after another, so pixel (x, y) is at y * kCampSide + x.
    std::vector<uint32_t> skin(kCampSide * kCampSide);
    for (uint32_t y = 0; y < kCampSide; ++y) {
        // The limits are tested in rising order, and the first that fits wins: row 150 is past 24
        // and 144 but below 160, so it is belt. The bands are 24, 120, 16 and 96 rows high.
        const uint32_t colour = y < 24    ? kCampSkinTrim
                                : y < 144 ? kCampSkinTunic
                                : y < 160 ? kCampSkinBelt
                                          : kCampSkinTrousers;
        std::fill_n(skin.begin() + y * kCampSide, kCampSide, colour);
    }
    // Darker seams down the tunic show the model turning.
    for (uint32_t y = 24; y < 144; ++y)
        for (uint32_t x = 0; x < kCampSide; x += 64)
            std::fill_n(skin.begin() + y * kCampSide + x, 8, 0xFF6A3018u);
    // The four seams, 8 pixels wide at x = 0, 64, 128 and 192, are in the buffer by now; they
    // cover only the tunic's rows and must be painted after the bands, which would wipe them out.
    const std::vector<uint8_t> picture =
        BuildMmpPictureFromArgb(kMmpFormat8888, kCampSide, kCampSide, 1, skin);
    // Add stores the name as given, so the extension has to be part of it.
    textures.Add("heroskin_00.mmp", std::string(picture.begin(), picture.end()));
}

} // namespace

// Meant to run once per archive: Add does not look for an existing name, so a second run would
// enter the hero skin twice.
void AddSampleCampPictures(CResWriter& textures) {
    AddCampInfo(textures);
    AddCampSlots(textures);
    AddCampRunes(textures);
    AddCampStrips(textures);
    AddCampDoll(textures);
    AddCampHeroSkin(textures);
}

// Each loop puts its group's word and a space before the key, giving "string mode_weapons" or
// "perk Melee". Two loops share "string" and two share "camphelp", so a key added to one must not
// occur in the other, as Add would keep both. The help texts hold a title, a line break and a
// description; the perk texts use "\r\n" and also end with it, and the perk levels have a title
// only.
void AddSampleCampTexts(CResWriter& texts) {
    for (const auto& [key, text] : std::initializer_list<std::pair<const char*, const char*>>{
             {"mode_weapons", "Equipment"},
             {"mode_spells", "Skills and spells"},
             {"mode_spelltrade", "Spell trade"},
             {"mode_spellconstr", "Spell making"},
             {"mode_itemtrade", "Trade"},
             {"mode_itemconstr", "Smithy"},
             {"mode_itemrepair", "Repair"},
             {"camp_current_money", "Money:"},
             {"camp_current_exp", "Experience:"},
             {"camp_repair_all", "Repair all"},
             {"camp_level_up", "Learn"},
             {"camp_spell_trade", "Trade spells"},
             {"camp_item_trade", "Trade goods"},
             {"camp_item_repair", "Repair"},
             {"camp_spell_constr", "Make the spell"},
             {"camp_item_constr", "Make the item"},
             {"camp_spell_deconstr", "Take the spell apart"},
             {"camp_item_deconstr", "Take the item apart"},
             {"camp_damage", "Damage"},
             {"magic_skills", "Magic skills"},
             {"skills", "Skills"},
             {"perks", "Perks"},
             {"perks_av", "Perks to learn"},
             {"no_human_hero", "No one in the party can use the camp."},
         })
        texts.Add(std::string("string ") + key, text);
    // The ids from 20100 on do not follow the order of kModes: 20102 is trade, while index 2 there
    // is spell trade. They cannot be worked out from a mode's index.
    for (const auto& [id, text] : std::initializer_list<std::pair<int, const char*>>{
             {20100, "Equipment"},
             {20101, "Skills and spells"},
             {20102, "Trade"},
             {20103, "Smithy"},
             {20104, "Repair"},
             {20105, "Spell trade"},
             {20106, "Spell making"},
             {20107, "Leave the camp"},
             {20200, "Accept"},
             {20201, "Cancel"},
             {20300, "Previous hero"},
             {20301, "Next hero"},
         })
        texts.Add("tip " + std::to_string(id), text);
    // Numbers from 100 up explain the modes, in yet another order than the tips; the loop after
    // this one uses 1 to 29 for the cells, so the two ranges stay apart under one prefix.
    for (const auto& [id, text] : std::initializer_list<std::pair<int, const char*>>{
             {100, "Trade\nClick goods of the trader to buy them, your own to sell them."},
             {101, "Spell trade\nClick spells, plans and runes to buy or sell them."},
             {102, "Smithy\nPut a plan and its material here to make an item."},
             {103, "Spell making\nPut a spell plan and runes here to make a spell."},
             {104, "Repair\nClick worn weapons and armour to have them mended."},
             {105, "Equipment\nClick the party's weapons and armour to hand them to the hero."},
             {106, "Skills and spells\nSpend experience on skills and perks."},
             {107, "Leave\nThe party leaves the camp."},
         })
        texts.Add("camphelp " + std::to_string(id), text);
    // The help of an empty cell, by the code its panel gives.
    for (const auto& [id, text] : std::initializer_list<std::pair<int, const char*>>{
             {1, "Spell book\nThe hero's spells."},
             {2, "Weapon\nPut a weapon here for the hero to carry."},
             {3, "Quick item\nPut a potion, scroll or wand here to have it at hand."},
             {4, "Helmet\nPut a helmet here."},
             {5, "Body armour\nPut chain mail or plate here."},
             {6, "Leg armour\nPut leg armour here."},
             {7, "Shield\nPut a shield here."},
             {8, "Amulet\nPut an amulet or a ring here."},
             {9, "Boots\nPut boots here."},
             {10, "Gloves\nPut gloves here."},
             {11, "Buy\nClick a good of the trader to buy it."},
             {12, "Sell\nClick a good of your own to sell it."},
             {13, "Item\nThe item the smithy makes shows here."},
             {14, "Plan\nPut the plan of the item here."},
             {15, "Material\nPut the material the plan asks for here."},
             {16, "Spell\nPut a spell here to bind it into the item."},
             {17, "Buy spells\nClick a spell, plan or rune of the trader to buy it."},
             {18, "Sell spells\nClick a spell, plan or rune of your own to sell it."},
             {19, "Spell scroll\nPut a blank spell scroll here."},
             {20, "Spell plan\nPut the plan of the spell here."},
             {21, "Rune\nPut runes here to change the spell."},
             {22, "The party's goods\nEverything the party carries."},
             {23, "The trader's goods\nWhat the trader sells."},
             {24, "The trader's spells\nThe spells, plans and runes the trader sells."},
             {25, "Repair\nClick a worn weapon or armour to have it mended."},
             {26, "Skill\nThe best caster's skill in the spell's school, and what the spell needs."},
             {27, "Mana\nThe best caster's mana, and what the spell needs."},
             {28, "Their offer\nWhat the other player offers."},
             {29, "Your offer\nPut here what you offer."},
         })
        texts.Add("camphelp " + std::to_string(id), text);
    // What the hero's statistics, skills and perk levels mean, shown when the pointer
    // rests on them: a title line and a line of text.
    for (const auto& [name, text] : std::initializer_list<std::pair<const char*, const char*>>{
             {"Strength", "Strength\r\nHow hard the hero strikes and how much he carries.\r\n"},
             {"Dexterity", "Dexterity\r\nHow often and how surely the hero strikes.\r\n"},
             {"Intelligence", "Intelligence\r\nHow fast the hero learns and how much mana he has.\r\n"},
             {"Health", "Health\r\nThe wounds the hero can take.\r\n"},
             {"Mana", "Mana\r\nThe magic energy the hero's spells draw on.\r\n"},
             {"Actions", "Actions\r\nWhat the hero can do in a round.\r\n"},
             {"Experience", "Experience\r\nWhat the hero has learnt, to spend on skills and perks.\r\n"},
             {"Encumbrance", "Encumbrance\r\nWhat the hero carries, and the most he can.\r\n"},
             {"Melee", "Melee\r\nFighting with swords, axes and clubs.\r\n"},
             {"Archery", "Archery\r\nShooting with bows and crossbows.\r\n"},
             {"Backstab", "Backstab\r\nStriking a foe who does not see the hero.\r\n"},
             {"Elemental", "Elemental\r\nSpells of fire, water, air and earth.\r\n"},
             {"Sense", "Sense\r\nSpells of life and of the body.\r\n"},
             {"Astral", "Astral\r\nSpells of the mind.\r\n"},
             {"Power 1", "Power, first level\r\n"},
             {"Power 2", "Power, second level\r\n"},
             {"Power 3", "Power, third level\r\n"},
             {"Aim 1", "Aim, first level\r\n"},
             {"Aim 2", "Aim, second level\r\n"},
             {"Aim 3", "Aim, third level\r\n"},
             {"Focus 1", "Focus, first level\r\n"},
             {"Focus 2", "Focus, second level\r\n"},
             {"Focus 3", "Focus, third level\r\n"},
         })
        texts.Add(std::string("perk ") + name, text);
    // The equipment mode's hit locations, attack and defence, damage and magic skills:
    // their titles (some the target panel also reads) and descriptions.
    for (const auto& [key, text] : std::initializer_list<std::pair<const char*, const char*>>{
             {"attack", "Attack"},
             {"defense", "Defence"},
             {"hl_skull_desc", "What the hero's helmet keeps off his head."},
             {"hl_arms_desc", "What the hero's armour keeps off his arms."},
             {"hl_torso_desc", "What the hero's armour keeps off his body."},
             {"hl_legs_desc", "What the hero's armour keeps off his legs."},
             {"attack_desc", "How surely the hero hits with the weapon in hand."},
             {"defense_desc", "How well the hero parries with the weapon in hand."},
             {"camp_damage_desc", "The harm the weapon in hand does, and of what kind."},
             {"magic_skills_desc", "The hero's skill in each school of magic."},
         })
        texts.Add(std::string("string ") + key, text);
}
