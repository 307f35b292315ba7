#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// What presenting a frame needs of the shell, the interface manager and the software
// cursor. An empty query answers false; an empty action does nothing.
struct SFrameHost {
    std::function<bool()> isWindowActive; // the game window is active
    std::function<bool()> isScreenReady;  // the interface may draw
    std::function<bool()> hasTopScreen;   // the interface has a screen to draw
    std::function<void()> draw;           // the top screen draws itself (and the world)
    std::function<void()> afterDraw;
    std::function<void()> lockCursor;
    std::function<void()> drawCursor; // the software cursor onto the frame
    std::function<void()> unlockCursor;
};

// Plays one movie; the arguments of PlayMovie.
using MoviePlayerFunction = std::function<bool(std::string_view path, uint32_t frameTime, int allowSkip,
                                               int stepOnKey, int clearScreen, int stopSounds, int unused)>;

// The shell's frame presentation: drawing and showing each frame, the start-up movie
// sets of "config\movie.ini", and movie capture into numbered bitmap files.
class CFramePresentation {
public:
    static constexpr std::string_view kDefaultCaptureFolder = ".\\capture\\";
    static constexpr std::string_view kMovieSetFile = "config\\movie.ini";

    CFramePresentation();

    void SetHost(SFrameHost host) { m_host = std::move(host); }
    // Replaces the movie player (PlayMovie by default).
    void SetMoviePlayer(MoviePlayerFunction player);

    // The frame routine: called by the main loop after every active frame, and by the
    // interface to draw a frame at once (a background capture without flipping, a
    // notice with it). The interface draws between the renderer's frame begin and end
    // and its overlays after it when asked; then, when asked to flip, the cursor is
    // drawn and the frame flipped (and captured while movie capture is on).
    void PresentFrame(bool flipFrames, bool afterDraw);
    // Plays the movies of a set of "config\movie.ini" under the work path, from the
    // CD-ROM path's "Movies\" folder, clearing the screen first and between when asked.
    void PlayMovieSet(std::string_view setName, bool clearFirst, bool clearBetween, int passThrough1,
                      int passThrough2);

    // The movie files of a set in the INI file: the key "movies", split at commas and
    // trimmed; empty when the file, the section or the key is missing.
    static std::vector<std::string> ReadMovieSet(std::string_view iniPath, std::string_view setName);

    // Capture folder (ends in a backslash), ".\capture\" by default.
    void SetCaptureFolder(std::string_view folder) { m_captureFolder = std::string(folder); }
    const std::string& GetCaptureFolder() const { return m_captureFolder; }
    // While set, every flipped frame is written as a numbered bitmap and the main loop
    // runs a fixed step per frame.
    void SetMovieCapture(bool capture) { m_movieCapture = capture; }
    bool IsMovieCapturing() const { return m_movieCapture; }
    int32_t GetCaptureFrameCount() const { return m_frameCounter; }
    // The capture file of a frame: folder + "shot" + the number in at least four digits.
    std::string CaptureFileName(int32_t frame) const;

private:
    void CaptureFrame();
    void ClearScreen();

    SFrameHost m_host;
    MoviePlayerFunction m_player;
    std::string m_captureFolder;
    bool m_movieCapture = false;
    int32_t m_frameCounter = 0;
};

// The one frame presentation of the process.
CFramePresentation& GetFramePresentation();

// The running game's host: the interface manager draws its screens inside the scene
// and its overlays after it while its drawing flag is set and a screen is open; the
// software cursor goes onto each presented frame.
SFrameHost MakeGameFrameHost();

void PresentFrame(bool flipFrames, bool afterDraw);
void PlayMovieSet(std::string_view setName, bool clearFirst, bool clearBetween, int passThrough1,
                  int passThrough2);
