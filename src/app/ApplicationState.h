#pragma once

#include <memory>
#include <string>

#include "platform/InstanceLock.h"
#include "platform/Window.h"

class CDirectInputMouse;

// The process-wide state of the application shell.
struct CApplicationState {
    std::unique_ptr<platform::CWindow> mainWindow;
    std::string windowTitle = "Zembrith";
    std::string windowClassName = "ZBGAME";
    bool active = false;
    bool activationChanged = false;
    bool quitAllowed = true;
    bool flipFrames = true;
    bool lowTextureMemory = false;
    bool lowVideoMemory = false;
    bool drawingTarget = false;
    CDirectInputMouse* mouse = nullptr; // counted
    platform::CInstanceLock instanceLock;
};
CApplicationState& GetApplicationState();

// Posts the quit message with the code while quitting is allowed.
bool RequestQuit(int exitCode);
void SetQuitAllowed(bool allowed);
bool GetFlipFrames();
void SetFlipFrames(bool flip);
