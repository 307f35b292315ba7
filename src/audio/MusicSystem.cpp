/*
 * Chooses music tracks and asks the sound manager's stream to play them by file name. Create loads
 * the track names from the registry file into pairs of themes, one for open and one for
 * underground zones. Screens replace the stream directly, whereas SetZoneMode just selects a theme
 * and sets a hold. After ClearHold, Segment compares the stream's current name and the combat
 * state with what it remembered from the last tick, then starts combat tracks, fades them out or
 * times the next calm track. Requests pass through Sound, so without an initialised sound manager
 * they do nothing.
 */
#include "audio/MusicSystem.h"

#include <algorithm>

#include "app/PathSet.h"
#include "audio/SoundManager.h"
#include "core/Fatal.h"
#include "core/FileRegistry.h"
#include "core/IsaacRandom.h"
#include "core/RefCounting.h"
#include "core/Strings.h"
#include "platform/Clock.h"

namespace {

// Folds a missing manager and an uninitialised one into a single null, so callers need one test
// before touching the stream.
CSoundManager* Sound() {
    CSoundManager* sound = GetSoundManager();
    return sound && sound->IsInitialised() ? sound : nullptr;
}

void StopNow() {
    if (CSoundManager* sound = Sound()) sound->StopStream(CSoundManager::kStreamSwitchNow);
}

void Request(const std::string& file, int mode) {
    if (CSoundManager* sound = Sound()) sound->PlayStream(file, mode);
}

} // namespace

CMusicSystem::CMusicSystem() = default;

// Destroy runs first, so a second Create rebuilds the list instead of appending duplicates. It
// returns 1 without sound output too, leaving the theme list empty.
int CMusicSystem::Create() {
    Destroy();
    if (!Sound()) return 1;
    CFileRegistry reg;
    if (!reg.Open((GetPathSet().resourcesPath + "music.reg").c_str()))
        ReportFatalError("CMusicSystem::Create()\nUnable to open file \"music.reg\"");
    m_creditsTrack = reg.GetString("Common", "Credits", "");
    m_mainMenuTrack = reg.GetString("Common", "MainMenu", "");
    std::vector<std::string> sections;
    reg.GetSections(sections);
    // A section yields two entries that differ in the dungeon flag and the calm tracks: three
    // sections besides "common" give six themes.
    for (const std::string& section : sections) {
        if (StringEqualsIgnoreCase(section, "common")) continue;
        MusicTheme theme;
        theme.name = section;
        theme.briefingTrack = reg.GetString(section, "Briefing", "");
        theme.constructorTrack = reg.GetString(section, "Constructor", "");
        std::vector<std::string> calmOpen, calmDungeon;
        reg.GetStringArray(section, "CalmOpen", calmOpen);
        reg.GetStringArray(section, "Combat", theme.combatTracks);
        reg.GetStringArray(section, "CalmDungeon", calmDungeon);
        // The copy must come after the shared names and combat tracks are filled in and before the
        // calm tracks are, so that both variants share the former and get their own calm list.
        MusicTheme dungeon = theme;
        theme.calmTracks = std::move(calmOpen);
        dungeon.dungeon = true;
        dungeon.calmTracks = std::move(calmDungeon);
        m_themes.push_back(std::move(theme));
        m_themes.push_back(std::move(dungeon));
    }
    return 1;
}

// Returns the state to MusicOff with no themes. The combat state source and the theme index are
// kept; Segment checks the index against the list before using it.
void CMusicSystem::Destroy() {
    m_mode = MusicOff;
    m_themes.clear();
    m_namedPlaying = false;
    m_nextCalmTime = 0;
    m_inCombat = false;
    m_hold = false;
    m_creditsTrack = m_mainMenuTrack = m_currentTrack = m_namedTrack = "none";
}

// Matches by name alone, so it finds the open variant, which stands first. That is enough for
// briefing and constructor tracks, which both variants share.
const MusicTheme* CMusicSystem::FindTheme(std::string_view ostrel) const {
    auto found = std::ranges::find_if(
        m_themes, [ostrel](const MusicTheme& t) { return StringEqualsIgnoreCase(t.name, ostrel); });
    return found == m_themes.end() ? nullptr : &*found;
}

// Needs a non-empty list, since the index is a remainder by its size; Segment tests for that
// first. A single name is returned without drawing a random number.
const std::string& CMusicSystem::Choose(const std::vector<std::string>& names) const {
    if (names.size() == 1) return names.front();
    return names[CIsaacRandom::Global().Next() % names.size()];
}

// Gives an absolute clock time, not a duration: now plus 120000 ms plus 0 to 60000 ms, so two to
// three minutes ahead.
uint32_t CMusicSystem::CalmDelay() const {
    return platform::GetClock().Milliseconds() + kCalmDelayMs + CIsaacRandom::Global().Next() % kCalmSpreadMs;
}

void CMusicSystem::PlayOnce(const std::string& file) {
    CSoundManager* sound = Sound();
    if (!sound) return;
    sound->PlayStream(file, CSoundManager::kStreamSwitchNow);
    // The stop at the end is requested after the switch, so that it applies to the new file and
    // not to the one being replaced.
    sound->WaitForStreamSwitch();
    sound->StopStream(CSoundManager::kStreamSwitchAtEnd);
}

