#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/BaseObject.h"

// The music themes of one ostrel (region): its briefing and camp tracks, calm tracks
// for open or underground zones, and combat tracks. Names carry no extension.
struct MusicTheme {
    std::string name;
    bool dungeon = false;
    std::string briefingTrack;
    std::string constructorTrack;
    std::vector<std::string> calmTracks;
    std::vector<std::string> combatTracks;
};

// Decides which music plays: the screens and the zone loader set a mode, and in zone
// mode Segment follows the party's combat state every client tick. It asks the sound
// manager's music stream for files by name, always the track name + ".mp3".
class CMusicSystem : public CBaseObject {
public:
    enum EMode {
        MusicOff = 0,
        MusicZone = 1,
        MusicBriefing = 2,
        MusicConstructor = 3,
        MusicMainMenu = 4,
        MusicCredits = 5
    };
    static constexpr uint32_t kCalmDelayMs = 120000;
    static constexpr uint32_t kCalmSpreadMs = 60001;

    CMusicSystem();

    // Reads the themes from the resources' "music.reg"; a missing file is fatal. Without
    // an initialised sound manager there is nothing to play, and nothing is read.
    int Create() override;
    void Destroy() override;
    int Segment() override;
    const char* GetClassName() const override { return "CMusicSystem"; }
    int GetClassId() const override { return 14; }

    // Where Segment reads the combat state of the client world (2: in combat).
    void SetCombatStateSource(std::function<int32_t()> source) { m_combatState = std::move(source); }

    // The zone's ostrel ("final" in the last zone) and whether it is underground; holds
    // the music until the client world clears the hold. An ostrel without a theme of
    // that kind is warned about once the themes are read, and the zone has no music.
    void SetZoneMode(std::string_view ostrel, bool dungeon);
    void ClearHold() { m_hold = false; }
    bool IsHeld() const { return m_hold; }
    void Stop();
    void PlayBriefing(std::string_view ostrel);
    void PlayConstructor(std::string_view ostrel);
    void PlayMainMenu();
    void PlayCredits();
    // A track the server names (zone mode only): it plays once, then calm music resumes.
    void PlayNamedTrack(std::string_view track);
    void FadeOut();
    void FadeIn();

    int GetMode() const { return m_mode; }
    const std::vector<MusicTheme>& GetThemes() const { return m_themes; }
    int GetTheme() const { return m_theme; }
    const std::string& GetCurrentTrack() const { return m_currentTrack; }
    const std::string& GetNamedTrack() const { return m_namedTrack; }
    bool IsNamedPlaying() const { return m_namedPlaying; }
    uint32_t GetNextCalmTime() const { return m_nextCalmTime; }
    const std::string& GetMainMenuTrack() const { return m_mainMenuTrack; }
    const std::string& GetCreditsTrack() const { return m_creditsTrack; }

private:
    [[nodiscard]] const MusicTheme* FindTheme(std::string_view ostrel) const;
    const std::string& Choose(const std::vector<std::string>& names) const;
    uint32_t CalmDelay() const;
    // Requests a file at once, waits for the switch, then lets it play to its end only.
    void PlayOnce(const std::string& file);

    std::vector<MusicTheme> m_themes;
    std::string m_creditsTrack = "none";
    std::string m_mainMenuTrack = "none";
    int m_mode = MusicOff;
    int m_theme = 0;
    bool m_inCombat = false;
    bool m_hold = false;
    std::string m_currentTrack = "none";
    std::string m_namedTrack = "none";
    bool m_namedPlaying = false;
    uint32_t m_nextCalmTime = 0;
    std::function<int32_t()> m_combatState;
};
