#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Message box styles and answers, with the values the game's code passes around.
enum : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_ICONSTOP = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON2 = 0x100,
    MB_DEFBUTTON3 = 0x200,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDRETRY = 4, IDYES = 6, IDNO = 7 };

// The answer a box with this style gives when nobody can click: its default button.
int DefaultAnswer(unsigned style);

// A backend that shows a modal box and returns the answer. The window layer installs
// one when a display is present; without one, the text goes to stderr and the
// default answer is returned.
using MessageBoxBackend = std::function<int(std::string_view text, std::string_view caption, unsigned style)>;
void SetMessageBoxBackend(MessageBoxBackend backend);
// True when a backend shows boxes on a screen: without one a box is only text on stderr.
bool HasMessageBoxBackend();

int MessageBox(std::string_view text, std::string_view caption, unsigned style);

// The text with its lines broken at blanks so that none is longer than the columns;
// a word longer than a line (a path) is broken where the line ends. Breaks already
// in the text stay.
std::string WrapMessageLines(std::string_view text, size_t columns);

} // namespace platform
