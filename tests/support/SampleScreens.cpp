#include "support/SampleScreens.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "items/ItemDatabase.h"
#include "items/ItemLooks.h"
#include "render/MmpPicture.h"
#include "support/MediaWriter.h"
#include "support/ResWriter.h"
#include "support/SampleDatabases.h"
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

// One good's picture, 128 x 128: a framed plate with the kind's emblem and word.
void AddGoodPicture(CResWriter& textures, const std::string& name, const char* word, uint32_t colour) {
    if (name.empty() || textures.SlotOf(name + ".mmp") >= 0) return;
    CSamplePicture good(128, 128, 0xFF3A3024u);
    good.Fill(4, 4, 124, 124, kScreensCellRim);
    good.Fill(10, 10, 118, 118, 0xFF4A3E30u);
    for (uint32_t y = 20; y < 84; ++y) { // a diamond emblem in the kind's colour
        const uint32_t half = y < 52 ? y - 20 : 83 - y;
        good.Fill(64 - half, y, 64 + half, y + 1, colour);
    }
    good.Text(10, 88, 118, 116, word, kScreensWords, 16);
    good.AddTo(textures, name, kMmpFormat4444);
}

template <class Record> std::string Numbered(const char* format, const Record& record) {
    char name[48];
    std::snprintf(name, sizeof name, format, static_cast<int>(record.number));
    return name;
}

void AddGoodsPictures(CResWriter& textures) {
    // The skin names are read from the process's item database.
    CItemDatabase& items = GetItemDatabase();
    FillSampleItems(items);
    const auto materials = static_cast<int32_t>(items.Materials().Size());
    for (int32_t weapon = 0; weapon < static_cast<int32_t>(items.Weapons().Size()); ++weapon)
        for (int32_t material = 0; material < materials; ++material)
            AddGoodPicture(textures, "unhuma" + GetWeaponSkinName(weapon, material), "Weapon", 0xFFD0D8E0u);
    for (int32_t armour = 0; armour < static_cast<int32_t>(items.Armor().Size()); ++armour)
        for (int32_t material = 0; material < materials; ++material)
            AddGoodPicture(textures, "unhuma" + GetArmorSkinName(armour, material), "Armour", 0xFF9098A8u);
    for (const CQuickItemPrototype& quick : items.QuickItems().Records()) {
        AddGoodPicture(textures, Numbered("qitem%04d", quick), "Potion", 0xFFD05050u);
        for (const CItemMaterial& material : items.Materials().Records())
            AddGoodPicture(textures, Numbered("qitem%04d.", quick) + material.shortCode, "Potion",
                           0xFFD05050u);
    }
    for (const CQuestItemPrototype& quest : items.QuestItems().Records())
        AddGoodPicture(textures, Numbered("quitem%04d", quest), "Quest", 0xFFE0C040u);
    for (const CLootPrototype& loot : items.Loot().Records())
        AddGoodPicture(textures, Numbered("litem%04d", loot), "Valuable", 0xFFF0D060u);
    for (int32_t material = 0; material < materials; ++material) {
        char name[32];
        std::snprintf(name, sizeof name, "material%04d", static_cast<int>(material));
        AddGoodPicture(textures, name, "Material", 0xFFB08050u);
    }
    // Plans of weapons and armour ("<code>_<NN>.<variant>") and runes.
    for (const CWeaponPrototype& weapon : items.Weapons().Records()) {
        char name[32];
        std::snprintf(name, sizeof name, "%s_%.2d.%d", GetWeaponTypeCode(weapon.type),
                      static_cast<int>(weapon.number), static_cast<int>(weapon.variant));
        AddGoodPicture(textures, name, "Plan", 0xFFE8DCC0u);
    }
    for (const CArmorPrototype& armour : items.Armor().Records()) {
        char name[32];
        std::snprintf(name, sizeof name, "%s_%.2d.%d", GetArmorTypeCode(armour.type),
                      static_cast<int>(armour.number), static_cast<int>(armour.variant));
        AddGoodPicture(textures, name, "Plan", 0xFFE8DCC0u);
    }
    for (int rune = 0; rune < 16; ++rune) {
        char name[32];
        std::snprintf(name, sizeof name, "modifier%04d", rune);
        AddGoodPicture(textures, name, "Rune", 0xFF80C0F0u);
    }
}

