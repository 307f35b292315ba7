#include "world/EntryPoint.h"

#include <cstdio>

int GameMain(int /*argc*/, char** /*argv*/) {
    std::printf("Zembrith: the application shell is not built yet.\n");
    return 0;
}
