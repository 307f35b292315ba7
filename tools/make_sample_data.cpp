// Writes a small but complete data set into a folder, so that the game starts in
// it: start-up messages, rule constants, the server's message base, the game
// database archive (real spells, items, units, perks and levers databases, and the
// units' animation databases), the text archives with the zone lists and the movie sets,
// the sample zone's terrain with its layer textures and its map-object file, the AI
// tile descriptors ("res\aiinfo.res") and the zone's sector graph ("maps\sample.grp"),
// and on the same map the main menu zone and the campaign and network zones; the music
// themes with their calm track; the start-up and loading-progress movies.
//   make_sample_data <folder>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/AIMap.h"
#include "core/ByteStream.h"
#include "effects/Lightning.h"
#include "game/QuestDatabase.h"
#include "items/ItemDatabase.h"
#include "items/SpellDatabase.h"
#include "render/MmpPicture.h"
#include "support/AIInfoWriter.h"
#include "support/AdbWriter.h"
#include "support/GameFlowZones.h"
#include "support/MediaWriter.h"
#include "support/MobWriter.h"
#include "support/ModelWriter.h"
#include "support/RegWriter.h"
#include "support/ResWriter.h"
#include "support/SampleBehaviours.h"
#include "support/SampleCamp.h"
#include "support/SampleCredits.h"
#include "support/SampleCursors.h"
#include "support/SampleDatabases.h"
#include "support/SampleGlobalMap.h"
#include "support/SampleMenuScene.h"
#include "support/SampleScreens.h"
#include "support/SampleSounds.h"
#include "support/SampleWeather.h"
#include "support/TempDir.h"
#include "support/TerrainWriter.h"
#include "support/UnitDatabases.h"
#include "ui/KeyBindings.h"
#include "units/UnitDatabase.h"

