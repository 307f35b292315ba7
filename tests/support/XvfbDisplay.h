#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A start of Xvfb can fail on a loaded machine ("XKB: Failed to compile keymap"): it is
// tried this many times, the first on the display Xvfb picks as free, the others on a
// display of the attempt's own (XvfbDisplayArgument), so that a retry does not meet what
// the failed start left behind.
inline constexpr int kXvfbStartAttempts = 4;
// Empty for the first attempt, else a display number (":N") of this process and attempt.
std::string XvfbDisplayArgument(int attempt);

// A virtual X display for the few window tests: starts Xvfb on a display it picks as
// free, with Mesa's software rasteriser forced, and points DISPLAY at it; the
// destructor stops that server and puts the environment back. Ok() is false (with
// the reason in Error()) when Xvfb is missing or does not come up.
class CXvfbDisplay {
public:
    CXvfbDisplay();
    ~CXvfbDisplay();
    CXvfbDisplay(const CXvfbDisplay&) = delete;
    CXvfbDisplay& operator=(const CXvfbDisplay&) = delete;

    bool Ok() const { return m_pid > 0 && !m_display.empty(); }
    const std::string& Error() const { return m_error; }
    const std::string& Display() const { return m_display; }
    // Ends the server at once, as a display that goes away does; Ok() is false after.
    void Kill();

private:
    // One start of the server; false (with the reason in m_error) when it did not come up.
    bool Start(int attempt);
    void SaveAndSet(const char* name, const char* value);

    pid_t m_pid = -1;
    bool m_missing = false;
    std::string m_display;
    std::string m_error;
    struct SSaved {
        std::string name;
        std::optional<std::string> value;
    };
    std::vector<SSaved> m_saved;
};