void CMusicSystem::SetZoneMode(std::string_view ostrel, bool dungeon) {
    StopNow();
    m_hold = true;
    // Before the themes are read (no sound output) only the hold is kept.
    if (m_themes.empty()) return;
    // Both variants of a theme carry the same name, so the dungeon flag has to match as well.
    auto found = std::ranges::find_if(m_themes, [&](const MusicTheme& t) {
        return t.dungeon == dungeon && StringEqualsIgnoreCase(t.name, ostrel);
    });
    // A theme missing from the file costs the zone its music, not the game.
    if (found == m_themes.end()) {
        WarningPrint("CMusicSystem::SetZoneMode(). Can't find the %s music theme for ostrel \"%.*s\" in "
                     "\"music.reg\"; the zone plays without music.\n",
                     dungeon ? "underground" : "open", static_cast<int>(ostrel.size()), ostrel.data());
        m_mode = MusicOff;
        return;
    }
    m_theme = static_cast<int>(found - m_themes.begin());
    m_mode = MusicZone;
    // 1 stands for a time already past, while 0 would make Segment draw a fresh delay. The zone's
    // first calm track can therefore start on the first quiet tick after the hold is cleared.
    m_nextCalmTime = 1;
    StopNow();
    m_inCombat = false;
    m_currentTrack.clear();
}

void CMusicSystem::Stop() {
    m_mode = MusicOff;
    StopNow();
}

// The mode changes and the old stream stops even if no theme matches, so an unknown ostrel gives
// silence and not the previous music.
void CMusicSystem::PlayBriefing(std::string_view ostrel) {
    m_mode = MusicBriefing;
    StopNow();
    if (const MusicTheme* theme = FindTheme(ostrel))
        Request(theme->briefingTrack + ".mp3", CSoundManager::kStreamSwitchNow);
}

void CMusicSystem::PlayConstructor(std::string_view ostrel) {
    m_mode = MusicConstructor;
    StopNow();
    if (const MusicTheme* theme = FindTheme(ostrel))
        Request(theme->constructorTrack + ".mp3", CSoundManager::kStreamSwitchNow);
}

void CMusicSystem::PlayMainMenu() {
    m_mode = MusicMainMenu;
    StopNow();
    Request(m_mainMenuTrack + ".mp3", CSoundManager::kStreamSwitchNow);
}

void CMusicSystem::PlayCredits() {
    m_mode = MusicCredits;
    StopNow();
    Request(m_creditsTrack + ".mp3", CSoundManager::kStreamSwitchNow);
}

void CMusicSystem::PlayNamedTrack(std::string_view track) {
    if (m_mode != MusicZone) return;
    // Stored with its extension because Segment compares it with the stream's file name to see
    // whether the track still plays.
    m_namedTrack = std::string(track) + ".mp3";
    PlayOnce(m_namedTrack);
    m_namedPlaying = true;
}

void CMusicSystem::FadeOut() {
    if (CSoundManager* sound = Sound()) sound->FadeStreamOut();
}

void CMusicSystem::FadeIn() {
    if (CSoundManager* sound = Sound()) sound->FadeStreamIn();
}

int CMusicSystem::Segment() {
    CSoundManager* sound = Sound();
    // The cast turns a negative index into a huge one, so one comparison covers both ends of the
    // range.
    if (m_mode != MusicZone || m_hold || !sound || static_cast<size_t>(m_theme) >= m_themes.size()) return 1;
    const MusicTheme& theme = m_themes[static_cast<size_t>(m_theme)];
    const std::string playing = sound->GetCurrentStreamName();
    // A named track blocks combat and calm music until the stream reports another name. Clearing
    // m_inCombat then makes a fight still going on count as newly begun, so its music starts on
    // this same tick.
    if (m_namedPlaying) {
        if (playing == m_namedTrack) return 1;
        m_namedPlaying = false;
        m_inCombat = false;
        m_nextCalmTime = CalmDelay();
    }
    const bool combat = m_combatState && m_combatState() == 2;
    if (m_inCombat) {
        if (!combat) {
            sound->StopStream(CSoundManager::kStreamSwitchAfterFade);
            m_nextCalmTime = CalmDelay();
        }
    } else if (combat) {
        // A theme without combat tracks plays nothing new when combat begins.
        if (!theme.combatTracks.empty()) {
            // If combat resumes while its last track is still playing, that track is kept;
            // otherwise a new one is drawn. The empty test matters because an idle stream's empty
            // name would equal a cleared m_currentTrack.
            if (playing != m_currentTrack || m_currentTrack.empty())
                m_currentTrack = Choose(theme.combatTracks) + ".mp3";
            sound->PlayStream(m_currentTrack, CSoundManager::kStreamSwitchAtMarker);
        }
    } else if (playing.empty()) {
        m_currentTrack.clear();
        // 0 means no time is set. The first quiet tick draws one and later ticks wait for it;
        // starting a track sets 0 again, so the next pause counts from that track's end. Quiet at
        // 1000000 ms with a draw of 30000 gives a start at 1150000.
        if (m_nextCalmTime == 0) m_nextCalmTime = CalmDelay();
        if (platform::GetClock().Milliseconds() >= m_nextCalmTime) {
            m_nextCalmTime = 0;
            if (!theme.calmTracks.empty()) PlayOnce(Choose(theme.calmTracks) + ".mp3");
        }
    }
    // Stored last, because the branches above detect the start and end of combat by comparing with
    // the previous tick's value.
    m_inCombat = combat;
    return 1;
}