namespace {

const std::string kZoneList = "## Sample zone list\n"
                              "#ostrel rovire\n"
                              // The global map's models: marker, ring, quest marker, map.
                              "gmap_marker\n"
                              "gmap_ring\n"
                              "gmap_quest\n"
                              "gmap_rovire\n"
                              "ostrel_rovire_y\n"
                              "#zone sample rovire game\n"
                              "#res\n"
                              "sample sample\n"
                              "#maps\n"
                              "4 4\n"
                              "sample.mpr sample.mob\n"
                              "#weather\n"
                              "rain\n"
                              // An exit on the lake's far shore, in the first view.
                              "#exit\n"
                              "gz1g 1\n"
                              "#deploy\n"
                              "58 84 70 92\n";

void WriteSampleSectorGraph(const std::filesystem::path& root, const CResWriter& aiInfo);
std::string SectorGraph(const std::string& zone, const CResWriter& aiInfo);
void WriteSampleGuardBehaviours(const std::filesystem::path& root);
void WriteSampleMusic(const std::filesystem::path& root);
std::string SampleLightningProfiles();
std::string SampleKeyBindings();
std::string SampleNumbersPicture();
std::string SampleQuestsImage();
void AddSampleWeather(CResWriter& database);
void AddSampleRainSnowTexture(CResWriter& textures);
void AddSampleSkyTexture(CResWriter& textures);
void AddSampleEffectTextures(CResWriter& textures);
std::string SampleQuestPlaces();
void AddSampleObjectivesTexts(CResWriter& texts);
void AddSampleBriefingTexts(CResWriter& texts);
void AddSampleTopicTexts(CResWriter& texts);
void AddSampleObjectivesPictures(CResWriter& textures);
void AddSampleBattleTexts(CResWriter& texts);
void AddSampleTargetInfoTexts(CResWriter& texts);
void AddSampleInfoPanelTexts(CResWriter& texts);
void AddSampleRuneTexts(CResWriter& texts, const CSpellDatabase& spells);
void AddSampleSaveLoadTexts(CResWriter& texts);
void AddSampleBattlePicture(CResWriter& textures);
std::string WithSampleZoneMaps(std::string zoneList);
std::string WithSampleGlobalMap(std::string zoneList);
void AddSampleGlobalMapTexts(CResWriter& texts);
void AddSampleGlobalMapPictures(CResWriter& textures);
void AddSampleMinimapAndFacePictures(CResWriter& textures);
void AddSampleActionPanelTexts(CResWriter& texts);
void AddSampleActionPanelPictures(CResWriter& textures);
void AddSampleSpellPictures(CResWriter& textures, const CSpellDatabase& spells);
void AddSampleMainMenuTexts(CResWriter& texts);
void AddSampleOptionsTexts(CResWriter& texts);
void AddSampleOptionsPictures(CResWriter& textures);
void AddSampleNetworkHeroSkin(CResWriter& textures);
void AddSampleHeroHeadLayers(CResWriter& textures);
void AddSampleTradePanelPictures(CResWriter& textures);

// The unit-information panel names a hit location by its kind: the sample models' six
// locations get kinds named head, body, arms and legs (each as strong as before), so the
// panel shows "Head", "Body", "Arm" and "Leg" instead of "head" and five "limb"s.
void NameSampleHitLocations(CUnitDatabase& units) {
    const CHitLocationKind* head = units.FindHitLocationKind("head");
    const CHitLocationKind* limb = units.FindHitLocationKind("limb");
    if (!head || !limb) throw std::runtime_error("the sample units lack the head and limb location kinds");
    const CHitLocationKind headKind = *head, limbKind = *limb;
    const std::array<const char*, 6> kinds{"skull", "torso", "arm", "arm", "leg", "leg"};
    for (const char* name : {"skull", "torso", "arm", "leg"}) {
        CHitLocationKind kind = name == std::string_view("skull") ? headKind : limbKind;
        kind.name = name;
        units.AddHitLocationKind(std::move(kind));
    }
    // Every human of the sample (the bandit, the fisher, the guards) stands on the guard's
    // model, which is named like the hero's.
    for (const char* modelName : {"hero", "wolf", "guard"}) {
        const CUnitModelRecord* found = units.FindModel(modelName);
        if (!found) continue;
        // A later record of a name hides the earlier one.
        CUnitModelRecord model = *found;
        for (size_t k = 0; k < kinds.size() && k < model.locations.size(); ++k)
            model.locations[k].kindName = kinds[k];
        units.AddModel(std::move(model));
    }
    units.ResolveIndices();
}

void WriteSampleData(const std::filesystem::path& root) {
    WriteFileBytes(root / "res" / "sysmsg.txt", "This Game requires DX7 in order to run!\n"
                                                "Not enough free disk space - play on your own risk!\n"
                                                "Please, insert ZB disc 2 in the CD-ROM and press OK\n");

    CRegWriter rules;
    rules.Section("Logic").Float("GuardStayTime", 10.0f).Float("FollowMinDist", 2.0f);
    rules.Section("LMP").Float("Lost Money", 0.1f).Float("Lost XP", 0.1f);
    rules.Section("Scenario").Int("QuestsToRespawn", 3);
    // A new hero's experience (100) makes level 1, so the party starts at level 1, not -1.
    rules.Section("RPG").Float("Consider Modifier", 62.0f);
    rules.Section("DifficultyLevels")
        .FloatArray("Attack", {0.8f, 1.0f, 1.2f})
        .FloatArray("Defence", {0.8f, 1.0f, 1.2f});
    std::filesystem::create_directories(root / "config");
    rules.WriteTo(root / "config" / "ai.reg");

    CRegWriter messages;
    messages.Section("Messages").Int("Count", 0);
    messages.WriteTo(root / "res" / "SMessBase.reg");

    // The spells, items, units, perks and levers databases are real; the other entries hold
    // a placeholder record until their databases' own writers exist (the loaders at
    // start-up require every entry to be present).
    CResWriter database;
    database.Add("quests.qdb", SampleQuestsImage());
    AddSampleWeather(database);
    const std::vector<uint8_t> acksImage = SampleAcks().WriteImage();
    database.Add("acks.db", std::string(acksImage.begin(), acksImage.end()));
    WriteSampleSounds(root / "res" / "sfx.res");
    const std::vector<uint8_t> leverImage = BuildLeversImage(SampleLevers());
    database.Add("Levers.ldb", std::string(leverImage.begin(), leverImage.end()));
    CUnitDatabase units;
    FillSampleUnits(units);
    AddSampleCampaignHero(units);
    AddSampleBandit(units);
    AddSamplePeople(units);
    AddSampleSatchel(units);
    NameSampleHitLocations(units);
    const std::vector<uint8_t> unitImage = units.WriteImage();
    // Network games' units: the playable hero types stand on a human man's body
    // ("unhuma", the figure with every part the heroes' looks name), which the network
    // character list offers; the single-player heroes keep the plain "hero".
    CUnitDatabase networkUnits;
    FillSampleUnits(networkUnits);
    AddSampleCampaignHero(networkUnits);
    AddSamplePeople(networkUnits);
    NameSampleHitLocations(networkUnits);
    if (const CUnitModelRecord* hero = networkUnits.FindModel("hero")) {
        CUnitModelRecord man = *hero;
        man.name = "unhuma";
        man.figureName = "unhuma";
        networkUnits.AddModel(std::move(man));
        for (const char* type : {"Hero", "Human Hero"}) {
            if (const CUnitPrototype* prototype = networkUnits.FindPrototype(type)) {
                // A later record of a name hides the earlier one.
                CUnitPrototype onMan = *prototype;
                onMan.modelName = "unhuma";
                networkUnits.AddPrototype(std::move(onMan));
            }
        }
        networkUnits.ResolveIndices();
    }
    const std::vector<uint8_t> networkUnitImage = networkUnits.WriteImage();
    CPerkDatabase perks;
    FillSamplePerks(perks);
    const std::vector<uint8_t> perkImage = perks.WriteImage();
    database.Add("perks.pdb", std::string(perkImage.begin(), perkImage.end()));
    CSpellDatabase spells;
    FillSampleSpells(spells);
    const std::vector<uint8_t> spellImage = spells.WriteImage();
    database.Add("spells.sdb", std::string(spellImage.begin(), spellImage.end()));
    CItemDatabase items;
    FillSampleItems(items);
    const std::vector<uint8_t> itemImage = items.WriteImage();
    database.Add("items.idb", std::string(itemImage.begin(), itemImage.end()));
    // Animation databases of the sample units' models: the hero's human entries
    // (also the guards'), and a wolf's few.
    const std::vector<uint8_t> heroAnimations = CAdbWriter::Human().Build();
    database.Add("hero.adb", std::string(heroAnimations.begin(), heroAnimations.end()));
    const std::vector<uint8_t> guardAnimations = CAdbWriter::Guard().Build();
    database.Add("guard.adb", std::string(guardAnimations.begin(), guardAnimations.end()));
    CAdbWriter wolf;
    wolf.Sizes(0.8f, 1.0f, 1.2f)
        .Add({.name = "idle", .stateMask = CAdbWriter::Mask(0, 0, 0, 0, 2), .length = 30})
        .Add({.name = "walk", .stateMask = CAdbWriter::Mask(0, 0, 2, 0, 2), .length = 16, .travel = 1.2f})
        .Add({.name = "run", .stateMask = CAdbWriter::Mask(0, 0, 3, 0, 2), .length = 10, .travel = 3.5f})
        .Add({.name = "bite", .stateMask = CAdbWriter::Mask(1u << 8, 1, 8), .length = 12, .moment = 6})
        .Add({.name = "suffer", .stateMask = CAdbWriter::Mask(0, 0, 6), .length = 8})
        .Add({.name = "death", .stateMask = CAdbWriter::Mask(0, 0, 7), .length = 20});
    const std::vector<uint8_t> wolfAnimations = wolf.Build();
    database.Add("wolf.adb", std::string(wolfAnimations.begin(), wolfAnimations.end()));
    database.Add(std::string(kMenuSceneModel) + ".adb", SampleMenuSceneAnimations());
    // Network games read their rules from an archive of their own, here the same entries
    // but for the units.
    CResWriter networkDatabase = database;
    database.Add("units.udb", std::string(unitImage.begin(), unitImage.end()));
    database.WriteTo(root / "res" / "database.res");
    networkDatabase.Add("units.udb", std::string(networkUnitImage.begin(), networkUnitImage.end()));
    networkDatabase.Add("unhuma.adb", std::string(heroAnimations.begin(), heroAnimations.end()));
    networkDatabase.WriteTo(root / "res" / "databaseLMP.res");

    CResWriter texts;
    texts.Add("map.txt",
              WithSampleGlobalMap(kZoneList + WithSampleZoneMaps(GameFlowZoneList())) + SampleQuestPlaces());
    // Item names and kind labels of the sample items, and the two ways to show them.
    for (const auto& [name, text] : std::initializer_list<std::pair<const char*, const char*>>{
             {"string format_item1", "%s: %s"},
             {"string format_item2", "%s: %s (%d)"},
             {"string item_weapon", "Weapon"},
             {"string item_armor_upper", "Armour"},
             {"string item_armor_lower", "Leg armour"},
             {"string item_potion", "Potion"},
             {"string item_wand", "Wand"},
             {"string item_loot", "Valuables"},
             {"string item_material", "Material"},
             {"string item_quest", "Quest item"},
             {"weapon sword iron", "Iron Sword\r\nA plain blade of iron.\r\n"},
             {"weapon sword steel", "Steel Sword\r\nA keen blade of steel.\r\n"},
             {"weapon bow oak", "Oak Bow\r\nA hunting bow.\r\n"},
             {"armor helmet iron", "Iron Helmet\r\n"},
             {"armor chain_mail steel", "Steel Chain Mail\r\n"},
             {"qitem scroll", "Scroll\r\nRead it to cast its spell.\r\n"},
             {"questitem amulet", "Old Amulet\r\nSomeone is looking for it.\r\n"},
             {"litem gold_ring", "Gold Ring\r\n"},
             {"weapon bow iron", "Iron-shod Bow\r\nA hunting bow with iron tips.\r\n"},
             {"weapon bow steel", "Steel-shod Bow\r\nA hunting bow with steel tips.\r\n"},
             {"weapon sword oak", "Oak Sword\r\nA practice blade of hard oak.\r\n"},
             {"armor helmet steel", "Steel Helmet\r\n"},
             {"armor helmet oak", "Oak Helmet\r\n"},
             {"armor chain_mail iron", "Iron Chain Mail\r\n"},
             {"armor chain_mail oak", "Oak Scale Mail\r\n"},
             {"qitem wand oak", "Oak Wand\r\nIt holds a spell of lightning.\r\n"},
             {"qitem wand iron", "Iron Wand\r\nIt holds a spell of lightning.\r\n"},
             {"qitem wand steel", "Steel Wand\r\nIt holds a spell of lightning.\r\n"},
             {"qitem spell_container", "Spell Scroll\r\nA blank scroll to hold a spell.\r\n"},
             // Plans, materials and runes: the smithy's and the spell making's goods.
             {"string item_spell", "Spell"},
             {"string item_weapon_shape", "Weapon plan"},
             {"string item_armor_shape_upper", "Armour plan"},
             {"string item_armor_shape_lower", "Leg armour plan"},
             {"string item_wand_shape", "Wand plan"},
             {"string item_prototype", "Spell plan"},
             {"string item_modifier", "Rune"},
             {"string mattype_metal", "metal"},
             {"string mattype_wood", "wood"},
             {"material iron", "Iron\r\nA bar of iron for the smithy.\r\n"},
             {"material oak", "Oak\r\nSeasoned oak for bows and wands.\r\n"},
             {"material steel", "Steel\r\nA bar of steel, harder than iron.\r\n"},
             {"matshort iron", "iron\r\n"},
             {"matshort oak", "oak\r\n"},
             {"matshort steel", "steel\r\n"},
             {"instr sword", "Sword Plan\r\nA smith makes a sword from it and metal.\r\n"},
             {"instr bow", "Bow Plan\r\nA bowyer makes a bow from it and wood.\r\n"},
             {"instr helmet", "Helmet Plan\r\nA smith makes a helmet from it and metal.\r\n"},
             {"instr chain_mail", "Chain Mail Plan\r\nA smith makes chain mail from it and metal.\r\n"},
             {"instr scroll", "Scroll Plan\r\nA scribe makes a scroll from it.\r\n"},
             {"instr wand", "Wand Plan\r\nA wand is carved from it and wood.\r\n"},
             {"instr spell_container",
              "Spell Scroll Plan\r\nA scribe makes a blank spell scroll from it.\r\n"},
             // The message boxes' titles, texts and button tips.
             {"string disconnect", "Connection lost"},
             {"string disconnect_msg", "The connection to the host was lost. You return to the main menu."},
             {"tip 50100", "OK"},
             {"tip 50101", "Cancel"},
             // The hints of the journal, shown the first time it opens over the zone.
             {"tutorial quest_mission",
              "tut_journal\r\n#screen\r\ntut_journal_map_caption\r\n#position 30 60 390\r\n"
              "#rectangle 410 20 750 360\r\n#text journal\r\ntut_journal_map\r\n#text\r\ntut_journal_keys\r\n"
              "#screen\r\ntut_journal_quests_caption\r\n#position 420 60 780\r\n#rectangle 50 180 390 520\r\n"
              "#text\r\ntut_journal_quests\r\n"},
             {"tutor tut_journal", "Journal"},
             {"tutor tut_journal_map_caption", "The zone map"},
             {"tutor tut_journal_map",
              "The map shows the zone you are in. A blinking frame points at what a page explains.\r\n"},
             {"tutor tut_journal_keys", "Enter turns the page, Esc closes the hints.\r\n"},
             {"tutor tut_journal_quests_caption", "Quests"},
             {"tutor tut_journal_quests",
              "The quests of this zone are listed here. Pick one to read what is left to do.\r\n"},
             {"string show_tutorial_key", "Hints again:"},
             {"tip 30100", "Close the hints"},
             {"tip 30101", "Previous page"},
             {"tip 30102", "Next page"},
         })
        texts.Add(name, text);
    AddSampleObjectivesTexts(texts);
    AddSampleBriefingTexts(texts);
    AddSampleTopicTexts(texts);
    AddSampleGlobalMapTexts(texts);
    AddSampleBattleTexts(texts);
    AddSampleTargetInfoTexts(texts);
    AddSampleInfoPanelTexts(texts);
    AddSampleRuneTexts(texts, spells);
    AddSampleSaveLoadTexts(texts);
    AddSampleActionPanelTexts(texts);
    AddSampleMainMenuTexts(texts);
    AddSampleOptionsTexts(texts);
    AddSampleCampTexts(texts);
    AddSampleScreenTexts(texts);
    texts.WriteTo(root / "res" / "texts.res");
    CResWriter lmpTexts;
    lmpTexts.Add("map-LMP.txt", GameFlowNetworkZoneList());
    lmpTexts.WriteTo(root / "res" / "textsLmp.res");

    WriteSampleFigures(root / "res");
    WriteSampleMenus(root / "res");

    WriteFileBytes(root / "config" / "movie.ini",
                   "[Start]\r\nmovies=intro.bik\r\n[Titlesfin]\r\nmovies=TitlesIn.bik\r\n");
    WriteFileBytes(root / "config" / "keyboard.ini", SampleKeyBindings());
    // Every game start runs the console commands of "autoexec.cfg"; the sample has none.
    WriteFileBytes(root / "autoexec.cfg", "");
    WriteSampleLightTables(root);

    // The terrain, its path-search graph and the map-object file.
    WriteSampleServerZone(root);
    WriteSampleZoneContent(root);
    WriteSampleGuardBehaviours(root);
    CResWriter textures;
    AddSampleZoneTextures(textures);
    AddSampleRainSnowTexture(textures);
    AddSampleSkyTexture(textures);
    AddSampleEffectTextures(textures);
    textures.Add("numbers.mmp", SampleNumbersPicture());
    // The picture beside the journal hint's first paragraph: an open book, stored bottom row first.
    {
        std::vector<uint32_t> book(64 * 64, 0xFF4A3020u);
        for (uint32_t y = 8; y < 56; ++y)
            for (uint32_t x = 6; x < 58; ++x)
                book[(63 - y) * 64 + x] = x == 31 || x == 32                   ? 0xFF4A3020u
                                          : y % 6 == 0 && x % 26 > 4 && y < 50 ? 0xFF806850u
                                                                               : 0xFFE8DCC0u;
        const std::vector<uint8_t> picture = BuildMmpPictureFromArgb(kMmpFormat8888, 64, 64, 1, book);
        textures.Add("tutorial_journal.mmp", std::string(picture.begin(), picture.end()));
    }
    AddSampleCursors(textures);
    AddSampleObjectivesPictures(textures);
    AddSampleGlobalMapPictures(textures);
    AddSampleBattlePicture(textures);
    AddSampleMinimapAndFacePictures(textures);
    AddSampleActionPanelPictures(textures);
    AddSampleSpellPictures(textures, spells);
    AddSampleOptionsPictures(textures);
    AddSampleCampPictures(textures);
    AddSampleNetworkHeroSkin(textures);
    AddSampleHeroHeadLayers(textures);
    AddSampleTradePanelPictures(textures);
    AddSampleScreenPictures(textures);
    textures.WriteTo(root / "res" / "textures.res");

    const CResWriter aiInfo = SampleAIInfo().Archive();
    aiInfo.WriteTo(root / "res" / "aiinfo.res");
    WriteSampleSectorGraph(root, aiInfo);
    // The main menu and the zones a game travels between, on the sample map.
    std::string campaignMap = CampaignZoneBytes();
    std::string campaignGraph = SectorGraph(campaignMap, aiInfo);
    WriteGameFlowZones(root, std::move(campaignMap), std::move(campaignGraph));
    WriteNetworkRoundQuestSet(root);
    WriteSampleMusic(root);
    WriteSampleCredits(root);
    WriteSampleScreenMovies(root);

    CResWriter gfx;
    gfx.Add("lightning.dat", SampleLightningProfiles());
    gfx.WriteTo(root / "res" / "gfx.res");
}

// The music themes of every sample ostrel, all on one calm track ("stream\calm.mp3",
// MPEG layer II) that loops after its first bar.
void WriteSampleMusic(const std::filesystem::path& root) {
    CRegWriter themes;
    themes.Section("Common").String("MainMenu", "calm").String("Credits", "calm");
    for (const char* ostrel : {"rovire", "arena", "ridov", "final"})
        themes.Section(ostrel)
            .String("Briefing", "calm")
            .String("Constructor", "calm")
            .StringArray("CalmOpen", {"calm"})
            .StringArray("CalmDungeon", {"calm"})
            .StringArray("Combat", {"calm"});
    themes.WriteTo(root / "res" / "music.reg");
    constexpr int kRate = 22050;
    CRegWriter streams;
    streams.Section("calm.mp3").IntArray("Markers1", {0, 2 * kRate}).IntArray("Markers2", {4 * kRate});
    streams.WriteTo(root / "res" / "streamsn.reg");
    std::vector<int16_t> chord(static_cast<size_t>(4 * kRate) * 2, 0);
    for (int frequency : {220, 277, 330}) {
        const std::vector<int16_t> tone = MakeTone(kRate, 2, frequency, 3000, 4 * kRate);
        for (size_t i = 0; i < chord.size(); ++i) chord[i] = static_cast<int16_t>(chord[i] + tone[i]);
    }
    WriteFileBytes(root / "stream" / "calm.mp3", MakeMp2(kRate, 2, chord));

    // The start-up movie, a short colour fade with a second of a 660 Hz tone, and the
    // loading-progress movie.
    std::filesystem::create_directories(root / "Movies");
    SMovieSound introSound;
    introSound.samples = MakeTone(introSound.rate, 1, 660, 8000, introSound.rate);
    WriteMovieFile((root / "Movies" / "intro.bik").string(), 160, 120, 15, 15,
                   [](int frame) { return static_cast<uint32_t>(frame * 16) << 16 | 0x2040u; }, &introSound);
    WriteMovieFile((root / "Movies" / "Progres.bik").string(), 64, 48, 12, 15,
                   [](int frame) { return 0x202020u + static_cast<uint32_t>(frame * 16) * 0x010100u; });
}

// The default key bindings, written in the order the game writes them back at exit.
std::string SampleKeyBindings() {
    const std::string defaults =
        "UP camera_up\nDOWN camera_down\nLEFT camera_left\nRIGHT camera_right\n"
        "PGUP camera_zoom_in\nPGDN camera_zoom_out\nHOME camera_norm\nEND camera_track\n"
        "F1 camera1\nF2 camera2\nF3 camera3\nF4 camera4\n"
        "F5 quicksave\nF9 quickload\nF12 tutorial_script\n"
        "F6 select1\nF7 select2\nF8 select3\nA select_all\n"
        "SPACE pause\n+ accel\n- decel\nO obj\n"
        "1 spell1\n2 spell2\n3 spell3\n4 spell4\n5 spell5\n6 spell6\n7 spell7\n8 spell8\n"
        "Q weapon1\nW weapon2\nE weapon3\nR weapon4\nZ item1\nX item2\nC item3\nV item4\n"
        "S sneak\nD walk\nF run\nG crawl\nT follow\nY swarm\nU use_science\n"
        "KP_UP cs_head\nKP_CENTER cs_body\nKP_END cs_rleg\nKP_PGDN cs_lleg\n"
        "KP_LEFT cs_rhand\nKP_RIGHT cs_lhand\n"
        "M w_minimap\nJ w_text1\nN w_text2\nI w_info1\n";
    CKeyBindingArray bindings{};
    ParseKeyBindings(defaults, bindings);
    const std::string text = FormatKeyBindings(bindings);
    if (std::count(text.begin(), text.end(), '\n') != std::count(defaults.begin(), defaults.end(), '\n'))
        throw std::runtime_error("a default key binding names an unknown key or action, or a key twice");
    return text;
}

// The bolts' profile table.
std::string SampleLightningProfiles() {
    const std::vector<uint8_t> table = CLightningManager::GenerateProfileTable();
    return {table.begin(), table.end()};
}

// The sample zone's map-object file again, its guards with behaviour records for the
// normal state and the global alarms.
void WriteSampleGuardBehaviours(const std::filesystem::path& root) {
    CMobFileWriter mob;
    mob.content = SampleMobContent();
    AddSampleGuardBehaviours(mob.content);
    mob.script = SampleMobScript();
    mob.WriteTo(root / "maps" / "sample.mob");
}

// The sector graph of the sample zone's map, built as the game would read it; and of any
// zone's map.
void WriteSampleSectorGraph(const std::filesystem::path& root, const CResWriter& aiInfo) {
    WriteFileBytes(root / "maps" / "sample.grp",
                   SectorGraph(ReadFileBytes(root / "maps" / "sample.mpr"), aiInfo));
}

std::string SectorGraph(const std::string& zone, const CResWriter& aiInfo) {
    const std::string info = aiInfo.Bytes();
    CAIMap map;
    std::string failure;
    if (!LoadAIMapFromImages(map, zone, &info, failure))
        throw std::runtime_error("a sample zone's AI map does not load: " + failure);
    map.GetPathSearch().Build();
    CMemoryByteStream graph;
    if (!map.GetPathSearch().Save(graph))
        throw std::runtime_error("a sample zone's path-search graph is not written");
    const std::span<const uint8_t> bytes = graph.GetData();
    return std::string(bytes.begin(), bytes.end());
}

// The hit numbers' picture, 128 x 128, white on transparent in a 3 x 5 dot font
// tripled: the digits in cells of 16 x 20 pixels, four to a row from the top left; a
// marker arrow right of the first row; and the three label words across the full width
// at rows 59, 78 and 97 (19 pixels each).
std::string SampleNumbersPicture() {
    static constexpr std::array<uint16_t, 10> kGlyphs{0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9,
                                                      0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF};
    constexpr uint32_t kSide = 128;
    std::vector<uint32_t> argb(kSide * kSide, 0);
    const auto glyph = [&](uint16_t bits, uint32_t left, uint32_t top) {
        for (uint32_t y = 0; y < 15; ++y)
            for (uint32_t x = 0; x < 9; ++x)
                if (bits >> (14 - ((y / 3) * 3 + x / 3)) & 1)
                    argb[(top + y) * kSide + left + x] = 0xFFFFFFFFu;
    };
    for (uint32_t digit = 0; digit < kGlyphs.size(); ++digit)
        glyph(kGlyphs[digit], digit % 4 * 16 + 4, digit / 4 * 20 + 3);
    // The marker: a downward arrow in the cell (64, 0)-(128, 20).
    for (uint32_t y = 2; y < 18; ++y) {
        const uint32_t half = y < 10 ? 4 : 2 * (18 - y);
        for (uint32_t x = 96 - half; x < 96 + half; ++x) argb[y * kSide + x] = 0xFFFFFFFFu;
    }
    const std::map<char, uint16_t> letters{{'C', 0x7927}, {'R', 0x6BAD}, {'I', 0x7497}, {'T', 0x7492},
                                           {'E', 0x79E7}, {'X', 0x5AAD}, {'P', 0x7BE4}, {'H', 0x5BED},
                                           {'A', 0x2BED}, {'V', 0x5B6A}, {'Y', 0x5A92}};
    const std::array<std::pair<const char*, uint32_t>, 3> labels{{{"CRIT", 61}, {"HEAVY", 80}, {"EXP", 99}}};
    for (const auto& [word, top] : labels) {
        const uint32_t length = static_cast<uint32_t>(std::string_view(word).size());
        for (uint32_t k = 0; k < length; ++k)
            glyph(letters.at(word[k]), (kSide - 12 * length) / 2 + 12 * k, top);
    }
    const std::vector<uint8_t> picture = BuildMmpPictureFromArgb(kMmpFormat4444, kSide, kSide, 1, argb);
    return std::string(picture.begin(), picture.end());
}

// One quest of the sample zone with its three briefing outcomes.
std::string SampleQuestsImage() {
    CQuestDatabase quests;
    CQuestRecord quest;
    quest.name = "sample_lever";
    quest.exp = 100;
    quest.money = 50;
    quest.order = 1;
    quest.places = {32, 32};
    quests.AddQuest(quest);
    for (const char* stage : {"_1", "_2", "_3"}) {
        CBriefingRecord outcome;
        outcome.name = std::string("sample_lever") + stage;
        // The quest's variables are those of its zone "gz1g", where the objectives screen
        // and the zone's script find them; it opens with its first sub-objective.
        if (stage[1] == '1') outcome.giveQuests = {"q.gz1g.sample_lever", "q.gz1g.sample_lever.reach"};
        if (stage[1] == '3') {
            outcome.completeQuests = {"q.gz1g.sample_lever"};
            outcome.exp = 100;
        }
        quests.AddBriefing(outcome);
    }
    const std::vector<uint8_t> image = quests.WriteImage();
    return std::string(image.begin(), image.end());
}

// The prints database; the rain loop is among the sample sounds, and the sample zone's
// list entry asks for rain.
void AddSampleWeather(CResWriter& database) {
    const std::vector<uint8_t> prints = SamplePrintsImage();
    database.Add("prints.db", std::string(prints.begin(), prints.end()));
}

// The rain and snow atlas "RainSnow" (64 × 64): its bottom quarter holds four rain
// streaks side by side, bright at their leading end (v 0.75) and fading into the tail
// (v 1), the quarter above four soft flakes in the triangle that v 0.5..0.74 spans.
void AddSampleRainSnowTexture(CResWriter& textures) {
    constexpr uint32_t kSide = 64, kCell = 16;
    std::vector<uint32_t> argb(kSide * kSide, 0x00FFFFFFu);
    const auto put = [&argb](uint32_t x, uint32_t y, float alpha, uint32_t rgb) {
        const auto a = static_cast<uint32_t>(std::lrint(std::clamp(alpha, 0.0f, 1.0f) * 255.0f));
        argb[static_cast<size_t>(y) * kSide + x] = a << 24 | rgb;
    };
    for (uint32_t k = 0; k < 4; ++k) {
        // Streaks of slightly different width and strength.
        const float width = 0.18f + 0.06f * static_cast<float>(k);
        const float strength = 0.95f - 0.1f * static_cast<float>(k);
        for (uint32_t row = 0; row < kCell; ++row) {
            const float along = (static_cast<float>(row) + 0.5f) / kCell; // 0 at the leading end
            for (uint32_t column = 0; column < kCell; ++column) {
                const float across = std::fabs((static_cast<float>(column) + 0.5f) / kCell - 0.5f) * 2.0f;
                const float core = std::max(0.0f, 1.0f - across / width);
                put(k * kCell + column, 48 + row, strength * core * (1.0f - 0.8f * along), 0xD8E4F4u);
            }
        }
        // Flakes: round, of four sizes, centred in the lower middle of their triangle.
        const float radius = 3.5f + 0.8f * static_cast<float>(k);
        for (uint32_t row = 0; row < kCell; ++row) {
            for (uint32_t column = 0; column < kCell; ++column) {
                const float dx = static_cast<float>(column) + 0.5f - 8.0f;
                const float dy = static_cast<float>(row) + 0.5f - 5.0f;
                const float fall = 1.0f - std::sqrt(dx * dx + dy * dy) / radius;
                put(k * kCell + column, 32 + row, fall > 0 ? std::min(1.0f, 1.6f * fall) : 0.0f, 0xFFFFFFu);
            }
        }
    }
    const std::vector<uint8_t> picture = BuildMmpPictureFromArgb(kMmpFormat8888, kSide, kSide, 1, argb);
    textures.Add("RainSnow.mmp", std::string(picture.begin(), picture.end()));
}

// The pictures of the effects that name their own: the vision fog's soft cloud, the
// lightning bolt's streak (bright along its middle column) and the glow at its ends.
// A demon's lightning uses the same two pictures under its own names.
void AddSampleEffectTextures(CResWriter& textures) {
    constexpr uint32_t kSide = 32;
    const auto add = [&textures](const char* name, auto alphaAt, uint32_t rgb) {
        std::vector<uint32_t> argb(kSide * kSide);
        for (uint32_t y = 0; y < kSide; ++y)
            for (uint32_t x = 0; x < kSide; ++x) {
                const float u = (static_cast<float>(x) + 0.5f) / kSide * 2.0f - 1.0f;
                const float v = (static_cast<float>(y) + 0.5f) / kSide * 2.0f - 1.0f;
                const float alpha = std::clamp(alphaAt(u, v), 0.0f, 1.0f);
                argb[y * kSide + x] = static_cast<uint32_t>(std::lrint(alpha * 255.0f)) << 24 | rgb;
            }
        const std::vector<uint8_t> picture = BuildMmpPictureFromArgb(kMmpFormat8888, kSide, kSide, 1, argb);
        textures.Add(std::string(name) + ".mmp", std::string(picture.begin(), picture.end()));
    };
    const auto cloud = [](float u, float v) {
        const float r = std::sqrt(u * u + v * v);
        return 0.6f * (1.0f - r) * (0.8f + 0.2f * std::sin(7.0f * u + 5.0f * v));
    };
    const auto streak = [](float u, float /*v*/) { return 1.0f - std::pow(std::fabs(u), 0.5f); };
    const auto glow = [](float u, float v) { return 1.0f - std::sqrt(u * u + v * v); };
    add("VisionFog", cloud, 0xC8CCD8u);
    add("Lightning", streak, 0xE0E8FFu);
    add("SmtgLight", glow, 0xD0DCFFu);
    add("DemonLightning", streak, 0xFFB0A0u);
    add("DemonLight", glow, 0xFFB8A8u);
}

// The open zones' sky "Sky00" (64 × 64), wrapped round the turning dome: blue that
// pales towards the horizon (v 1), with soft bands of cloud that repeat across u.
void AddSampleSkyTexture(CResWriter& textures) {
    constexpr uint32_t kSide = 64;
    std::vector<uint32_t> argb(kSide * kSide);
    for (uint32_t y = 0; y < kSide; ++y) {
        const float down = (static_cast<float>(y) + 0.5f) / kSide;
        for (uint32_t x = 0; x < kSide; ++x) {
            const float across = 6.2831853f * (static_cast<float>(x) + 0.5f) / kSide;
            const float cloud =
                std::clamp(0.5f * std::sin(3 * across + 9 * down) + 0.3f * std::sin(5 * across - 4 * down),
                           0.0f, 1.0f) *
                (1.0f - down);
            const auto channel = [&](float sky, float horizon) {
                const float base = sky + (horizon - sky) * down * down;
                return static_cast<uint32_t>(
                    std::lrint(std::clamp(base + (250.0f - base) * cloud, 0.0f, 255.0f)));
            };
            argb[static_cast<size_t>(y) * kSide + x] =
                0xFF000000u | channel(70, 190) << 16 | channel(120, 210) << 8 | channel(200, 230);
        }
    }
    const std::vector<uint8_t> picture = BuildMmpPictureFromArgb(kMmpFormat565, kSide, kSide, 1, argb);
    textures.Add("Sky00.mmp", std::string(picture.begin(), picture.end()));
}

// The objectives screen's share: the sample quest's places on the zone map (the line
// after the quest's global-map position in "map.txt"), the zone's title and text, the
// quest's text with two sub-objectives, the screen's labels and tooltips, and the
// "saveload" and "cross" pictures its buttons, frames and marks are cut from.
std::string SampleQuestPlaces() {
    return "#quest sample_lever\n"
           "-2.2 1.2 0.6\n"
           "32 32 96 88\n";
}

// The briefing in which the guard captain gives the lever quest (its outcome is
// "sample_lever_1" of the quests database), and the labels of the reward lines.
void AddSampleBriefingTexts(CResWriter& texts) {
    for (const auto& [name, text] : std::initializer_list<std::pair<const char*, const char*>>{
             {"briefing sample_lever_1", "The way across the lake\r\n"
                                         "#show guard_captain\r\n"
                                         "#phrase guard_captain 1\r\n"
                                         "The way on is shut. A lever by the shore opens it.\r\n"
                                         "#camera 3\r\n"
                                         "#phrase guard_captain 2\r\n"
                                         "Pull it, and the boats may cross.\r\n"
                                         "#nolips\r\n"
                                         "#phrase narrator\r\n"
                                         "The captain points down to the water.\r\n"},
             {"string brief_get_exp", "Experience:"},
             {"string brief_get_money", "Gold:"},
             {"string brief_get_item", "You receive:"},
             {"string brief_lost_item", "You hand over:"},
             {"string brief_get_quest", "New quest:"},
             {"string brief_complete_quest", "Quest completed:"},
             {"string brief_get_specials_1", "A special skill to learn"},
         })
        texts.Add(name, text);
}

// What the guard captain talks about in the base "bz1g" besides the lever (the topic
// list shows each topic by its entry's first line), the camp topic's line, the base's
// title, the closing line and its mark, and the players' status and exchange texts
// under the faces of a network game, and the exchange screen's texts.
void AddSampleTopicTexts(CResWriter& texts) {
    for (const auto& [name, text] : std::initializer_list<std::pair<const char*, const char*>>{
             {"briefing sample_lake", "About the lake\r\n"
                                      "#show guard_captain\r\n"
                                      "#phrase guard_captain\r\n"
                                      "The lake is deep and cold. Nobody swims across it.\r\n"},
             {"briefing goodbye", "Farewell\r\n"},
             {"briefing constr", "Set up the camp\r\n"},
             {"zone bz1g",
              "The Guard House\r\nThe party's base by the lake, kept by the captain of the guard.\r\n"},
             {"string topic_prefix", "-"},
             {"string lmp_status_zone", "in zone"},
             {"string lmp_status_base", "at base"},
             {"string lmp_status_camp", "in camp"},
             {"string lmp_status_connect", "joining"},
             {"string lmp_exch_we_offer", "we offer"},
             {"string lmp_exch_they_offer", "they offer"},
             {"string xch_current_money", "Money:"},
             {"string xch_accept", "Accept"},
             {"string xch_money_offer", "Money you offer"},
             {"string xch_money_remote", "Money offered"},
             {"string xch_remote_header", "The other player"},
             {"string xch_remote_ok", "accepts"},
             {"string xch_remote_cancel", "does not accept yet"},
         })
        texts.Add(name, text);
}

void AddSampleObjectivesTexts(CResWriter& texts) {
    for (const auto& [name, text] : std::initializer_list<std::pair<const char*, const char*>>{
             {"zone sample",
              "Lakeside\r\nA quiet bowl of hills around a lake. The way on lies across the water.\r\n"},
             // The campaign's first zones, where a new game starts.
             {"zone gz1g",
              "The First Shore\r\nThe party wakes by the lake. A path leads on to the hills.\r\n"},
             {"zone gz2g", "The Hills\r\nLow hills beyond the lake, with a way to the edge of the land.\r\n"},
             {"quest sample_lever", "The lever\r\n"
                                    "Find the lever by the lake and pull it to open the way on.\r\n"
                                    "#subobj reach\r\nReach the lake\r\nWalk down to the water.\r\n"
                                    "#subobj pull\r\nPull the lever\r\nIt stands by the shore.\r\n"},
             {"string obj_completed", "Completed"},
             {"string obj_failed", "Failed"},
             {"string obj_cost_exp", "Experience:"},
             {"string obj_cost_money", "Money:"},
             {"tip 80100", "Travel\nSet out through the chosen exit"},
             {"tip 80101", "Cancel"},
             {"tip 80102", "Close"},
             {"tip 80110", "Exit"},
             {"tip 80111", "Quest\nShow its text"},
             {"tip 80112", "A place of the quest"},
             {"tip 80200", "Previous zone"},
             {"tip 80201", "Next zone"},
         })
        texts.Add(name, text);
}

// The pictures are 256 x 256 with their parts filled as flat shapes at the texture
// pixels the screens cut them from. Figures count texture pixel rows up from the
// picture's last row (row ty is stored row 255 - ty), so each picture is filled as the
// figures see it and stored upside down.
void AddSampleObjectivesPictures(CResWriter& textures) {
    constexpr uint32_t kSide = 256;
    const auto fill = [](std::vector<uint32_t>& argb, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                         uint32_t colour) {
        for (uint32_t y = y0; y < y1 && y < kSide; ++y)
            for (uint32_t x = x0; x < x1 && x < kSide; ++x) argb[y * kSide + x] = colour;
    };
    // An arrowhead pointing up with its tip at the top of the box.
    const auto arrow = [](std::vector<uint32_t>& argb, uint32_t x0, uint32_t y0, uint32_t width,
                          uint32_t height, uint32_t colour) {
        for (uint32_t y = 0; y < height; ++y) {
            const uint32_t half = (y * width / 2) / height;
            for (uint32_t x = width / 2 - half; x <= width / 2 + half && x < width; ++x)
                argb[(y0 + y) * kSide + x0 + x] = colour;
        }
    };
    const auto add = [&](const char* name, const std::vector<uint32_t>& seen) {
        std::vector<uint32_t> argb(seen.size());
        for (uint32_t y = 0; y < kSide; ++y)
            std::copy_n(seen.begin() + (kSide - 1 - y) * kSide, kSide, argb.begin() + y * kSide);
        const std::vector<uint8_t> picture = BuildMmpPictureFromArgb(kMmpFormat4444, kSide, kSide, 1, argb);
        textures.Add(name, std::string(picture.begin(), picture.end()));
    };

    std::vector<uint32_t> saveload(kSide * kSide, 0);
    fill(saveload, 81, 2, 155, 50, 0xFF6B5330u); // OK button
    fill(saveload, 85, 6, 151, 46, 0xFFB08840u);
    fill(saveload, 160, 2, 234, 50, 0xFF6B5330u); // Cancel button
    fill(saveload, 164, 6, 230, 46, 0xFF8C3A2Au);
    fill(saveload, 2, 249, 180, 255, 0xFF6B5330u); // frame strip, rows 254 (outer) to 249 (inner)
    fill(saveload, 2, 251, 180, 253, 0xFFC8B080u);
    arrow(saveload, 2, 114, 29, 20, 0xFFE0C890u); // zone list arrows
    arrow(saveload, 33, 114, 29, 20, 0xFFE0C890u);
    arrow(saveload, 227, 226, 26, 28, 0xFFFFFFFFu); // exit marker, and closed 32 pixels left
    arrow(saveload, 195, 226, 26, 28, 0xFF707070u);
    fill(saveload, 2, 151, 94, 211, 0xFF6B5330u); // the global map's camp button
    fill(saveload, 8, 157, 88, 205, 0xFF4C7A3Cu);
    fill(saveload, 81, 55, 129, 103, 0xFF6B5330u); // and its two turn buttons
    fill(saveload, 134, 55, 182, 103, 0xFF6B5330u);
    arrow(saveload, 93, 63, 24, 32, 0xFFE0C890u);
    arrow(saveload, 146, 63, 24, 32, 0xFFE0C890u);
    fill(saveload, 209, 55, 230, 76, 0xFF6B5330u); // a check box, and 23 pixels up its ticked look
    fill(saveload, 212, 58, 227, 73, 0xFF30281Cu);
    fill(saveload, 209, 78, 230, 99, 0xFF6B5330u);
    fill(saveload, 212, 81, 227, 96, 0xFF30281Cu);
    fill(saveload, 214, 83, 225, 94, 0xFFE0C890u);
    fill(saveload, 122, 108, 252, 127, 0xFF6B5330u); // the options screen's group tab
    fill(saveload, 124, 110, 250, 125, 0xFF8A6A3Cu);
    fill(saveload, 2, 51, 52, 71, 0xFF6B5330u); // the tutorial hints' previous, next and OK buttons
    fill(saveload, 4, 53, 50, 69, 0xFF8A6A3Cu);
    fill(saveload, 2, 72, 52, 92, 0xFF6B5330u);
    fill(saveload, 4, 74, 50, 90, 0xFF8A6A3Cu);
    fill(saveload, 2, 93, 52, 113, 0xFF6B5330u);
    fill(saveload, 4, 95, 50, 111, 0xFFB08840u);
    AddSampleSaveLoadButtonWords(saveload);
    add("saveload.mmp", saveload);
    // The network character list's backdrop behind the turning hero, in four quarters.
    for (const char* quarter : {"campm1.mmp", "campm2.mmp", "campm3.mmp", "campm4.mmp"})
        add(quarter, std::vector<uint32_t>(kSide * kSide, 0xFF2C2619u));

    std::vector<uint32_t> cross(kSide * kSide, 0);
    for (uint32_t i = 16; i < 112; ++i) { // the place marker
        fill(cross, i - 6, i - 6, i + 6, i + 6, 0xFFFFFFFFu);
        fill(cross, 122 - i, i - 6, 134 - i, i + 6, 0xFFFFFFFFu);
    }
    fill(cross, 4, 164, 72, 252, 0xFF40C020u);   // completed mark
    fill(cross, 72, 164, 140, 252, 0xFFE04030u); // failed mark, 68 pixels on
    add("cross.mmp", cross);
}

// The battle screen's share: its notices, the leave-zone and end-of-game boxes, the
// hero's acknowledgement subtitles, the names of the guard captain and of the units (on
// hover, in the unit information panel and before what a unit says) and the "battle00"
// picture the panels take their quads from.
void AddSampleBattleTexts(CResWriter& texts) {
    for (const auto& [name, text] : std::initializer_list<std::pair<const char*, const char*>>{
             {"string combat_picked_up", "Picked up:"},
             {"string combat_crippled", "Picked up (damaged):"},
             {"string combat_get_quest", "New quest:"},
             {"string combat_complete_quest", "Quest completed:"},
             {"string combat_failed_quest", "Quest failed:"},
             {"string combat_get_subobj", "New objective:"},
             {"string combat_complete_subobj", "Objective completed:"},
             {"string combat_failed_subobj", "Objective failed:"},
             {"string format_money", "%d gold"},
             {"string leave_zone", "Leave the zone"},
             {"string leave_zone_msg", "The party stands at the way out. Set out now?"},
             {"string end_of_game", "Victory"},
             {"string end_of_game_msg", "Your deeds will be sung. Return to the main menu?"},
             {"string game_over", "Defeat"},
             {"string game_over_msg", "The party has fallen. Load a saved game?"},
             {"pers guard_captain", "Captain of the Guard\r\n"},
             {"pers elder", "Elder\r\n"},
             {"pers fisher", "Fisher\r\n"},
             {"pers hero", "Hero\r\n"},
             {"say hero_yes", "Yes.\r\n"},
             {"say guard_halt", "Halt! Who goes there?\r\n"},
             {"say fisher_way", "The way on to the hills is west along the shore, past the torches. "
                                "The guard house is just north-east.\r\n"},
             {"unit Human_Hero", "Hero\r\n"},
             {"unit Hero", "Hero\r\n"},
             {"unit Bandit", "Bandit\r\n"},
             {"unit Satchel", "Satchel\r\n"},
             {"unit Guard", "Guard\r\n"},
             {"unit Fisher", "Fisher\r\n"},
             {"unit Captain", "Captain of the Guard\r\n"},
             {"unit Elder", "Elder\r\n"},
             {"unit Wolf", "Wolf\r\n"},
             {"tip 10200", "Show or hide the notices"},
             {"tip 10201", "Messages"},
             {"tip 10202", "Money and items"},
             {"tip 10400", "Pause"},
             {"tip 10401", "Objectives"},
             {"tip 10402", "Normal speed"},
             {"tip 10403", "Fast speed"},
             {"tip 10500", "Unit AI on or off"},
             {"tip 10501", "Gait 0"},
             {"tip 10502", "Gait 1"},
             {"tip 10503", "Gait 2"},
             {"tip 10504", "Gait 3"},
             {"tip 10300", "Show or hide the map"},
             {"tip 10301", "Zoom in"},
             {"tip 10302", "Zoom out"},
             {"tip 10303", "Face north"},
         })
        texts.Add(name, text);
}

// The names of the seven damage kinds in the engine's order (impaling, slashing, crushing,
// thermal, chemical, electrical, general) under the keys "<prefix>0" to "<prefix>6": the
// weapon tooltips read "damage_%d", the unit information panel "dmg_%d".
void AddSampleDamageKindTexts(CResWriter& texts, const std::string& prefix) {
    static constexpr std::array<const char*, 7> kKinds{"piercing", "slashing",  "crushing", "fire",
                                                       "acid",     "lightning", "general"};
    for (size_t kind = 0; kind < kKinds.size(); ++kind)
        texts.Add("string " + prefix + std::to_string(kind), kKinds[kind]);
}

// The unit-information panel's labels, hit-location names, tab tips and the texts its
// statistics tab looks up by number.
void AddSampleTargetInfoTexts(CResWriter& texts) {
    static constexpr std::array<const char*, 18> kLabels{
        "Hit points", "Mana",  "Speed", "Attack", "Defence",   "Knows more",
        "Sight",      "Level", "Class", "Damage", "Resists",   "Weak to",
        "Notes",      " m",    "Skill", "Level",  "Compared:", "Spells"};
    for (size_t i = 0; i < kLabels.size(); ++i) texts.Add("string infounit_" + std::to_string(i), kLabels[i]);
    for (const auto& [name, text] : std::initializer_list<std::pair<const char*, const char*>>{
             {"string hl_skull", "Head"},
             {"string hl_torso", "Body"},
             {"string hl_leg", "Leg"},
             {"string hl_arm", "Arm"},
             {"string hl_arms", "Arms"},
             {"string hl_legs", "Legs"},
             {"string move_1", "(slow)"},
             {"string move_2", "(fast)"},
             {"string move_3", "(very fast)"},
             {"string camp_current_exp", "Experience:"},
             {"tip 10100", "Show or hide the unit information"},
             {"tip 10101", "Vital values"},
             {"tip 10102", "Hit locations"},
             {"tip 10103", "Statistics"},
             {"tip 10104", "Spells"},
         })
        texts.Add(name, text);
    for (int d = 0; d <= 25; ++d) {
        const char* strength = d == 0 ? "an even match" : d <= 5 ? "slightly" : d <= 15 ? "clearly" : "far";
        const std::string count = d == 0 ? std::string() : " (" + std::to_string(d) + " levels)";
        texts.Add("string consider_more" + std::to_string(d),
                  d == 0 ? std::string(strength) : std::string(strength) + " stronger" + count);
        texts.Add("string consider_less" + std::to_string(d),
                  d == 0 ? std::string(strength) : std::string(strength) + " weaker" + count);
    }
    AddSampleDamageKindTexts(texts, "dmg_");
}

// 256 x 256: the panels' frames and buttons as flat shapes where they will be cut.
void AddSampleBattlePicture(CResWriter& textures) {
    constexpr uint32_t kSide = 256;
    std::vector<uint32_t> argb(kSide * kSide, 0);
    const auto fill = [&argb](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t colour) {
        for (uint32_t y = y0; y < y1 && y < kSide; ++y)
            for (uint32_t x = x0; x < x1 && x < kSide; ++x) argb[y * kSide + x] = colour;
    };
    fill(0, 0, 256, 48, 0xFF6B5330u); // top strip
    fill(4, 4, 252, 44, 0xFFC8B080u);
    fill(0, 64, 80, 144, 0xFF8A7450u); // quarter circle panels' backs
    fill(96, 64, 176, 144, 0xFF8A7450u);
    fill(192, 64, 256, 128, 0xFF40608Cu); // minimap frame
    fill(0, 160, 256, 224, 0xFF5A4A30u);  // portrait and weapon frames
    fill(0, 232, 32, 256, 0xFFE0C890u);   // buttons
    fill(32, 232, 64, 256, 0xFFB08840u);
    // The portrait and minimap parts; figures count texture pixels up from the
    // picture's last row, so these rows are 256 less the figures' values.
    fill(9, 234, 73, 247, 0xFFC02818u); // portrait gauges: life, then the second one
    fill(9, 208, 73, 221, 0xFF2850C8u);
    fill(27, 155, 90, 160, 0xFFB89858u);   // portrait frame
    fill(34, 86, 54, 106, 0xFFF0D040u);    // mark over the followed hero's portrait
    fill(238, 250, 242, 256, 0xFF40E040u); // minimap markers: own, other, hostile, light
    fill(242, 250, 246, 256, 0xFFE8E040u);
    fill(246, 250, 250, 256, 0xFFE83030u);
    fill(250, 250, 254, 256, 0xFFFFC080u);
    fill(27, 144, 91, 149, 0xFF6880A8u); // minimap rim and frame
    fill(4, 196, 90, 201, 0xFF6880A8u);
    fill(3, 164, 45, 194, 0xFF40506Cu); // zoom buttons with their signs, heading button
    fill(28, 177, 42, 181, 0xFFF0F0F0u);
    fill(33, 172, 37, 186, 0xFFF0F0F0u);
    fill(6, 177, 20, 181, 0xFFF0F0F0u);
    fill(34, 108, 54, 138, 0xFF40506Cu);
    fill(42, 112, 46, 134, 0xFFF0F0F0u);
    // Unit information (texture rows 192..208): bar fills (healthy, hurt, weak), ruler, overflow mark.
    fill(80, 48, 96, 56, 0xFF40C040u);
    fill(96, 48, 112, 56, 0xFFE0C040u);
    fill(112, 48, 128, 56, 0xFFD03020u);
    for (uint32_t y = 48; y < 64; y += 4) fill(128, y, 136, y + 1, 0xFFF0F0F0u);
    fill(129, 48, 130, 64, 0xFFF0F0F0u);
    fill(143, 50, 145, 62, 0xFFF0F0F0u);
    fill(138, 55, 150, 57, 0xFFF0F0F0u);
    // The slide arrows' patch ("in25arrow" reads it through its texture offset), lighter at the tip.
    fill(96, 224, 128, 246, 0xFFE0C070u);
    fill(96, 246, 128, 256, 0xFFFFF0B0u);
    const std::vector<uint8_t> picture = BuildMmpPictureFromArgb(kMmpFormat4444, kSide, kSide, 1, argb);
    textures.Add("battle00.mmp", std::string(picture.begin(), picture.end()));
}

// The campaign zones are drawn on the campaign terrain (6 x 6 cells of 32 units): each
// names the minimap picture of it.
std::string WithSampleZoneMaps(std::string zoneList) {
    for (const char* zone : {"gz1g", "gz2g", "ez1g"}) {
        const std::string header = std::string("#zone ") + zone + " ";
        const size_t at = zoneList.find(header);
        if (at == std::string::npos) continue;
        const size_t end = zoneList.find('\n', at);
        zoneList.insert(end == std::string::npos ? zoneList.size() : end + 1,
                        "#maps\n6 6\nminimap_campaign sample\n");
    }
    return zoneList;
}

// The minimap's picture of the campaign terrain, and the hero's face with its three looks.
void AddSampleMinimapAndFacePictures(CResWriter& textures) {
    const std::vector<uint8_t> mapPicture =
        BuildMmpPictureFromArgb(kMmpFormat4444, 256, 256, 1, CampaignMinimapPicture());
    textures.Add("minimap_campaign.mmp", std::string(mapPicture.begin(), mapPicture.end()));

    constexpr uint32_t kFace = 128;
    struct SLook {
        const char* suffix;
        uint32_t skin;
        int32_t eyeHeight; // half height of the eyes
        int32_t smile;     // mouth bend: up > 0, down < 0
    };
    const SLook looks[] = {{"", 0xFFD8A878u, 5, 0},
                           {"a", 0xFFE0B080u, 5, 6},
                           {"c", 0xFFE07060u, 2, -6},
                           {"b", 0xFFB8A090u, 1, -2}};
    for (const SLook& look : looks) {
        std::vector<uint32_t> face(kFace * kFace, 0xFF282018u);
        for (int32_t y = 0; y < static_cast<int32_t>(kFace); ++y)
            for (int32_t x = 0; x < static_cast<int32_t>(kFace); ++x) {
                const int32_t dx = x - 64, dy = y - 64;
                // Pictures are kept bottom row first, as the figures read them.
                uint32_t& pixel = face[static_cast<size_t>(kFace - 1 - static_cast<uint32_t>(y)) * kFace +
                                       static_cast<size_t>(x)];
                if (dx * dx * 36 + dy * dy * 25 < 36 * 25 * 44) pixel = look.skin;
                if (dy < -30 && dx * dx + (dy + 20) * (dy + 20) < 48 * 48) pixel = 0xFF4A3020u; // hair
                for (const int32_t eyeX : {44, 84})
                    if (std::abs(x - eyeX) < 7 && std::abs(y - 56) < look.eyeHeight) pixel = 0xFF202020u;
                const int32_t mouth = 88 - look.smile * (64 - std::abs(dx)) * (64 - std::abs(dx)) / 4096;
                if (std::abs(dx) < 16 && std::abs(y - mouth) < 2) pixel = 0xFF702020u;
            }
        const std::vector<uint8_t> picture = BuildMmpPictureFromArgb(kMmpFormat8888, kFace, kFace, 1, face);
        textures.Add(std::string("face00") + look.suffix + ".mmp",
                     std::string(picture.begin(), picture.end()));
        // The same face for the network heroes' man ("m").
        textures.Add(std::string("facem00") + look.suffix + ".mmp",
                     std::string(picture.begin(), picture.end()));
    }
}

// The weapon, quick-item, spell and skill panels' labels, damage kinds, spell schools
// and the tips of the follow and science buttons.
void AddSampleActionPanelTexts(CResWriter& texts) {
    for (const auto& [name, text] : std::initializer_list<std::pair<const char*, const char*>>{
             {"string infoitem_5", "Spell:"},
             {"string infoitem_7", "Cost:"},
             {"string infoitem_8", "Reach:"},
             {"string infoitem_9", "Frequency:"},
             {"string infoitem_10", "Power:"},
             {"string infoitem_11", "Area:"},
             {"string infoitem_12", "Duration:"},
             {"string infoitem_13", "Targets:"},
             {"string infoitem_15", "Damage:"},
             {"string infoitem_16", "Skill:"},
             {"string infoitem_18", "School:"},
             {"string infoitem_20", "Speed:"},
             {"string infoitem_21", "none"},
             {"string infoitem_22", "one target"},
             {"string infoitem_26", " pts"},
             {"string infoitem_27", " s"},
             {"string infoitem_28", "unlimited"},
             {"string school_0", "Fire"},
             {"string school_1", "Water"},
             {"string school_2", "Air"},
             {"string school_3", "Earth"},
             {"string school_4", "Life"},
             {"string school_5", "Mind"},
             {"spell heal", "Heal\r\nCloses wounds.\r\n"},
             {"spell fireball", "Fire Ball\r\nA ball of fire that bursts where it lands.\r\n"},
             {"spell lightning", "Lightning\r\nA bolt from the hand to the foe.\r\n"},
             {"spell frost", "Frost\r\nA cold that slows and bites.\r\n"},
             {"spell poison", "Poison\r\nA venom that works slowly.\r\n"},
             {"spell campfire", "Campfire\r\nA fire to rest by.\r\n"},
             {"spell shield", "Shield\r\nA ward against blows.\r\n"},
             {"perk Science", "Science\r\n"},
             {"tip 10510", "Follow\r\nThe selected heroes follow the unit you click next.\r\n"},
             {"tip 10511", "Science\r\nWork a device or take from a unit: click it next.\r\n"},
         })
        texts.Add(name, text);
    AddSampleDamageKindTexts(texts, "damage_");
}

// The network hero's body skin ("unhuma"), the first layer of its composed texture. Each
// of its parts wraps the picture once around and once from foot to top: bands of a light
// trim, a blue tunic with darker seams, a belt and trousers.
void AddSampleNetworkHeroSkin(CResWriter& textures) {
    constexpr uint32_t kSide = 256;
    std::vector<uint32_t> skin(kSide * kSide);
    for (uint32_t y = 0; y < kSide; ++y) {
        const uint32_t colour = y < 24    ? 0xFFE0D0A0u
                                : y < 144 ? 0xFF2C5AA0u
                                : y < 160 ? 0xFF3A2818u
                                          : 0xFF4A4030u;
        std::fill_n(skin.begin() + y * kSide, kSide, colour);
        if (y >= 24 && y < 144)
            for (uint32_t x = 0; x < kSide; x += 64)
                std::fill_n(skin.begin() + y * kSide + x, 8, 0xFF183460u);
    }
    const std::vector<uint8_t> picture = BuildMmpPictureFromArgb(kMmpFormat8888, kSide, kSide, 1, skin);
    textures.Add("unhumaskin_00.mmp", std::string(picture.begin(), picture.end()));
}

// The quarters "trade1".."trade4" of the goods panel of the exchange screen and of the
// camp's trade, and "repair1".."repair4" of the camp's repair panel: each cuts four
// 100 x 100 cells from 28..228, drawn in the strips' brown inside a lighter 15-pixel
// frame. The pictures are stored from their last row up.
void AddSampleTradePanelPictures(CResWriter& textures) {
    constexpr uint32_t kSide = 256, kFrame = 15;
    std::vector<uint32_t> argb(kSide * kSide, 0xFFAA9966u);
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x) {
            const uint32_t cx = (x - 28) % 100, cy = (y - 28) % 100;
            const bool inCells = x >= 28 && x < 228 && y >= 28 && y < 228;
            if (inCells && cx >= kFrame && cx < 100 - kFrame && cy >= kFrame && cy < 100 - kFrame)
                argb[(kSide - 1 - y) * kSide + x] = 0xFF665544u;
        }
    const std::vector<uint8_t> picture = BuildMmpPictureFromArgb(kMmpFormat4444, kSide, kSide, 1, argb);
    for (const char* prefix : {"trade", "repair"})
        for (const char* quarter : {"1", "2", "3", "4"})
            textures.Add(std::string(prefix) + quarter + ".mmp", std::string(picture.begin(), picture.end()));
}

