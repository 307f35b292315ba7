#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/InterfaceScreen.h"

// An unattended show of recorded game traffic: either the numbered recordings
// "demo0.apl", "demo1.apl", ... of the current folder in turn, each after a movie, for
// ever, or the single recording "autoplay.apl" once. The world is drawn as the
// recording moves it; the camera waits for the recording's screen switch (a key-down
// of key code -1 and value 13) and then plays the demo's camera file.
class CDemoScreen : public CInterfaceScreen {
public:
    static constexpr std::string_view kAutoplayRecording = "autoplay.apl";
    static constexpr std::string_view kAutoplayCamera = "autoplay.cam";
    // The movies before the demos, by demo index modulo 3.
    static constexpr const char* kMovies[] = {"War", "Magic", "Skarrens"};
    // The key-down the client protocol sends for a recorded screen switch.
    static constexpr int32_t kScreenSwitchKey = -1;
    static constexpr int32_t kScreenSwitchValue = 13;

    CDemoScreen(CInterface3D* owner, bool autoplay) : CInterfaceScreen(owner), m_autoplay(autoplay) {}

    void CreateScreen() override;
    void DestroyScreen() override;
    // The world only.
    bool Draw(CVisualizator* renderer) override;
    // Starts the next demo once the recording has played out.
    void Update() override;
    // Esc returns to the main menu, Space starts the next demo, the screen switch
    // starts the camera.
    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;

    // The names "demo%d" of the recordings present from 0 on, up to the first missing
    // number, as the folder shows them now.
    static std::vector<std::string> FindDemoNames();
    // The movie file that comes before the demo of that index.
    static std::string MovieFile(std::string_view cdRomPath, int32_t index);

    bool IsAutoplay() const { return m_autoplay; }
    const std::vector<std::string>& GetDemoNames() const { return m_demoNames; }
    // The index of the next demo to start.
    int32_t GetCurrentIndex() const { return m_index; }
    const std::string& GetCameraFileName() const { return m_cameraFile; }

private:
    void StartNextDemo();
    // Back to the main menu through the game flow, noted so that the teardown does
    // not ask again.
    void ReturnToMenu();

    bool m_autoplay;
    std::vector<std::string> m_demoNames;
    int32_t m_index = 0;
    std::string m_cameraFile;
    bool m_menuRequested = false;
};

// The two ways in: each builds the screen and hands it to the interface manager, which
// makes it the only screen at its next update.
void StartDemoScreen();
void StartAutoplayScreen();
