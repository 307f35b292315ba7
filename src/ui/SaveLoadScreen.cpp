#include "ui/SaveLoadScreen.h"

#include <utility>

#include "game/GameFlow.h"

namespace {

CSaveByNameHandler& SaveByNameHandler() {
    static CSaveByNameHandler handler;
    return handler;
}

} // namespace

bool SaveGameByName(std::string_view slot, bool autosave) {
    if (const CSaveByNameHandler& handler = SaveByNameHandler()) return handler(slot, autosave);
    return GetGameFlow().SaveGame(slot);
}

void LoadGameByName(std::string_view slot) {
    GetGameFlow().RequestLoadGame(slot, 0);
}

CSaveByNameHandler SetSaveByNameHandler(CSaveByNameHandler handler) {
    return std::exchange(SaveByNameHandler(), std::move(handler));
}