// The layers of the sample hero's head skin, 128 × 128, composed when the hero is loaded
// with his iron helmet and steel sword: the helmet is the whole head, an iron cap over the
// face; the sword leaves the head as it is.
void AddSampleHeroHeadLayers(CResWriter& textures) {
    constexpr uint32_t kSide = 128;
    std::vector<uint32_t> helmet(kSide * kSide);
    for (uint32_t y = 0; y < kSide; ++y)
        std::fill_n(helmet.begin() + y * kSide, kSide,
                    y < 48   ? 0xFF8A9098u
                    : y < 52 ? 0xFF5A6068u
                             : 0xFFD8A880u);
    const std::vector<uint32_t> sword(kSide * kSide, 0);
    const std::pair<const char*, const std::vector<uint32_t>*> layers[] = {{"herohl_03.ir.1.mmp", &helmet},
                                                                           {"herosw_03.st.1.mmp", &sword}};
    for (const auto& [name, argb] : layers) {
        const std::vector<uint8_t> picture = BuildMmpPictureFromArgb(kMmpFormat8888, kSide, kSide, 1, *argb);
        textures.Add(name, std::string(picture.begin(), picture.end()));
    }
}

// Small pictures of the skill buttons and the hero's spells: a frame and an emblem in
// their colour, 64 x 64; the hero's sword 128 x 128, drawn in the 42-pixel strip the
// weapon panel takes. The panels copy them as 32-bit pixels.
void AddSampleActionPanelPictures(CResWriter& textures) {
    {
        constexpr uint32_t kSide = 128;
        std::vector<uint32_t> argb(kSide * kSide, 0);
        // The cell's quad reads the strip from its last row up: the grip is drawn first.
        for (uint32_t y = 8; y < 120; ++y)
            for (uint32_t x = 0; x < 42; ++x) {
                const bool grip = y < 38 && x >= 18 && x < 24;
                const bool guard = y >= 38 && y < 44 && x >= 8 && x < 34;
                const bool blade = y >= 44 && x >= 18 && x < 24;
                if (blade) argb[y * kSide + x] = 0xFFD0D8E0u;
                if (guard) argb[y * kSide + x] = 0xFFB08840u;
                if (grip) argb[y * kSide + x] = 0xFF604020u;
            }
        const std::vector<uint8_t> picture = BuildMmpPictureFromArgb(kMmpFormat8888, kSide, kSide, 1, argb);
        textures.Add("unhumasw_03.st.1.mmp", std::string(picture.begin(), picture.end()));
    }
    struct SIcon {
        const char* name;
        uint32_t size;
        uint32_t colour;
    };
    const SIcon icons[] = {{"skill0009", 64, 0xFF3C8CC8u},
                           {"skill0011", 64, 0xFF50B050u},
                           {"spell0000", 64, 0xFFE0E060u},
                           {"spell0007", 64, 0xFFE05020u}};
    for (const SIcon& icon : icons) {
        const uint32_t side = icon.size;
        std::vector<uint32_t> argb(side * side, 0xFF302418u);
        for (uint32_t y = 4; y + 4 < side; ++y)
            for (uint32_t x = 4; x + 4 < side; ++x) {
                const uint32_t dx = x > side / 2 ? x - side / 2 : side / 2 - x;
                const uint32_t dy = y > side / 2 ? y - side / 2 : side / 2 - y;
                argb[y * side + x] = dx + dy < side / 3 ? icon.colour : 0xFF705838u;
            }
        const std::vector<uint8_t> picture = BuildMmpPictureFromArgb(kMmpFormat8888, side, side, 1, argb);
        textures.Add(std::string(icon.name) + ".mmp", std::string(picture.begin(), picture.end()));
    }
}

