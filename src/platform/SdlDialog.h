#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace platform {

class CWindow;

// The buttons of a message box style, left to right, with the answer each gives.
struct SMessageBoxButton {
    int answer;
    std::string_view text;
    bool isDefault; // Return chooses it
    bool isEscape;  // Escape or closing the box chooses it
};
std::vector<SMessageBoxButton> MessageBoxButtons(unsigned style);

enum class EMessageBoxIcon { None, Error, Warning, Information };
EMessageBoxIcon MessageBoxIconOf(unsigned style);

// How many letters a line of the system box holds on a screen this wide, so that the
// box fits on it.
inline constexpr int kMessageBoxLetterWidth = 8;
inline constexpr int kMessageBoxMargin = 100;
size_t MessageBoxColumns(int screenWidth);

// Makes MessageBox show SDL2 message boxes, modal to the owner's window when one is
// given (the owner must outlive the installation; install again without it before
// the window goes). When SDL cannot show a box, the text goes to stderr and the
// default answer is given, as without a display. Each box shows from a process of
// its own (RunInHelperProcess): a stop signal while it is up closes it with the
// answer of Escape and stays for the program to take.
void InstallSdlMessageBoxBackend(const CWindow* owner = nullptr);

} // namespace platform
