#pragma once

// The game's entry point: start-up, main loop and shutdown. Returns the exit code.
int GameMain(int argc, char** argv);