// The icons "spell%04d" of every named sample spell, by its kind (the unit-information
// panel's number) and by its text number (the spell panel's), 64 x 64: a rune in the
// spell's colour on a dark stone. Icons written before keep their pictures.
void AddSampleSpellPictures(CResWriter& textures, const CSpellDatabase& spells) {
    constexpr uint32_t kSide = 64;
    constexpr uint32_t kColours[] = {0xFFE05020u, 0xFF60A0F0u, 0xFFF0F060u, 0xFF60D060u,
                                     0xFFC070F0u, 0xFFF0A040u, 0xFF80E0E0u, 0xFFF0F0F0u};
    const std::vector<CSpellPrototype>& prototypes = spells.GetPrototypes();
    for (size_t kind = 0; kind < prototypes.size(); ++kind) {
        const CSpellPrototype& spell = prototypes[kind];
        if (spell.keyName.rfind("filler", 0) == 0) continue;
        const uint32_t colour = kColours[kind % std::size(kColours)];
        std::vector<uint32_t> argb(kSide * kSide, 0xFF282830u);
        for (uint32_t y = 3; y + 3 < kSide; ++y)
            for (uint32_t x = 3; x + 3 < kSide; ++x) {
                const int32_t dx = static_cast<int32_t>(x) - 32, dy = static_cast<int32_t>(y) - 32;
                const int32_t ring = dx * dx + dy * dy;
                const bool rune =
                    (std::abs(dx) < 4 && std::abs(dy) < 20) || (std::abs(dy) < 4 && std::abs(dx) < 14);
                argb[y * kSide + x] = rune || (ring > 400 && ring < 576) ? colour : 0xFF484858u;
            }
        const std::vector<uint8_t> picture = BuildMmpPictureFromArgb(kMmpFormat8888, kSide, kSide, 1, argb);
        for (int32_t number : {static_cast<int32_t>(kind), spell.textNumber}) {
            char name[32];
            std::snprintf(name, sizeof name, "spell%04d.mmp", static_cast<int>(number));
            if (textures.SlotOf(name) < 0) textures.Add(name, std::string(picture.begin(), picture.end()));
        }
    }
}