// The guard captain's (and the guards') body skin, composed under each guard's key: a
// face and hair at the top, a blue tunic with a gold trim, a belt and dark trousers.
void AddGuardSkin(CResWriter& textures) {
    CSamplePicture skin(256, 256, 0xFF283048u);
    skin.Fill(0, 0, 256, 40, 0xFFE0B090u);    // face
    skin.Fill(0, 0, 256, 10, 0xFF4A3020u);    // hair
    for (uint32_t x = 20; x < 256; x += 64) { // eyes and mouth, four times round the head
        skin.Fill(x, 18, x + 6, 23, 0xFF202020u);
        skin.Fill(x + 18, 18, x + 24, 23, 0xFF202020u);
        skin.Fill(x + 6, 30, x + 18, 33, 0xFF903030u);
    }
    skin.Fill(0, 40, 256, 52, 0xFFD8B050u);   // trim
    skin.Fill(0, 52, 256, 150, 0xFF2C4A90u);  // tunic
    skin.Fill(0, 150, 256, 164, 0xFF3A2818u); // belt
    for (uint32_t x = 0; x < 256; x += 64) skin.Fill(x, 52, x + 6, 150, 0xFFD8B050u);
    skin.AddTo(textures, "guardskin_00", kMmpFormat8888);
}

// The global map's pictures, laid flat over the map (x -4..4 to u 0..1, y -3..3 to
// v 0..1): land, the lake and the roads, with the zones' names where their tiles stand.
// "Map" is in colour, "MapG" (the map and closed zones) the same in greys.
void AddGlobalMapPictures(CResWriter& textures) {
    CSamplePicture map(256, 256, 0xFF6E9A50u);
    const auto at = [](float x, float y) {
        return std::pair{static_cast<uint32_t>((x + 4) / 8 * 256), static_cast<uint32_t>((3 - y) / 6 * 256)};
    };
    for (uint32_t y = 0; y < 256; ++y) // the lake in the middle, hills darker to the east
        for (uint32_t x = 0; x < 256; ++x) {
            const float dx = (static_cast<float>(x) - 110) / 40, dy = (static_cast<float>(y) - 150) / 26;
            if (dx * dx + dy * dy < 1)
                map.Set(x, y, 0xFF3A70B8u);
            else if (x > 170 && (x + y) % 24 < 3)
                map.Set(x, y, 0xFF5A8040u);
        }
    const std::array<std::pair<float, float>, 4> road{
        {{-2.2f, 1.2f}, {-1.8f, -1.0f}, {0.6f, 0.2f}, {2.6f, -1.2f}}};
    for (size_t k = 0; k + 1 < road.size(); ++k)
        for (int step = 0; step <= 64; ++step) {
            const float t = static_cast<float>(step) / 64;
            const auto [x, y] = at(road[k].first + (road[k + 1].first - road[k].first) * t,
                                   road[k].second + (road[k + 1].second - road[k].second) * t);
            map.Fill(x - 1, y - 1, x + 2, y + 2, 0xFFC8A870u);
        }
    const std::array<std::pair<const char*, std::pair<float, float>>, 4> names{
        {{"Lakeside", {-2.2f, 1.2f}},
         {"First Shore", {-1.8f, -1.0f}},
         {"Hills", {0.6f, 0.2f}},
         {"Edge", {2.6f, -1.2f}}}};
    for (const auto& [name, place] : names) {
        const auto [x, y] = at(place.first, place.second);
        map.Text(x > 40 ? x - 40 : 0, y > 10 ? y - 10 : 0, x + 40, y + 10, name, 0xFF1A140Cu, 12);
    }
    map.AddTo(textures, "rovireMap", kMmpFormat4444);
    CSamplePicture grey(256, 256, 0);
    for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x) {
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

void AddSampleScreenPictures(CResWriter& textures) {
    AddSampleMenuPictures(textures);
    AddConstructionPanels(textures);
    AddGoodsPictures(textures);
    AddGuardSkin(textures);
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
