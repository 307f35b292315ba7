/*
 * Gives access to the application's single state record and its flags; a quit request is posted
 * only while quitting is allowed and a main window exists.
 */
#include "app/ApplicationState.h"

CApplicationState& GetApplicationState() {
    static CApplicationState state;
    return state;
}

bool RequestQuit(int exitCode) {
    CApplicationState& app = GetApplicationState();
    if (!app.quitAllowed || !app.mainWindow) return false;
    app.mainWindow->PostQuitMessage(exitCode);
    return true;
}

void SetQuitAllowed(bool allowed) {
    GetApplicationState().quitAllowed = allowed;
}

bool GetFlipFrames() {
    return GetApplicationState().flipFrames;
}

void SetFlipFrames(bool flip) {
    GetApplicationState().flipFrames = flip;
}