// The save and load screen's titles, boxes, notices and default slot descriptions,
// and its buttons' tips.
void AddSampleSaveLoadTexts(CResWriter& texts) {
    for (const auto& [name, text] : std::initializer_list<std::pair<const char*, const char*>>{
             {"string save_quick", "Quick save"},
             {"string save_auto_enter", "Autosave: zone entered"},
             {"string save_auto_exit", "Autosave: zone left"},
             {"string save_camp", "In the camp"},
             {"string save_day", "Day"},
             {"string notify_saving", "Saving the game..."},
             {"string notify_loading", "Loading the game..."},
             {"string overwrite", "Overwrite"},
             {"string overwrite_msg", "Replace this saved game with the game in progress?"},
             {"string delete", "Delete"},
             {"string delete_msg", "Delete this saved game for good?"},
             {"string no_disc_space", "No room on the disc"},
             {"string no_disc_space_msg", "There is not enough free disc space to save the game."},
             {"string save_failed", "The game was not saved"},
             {"string save_failed_msg",
              "The saved game could not be written; the slot keeps its earlier game."},
             {"tip 60100", "Save the game into the chosen slot"},
             {"tip 60101", "Load the chosen game"},
             {"tip 60102", "Delete the chosen game"},
             {"tip 60103", "Back"},
         })
        texts.Add(name, text);
}

// The main menu's share: the version line, the quit box, the difficulty dialog with
// its rows and tip, the multiplayer notice, the network character list's and the connect
// screen's texts.
void AddSampleMainMenuTexts(CResWriter& texts) {
    for (const auto& [name, text] : std::initializer_list<std::pair<const char*, const char*>>{
             {"string version_name", "Zembrith sample data - version 0.1"},
             {"string quit", "Quit"},
             {"string quit_msg", "Do you really want to leave the game?"},
             {"string option_difficulty", "Difficulty"},
             {"string difficulty_easy", "Easy"},
             {"string difficulty_hard", "Hard"},
             {"tip option_difficulty", "The easy level makes the enemies weaker.\r\n"},
             {"string reserved_04", "Please wait..."},
             {"string lmp_pers_new", "New character"},
             {"string lmp_pers_rename", "Title"},
             {"string lmp_pers_delete", "Delete"},
             {"string lmp_pers_redress", "Equipment"},
             {"string lmp_no_pers", "No character"},
             {"string lmp_no_pers_msg", "Choose a character or make a new one first."},
             {"string lmp_deletepers", "Delete character"},
             {"string lmp_deletepers_msg", "The character is lost for good. Delete it?"},
             {"string lmp_voices", "Voice"},
             {"string lmp_male_voice", "Man"},
             {"string lmp_female_voice", "Woman"},
             {"string lmp_select_voice", "The voice your character answers with."},
             {"string lmp_points_left", "Points left"},
             {"string lmp_pers_tall", "Height"},
             {"tip 40100", "Play with this character"},
             {"tip 40101", "Back to the main menu"},
             {"tip 40200", "Make a new character"},
             {"tip 40201", "Give the character a title"},
             {"tip 40202", "Delete the character"},
             {"tip 40203", "Change the character's equipment"},
             {"tip 40300", "Next: skills and equipment"},
             {"tip 40301", "Back to the characters"},
             {"tip 40302", "Start again"},
             {"tip 40500", "Make the character"},
             {"tip 40501", "Back to the looks"},
             {"tip 40502", "Start the skills again"},
             {"string lmp_connection_0", "Name:"},
             {"string lmp_connection_1", "Players:"},
             {"string lmp_connection_2", "Players at most:"},
             {"string lmp_connection_3", "Ostrel:"},
             {"string lmp_connection_4", "Quest:"},
             {"string lmp_connection_5", "Address:"},
             {"string lmp_connection_6", "Ping:"},
             {"string lmp_connection_7", "New game:"},
             {"string lmp_connection_8", "Connecting..."},
             {"string lmp_connection_9", "Server"},
             {"string lmp_connection_10", "Master server"},
             {"string lmp_connection_11", "Address book"},
             {"string lmp_connection_12", "Game"},
             {"string lmp_connection_13", "P"},
             {"string lmp_connection_14", "Ostrel"},
             {"string lmp_connection_15", "Ping"},
             {"string lmp_connection_16", "Not announced"},
             {"string lmp_connection_17", "Password"},
             {"string lmp_connection_18", "Password"},
             {"string lmp_connection_19", "Address of the server"},
             {"string lmp_connection_20", "Asking the master server"},
             {"string lmp_connection_21", "The game asks for a password."},
             {"string lmp_ostrel_name_0", "North"},
             {"string lmp_ostrel_name_1", "South"},
             {"string lmp_ostrel_name_2", "East"},
             {"string lmp_ostrel_name_3", "West"},
             {"tip 40600", "Host or join the chosen game"},
             {"tip 40601", "Back to the characters"},
             {"tip 40610", "Ask the master server for its games"},
             {"tip 40611", "Add an address, or drop the chosen one"},
             {"string lmp_player_connected", "%s joined the game."},
             {"string lmp_player_disconnected", "%s left the game."},
             {"string lmp_player_lost_connection", "%s lost the connection."},
             {"string lmp_trade_requested", "%s offers an exchange."},
             {"string lmp_trade_canceled", "%s takes the exchange back."},
             {"string lmp_quest_taken", "Quest taken: %s"},
             {"string lmp_quest_canceled", "Quest given up: %s"},
             {"string lmp_quest_completed", "Quest completed: %s"},
             {"string lmp_zone_enabled", "The way into %s is open."},
             {"string lmp_zone_disabled", "The way into %s is shut."},
         })
        texts.Add(name, text);
}

// The options screen's group titles, row labels and their tips, the on/off items, the
// action names and the key-taken box, and its buttons' tips.
void AddSampleOptionsTexts(CResWriter& texts) {
    const std::pair<const char*, const char*> labels[] = {
        {"option_group_video", "Video"},
        {"option_group_sound", "Sound"},
        {"option_group_sens", "Control"},
        {"option_group_game", "Game"},
        {"option_group_select", "Selection"},
        {"option_group_actions", "Actions"},
        {"option_group_camera", "Camera"},
        {"option_group_items", "Items"},
        {"option_group_spells", "Spells"},
        {"option_group_cshots", "Aimed blows"},
        {"option_group_windows", "Windows"},
        {"option_volume_sfx", "Effects volume"},
        {"option_volume_stream", "Music volume"},
        {"option_volume_voice", "Speech volume"},
        {"option_power_kbd", "Keyboard camera speed"},
        {"option_power_mouse", "Mouse camera speed"},
        {"option_scroll_border", "Scrolling border"},
        {"option_rubber_select", "Frame selection start"},
        {"option_shadow_units", "Unit shadows"},
        {"option_shadow_buildings", "Building shadows"},
        {"option_shadow_flora", "Tree shadows"},
        {"option_marks", "Blood marks"},
        {"option_footprints", "Footprints"},
        {"option_select_type", "Selection marks"},
        {"option_show_path", "Show paths"},
        {"option_brightness", "Brightness"},
        {"option_contrast", "Contrast"},
        {"option_gamma", "Gamma"},
        {"option_show_flying_hp", "Flying hit points"},
        {"option_show_tutorial", "Tutorial hints"},
        {"option_autosave", "Autosave"},
        {"option_tooltip_time", "Tooltip delay"},
        {"option_switch_filters", "Switch item filters"},
        {"option_camera_reverse_x", "Reverse camera x"},
        {"option_camera_reverse_y", "Reverse camera y"},
        {"option_reverse_stereo", "Reverse stereo"},
    };
    for (const auto& [key, text] : labels) {
        texts.Add(std::string("string ") + key, text);
        texts.Add(std::string("tip ") + key, text);
    }
    // What each key does, in the words of the screens it acts on.
    const std::map<std::string_view, const char*> actionLabels{
        {"pause", "Pause"},
        {"decel", "Normal speed"},
        {"accel", "Fast speed"},
        {"obj", "Objectives"},
        {"camera_up", "Camera forward"},
        {"camera_down", "Camera back"},
        {"camera_left", "Camera left"},
        {"camera_right", "Camera right"},
        {"camera_zoom_in", "Zoom in"},
        {"camera_zoom_out", "Zoom out"},
        {"camera_track", "Camera follows the hero"},
        {"camera_norm", "Face north"},
        {"camera1", "Camera view 1"},
        {"camera2", "Camera view 2"},
        {"camera3", "Camera view 3"},
        {"camera4", "Camera view 4"},
        {"cs_head", "Aim at the head"},
        {"cs_body", "Aim at the body"},
        {"cs_rleg", "Aim at the right leg"},
        {"cs_lleg", "Aim at the left leg"},
        {"cs_rhand", "Aim at the right arm"},
        {"cs_lhand", "Aim at the left arm"},
        {"crawl", "Crawl"},
        {"sneak", "Sneak"},
        {"walk", "Walk"},
        {"run", "Run"},
        {"swarm", "Unit AI on or off"},
        {"follow", "Follow"},
        {"use_science", "Science"},
        {"spell1", "Spell 1"},
        {"spell2", "Spell 2"},
        {"spell3", "Spell 3"},
        {"spell4", "Spell 4"},
        {"spell5", "Spell 5"},
        {"spell6", "Spell 6"},
        {"spell7", "Spell 7"},
        {"spell8", "Spell 8"},
        {"weapon1", "Weapon 1"},
        {"weapon2", "Weapon 2"},
        {"weapon3", "Weapon 3"},
        {"weapon4", "Weapon 4"},
        {"item1", "Quick item 1"},
        {"item2", "Quick item 2"},
        {"item3", "Quick item 3"},
        {"item4", "Quick item 4"},
        {"w_info1", "Unit vital values"},
        {"w_info2", "Unit hit locations"},
        {"w_info3", "Unit statistics"},
        {"w_info4", "Unit spells"},
        {"w_text1", "Messages"},
        {"w_text2", "Money and items"},
        {"w_minimap", "Show or hide the map"},
        {"quicksave", "Quick save"},
        {"quickload", "Quick load"},
        {"select1", "Select hero 1"},
        {"select2", "Select hero 2"},
        {"select3", "Select hero 3"},
        {"select_all", "Select all heroes"},
        {"tutorial_script", "Show the hint again"},
    };
    for (const SActionRecord& action : ActionTable) {
        if (action.code == 0) continue;
        const auto label = actionLabels.find(action.name);
        if (label == actionLabels.end())
            throw std::runtime_error(std::string("the key action \"") + action.name + "\" has no label");
        texts.Add(std::string("string action_") + action.name, label->second);
        texts.Add(std::string("tip action_") + action.name,
                  std::string(label->second) + "\nDouble-click, then press a key");
    }
    for (const auto& [name, text] : std::initializer_list<std::pair<const char*, const char*>>{
             {"string option_on", "On"},
             {"string option_off", "Off"},
             {"string key_already_mapped", "Key in use"},
             {"string key_already_mapped_msg", "The key %s is bound to \"%s\". Bind it here instead?"},
             {"tip 70100", "OK\nKeep the changes"},
             {"tip 70101", "Cancel\nForget the changes"},
         })
        texts.Add(name, text);
}

// "Scrollbar": the sliders' track, thumb and arrow, at the texture pixels the scroll
// bars cut them from (rows counted up from the picture's last row, so stored upside down).
void AddSampleOptionsPictures(CResWriter& textures) {
    constexpr uint32_t kSide = 256;
    std::vector<uint32_t> seen(kSide * kSide, 0);
    const auto fill = [&seen](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t colour) {
        for (uint32_t y = y0; y < y1 && y < kSide; ++y)
            for (uint32_t x = x0; x < x1 && x < kSide; ++x) seen[y * kSide + x] = colour;
    };
    fill(8, 4, 32, 252, 0xFF30281Cu); // track
    fill(12, 4, 28, 252, 0xFF6B5330u);
    fill(40, 8, 80, 120, 0xFFC8B080u); // thumb
    fill(46, 14, 74, 114, 0xFFE0C890u);
    for (uint32_t y = 0; y < 48; ++y) { // arrow, its tip at row 128
        const uint32_t half = y * 20 / 48;
        fill(60 - half, 128 + y, 60 + half + 1, 129 + y, 0xFFE0C890u);
    }
    std::vector<uint32_t> argb(seen.size());
    for (uint32_t y = 0; y < kSide; ++y)
        std::copy_n(seen.begin() + (kSide - 1 - y) * kSide, kSide, argb.begin() + y * kSide);
    const std::vector<uint8_t> picture = BuildMmpPictureFromArgb(kMmpFormat4444, kSide, kSide, 1, argb);
    textures.Add("Scrollbar.mmp", std::string(picture.begin(), picture.end()));
}

// The global map of "rovire": where each zone's raised tile stands on the map and which
// model draws it (the models are in "figures.res"), the ostrel's and zones' titles, the
// buttons' tips, and the markers' texture "Sys" (the painted map is among the screens'
// pictures).
std::string WithSampleGlobalMap(std::string zoneList) {
    for (const SSampleMapPlace& place : kSampleMapPlaces) {
        const size_t at = zoneList.find(std::string("#zone ") + place.zone + " ");
        if (at == std::string::npos) continue;
        const size_t end = zoneList.find('\n', at);
        std::string sections = "#position\n" + std::to_string(place.x) + " " + std::to_string(place.y) + " " +
                               std::to_string(kSampleMapTileHeight) + "\n";
        if (*place.figure) sections += std::string("#figure\n") + place.figure + "\n";
        zoneList.insert(end == std::string::npos ? zoneList.size() : end + 1, sections);
    }
    return zoneList;
}

void AddSampleGlobalMapTexts(CResWriter& texts) {
    for (const auto& [name, text] : std::initializer_list<std::pair<const char*, const char*>>{
             {"ostrel rovire", "The Lake Country\r\nHills and water at the edge of the land.\r\n"},
             {"zone ez1g", "The Edge\r\nWhere the land ends and the roads begin.\r\n"},
             {"tip 90100", "Camp\nRest and prepare the party"},
             {"tip 90101", "Turn the map"},
             {"tip 90102", "Turn the map"},
         })
        texts.Add(name, text);
}

void AddSampleGlobalMapPictures(CResWriter& textures) {
    constexpr uint32_t kSide = 256;
    // A plain colour with a light grid, so the tiles' faces show their shape.
    const auto picture = [](uint32_t colour, uint32_t line) {
        std::vector<uint32_t> argb(kSide * kSide, colour);
        for (uint32_t y = 0; y < kSide; ++y)
            for (uint32_t x = 0; x < kSide; ++x)
                if (x % 32 == 0 || y % 32 == 0) argb[y * kSide + x] = line;
        const std::vector<uint8_t> bytes = BuildMmpPictureFromArgb(kMmpFormat4444, kSide, kSide, 1, argb);
        return std::string(bytes.begin(), bytes.end());
    };
    textures.Add("rovireSys.mmp", picture(0xFFE8C040u, 0xFFFFF0A0u));
}

// The item screens' information panel: the item labels the action panels do not
// already give, its statistic labels, and the tips of the inventory strips' arrows and
// the strips' category buttons.
void AddSampleInfoPanelTexts(CResWriter& texts) {
    for (const auto& [index, text] : std::initializer_list<std::pair<int, const char*>>{
             {0, "Weight:"},         {1, "Material:"},
             {2, "Magic energy:"},   {3, "Condition:"},
             {4, "Protection:"},     {6, "(Ctrl: spell)"},
             {23, "Charges:"},       {35, "Skill:"},
             {36, "Mana:"},          {14, "Skill needed:"},
             {17, "Material kind:"}, {19, "Runes:"},
             {24, "Weak against:"},  {25, "Protection:"},
             {29, "Dexterity"},      {30, "Weapon skill"},
             {31, "Weapon perk"},    {32, "Weapon bonus"},
             {33, "Total"},          {34, "Bows and crossbows do not parry."},
             {37, "Kind:"},          {38, "Attack bonus:"},
             {39, "Defence bonus:"}, {40, "Fire"},
             {41, "Water"},          {42, "Air"},
             {43, "Earth"},          {44, "Mind"},
         })
        texts.Add("string infoitem_" + std::to_string(index), text);
    static constexpr std::array<const char*, 25> kStatisticLabels{
        "Strength:", "Can carry:", "Dexterity:", "Actions:",       "Learning:", "Skill:", "Effective:",
        "Backstab:", "-",          "Science:",   "Skill +",        "Attack +",  "Speed",  "-",
        "Sight",     "Hearing",    "Stealth",    "Health",         "Cost:",     "-",      "-",
        "(owned)",   "Backstab",   "Mana +",     "Learning speed:"};
    for (size_t i = 0; i < kStatisticLabels.size(); ++i)
        texts.Add("string infoskill_" + std::to_string(i), kStatisticLabels[i]);
    texts.Add("string loot_item", " Traders buy it.");
    texts.Add("tip 20400", "Scroll left (Shift: to the start)");
    texts.Add("tip 20401", "Scroll right (Shift: to the end)");
    static constexpr std::array<const char*, 6> kPartyTips{
        "Plans and materials", "Spells and runes", "Equipment", "Other loot", "Quest items", "Everything"};
    // The same category buttons on the trader's item stock, the party's and the trader's
    // spell stock.
    for (const size_t base : {21000, 21100, 21200})
        for (size_t i = 0; i < kPartyTips.size(); ++i)
            texts.Add("tip " + std::to_string(base + i), kPartyTips[i]);
}

// Every rune's entry: its name as a good, a line about it, and the short name a spell's
// rune list shows.
void AddSampleRuneTexts(CResWriter& texts, const CSpellDatabase& spells) {
    for (const CSpellRune& rune : spells.GetRunes())
        texts.Add("modifier " + std::string(rune.GetCode()),
                  rune.name + " Rune\r\nWorked into a spell by the spell maker.\r\n" + rune.name + "\r\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample_data <folder>\n");
        return 2;
    }
    try {
        WriteSampleData(argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_sample_data: %s\n", error.what());
        return 1;
    }
    return 0;
}
