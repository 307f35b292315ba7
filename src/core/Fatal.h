#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Fatal report: formats a text of at most 1023 characters, writes it to standard
// error, shows it in the error box, passes it to the hook and ends the process with
// exit code -1. Never returns.
[[noreturn]] void ReportFatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// As ReportFatalError, with " (0x%.8X) <code name>" appended.
[[noreturn]] void ReportFatalD3DError(uint32_t code, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
[[noreturn]] void ReportFatalD3DCode(uint32_t code);

using FatalErrorHook = void (*)(const char* text);
int SetFatalErrorHook(FatalErrorHook hook);
int SetFatalErrorContext(void* context);
// The run's last words when a fatal report ends it, told once the box is closed: the
// stop signal that closed it (SIGINT, SIGTERM, SIGHUP), or 0 when it was answered.
// The entry point sets it while the run lasts.
using FatalEnding = void (*)(int stopSignal);
void SetFatalEnding(FatalEnding ending);

// A file refused as damaged, and why: a fatal report that follows names it beside its
// own text, since what failed may be what that file should have held. Noted once per
// path; the first few are kept. The path is shown with '/' whatever it was written with.
void NoteDamagedFile(std::string_view path, std::string_view reason);
// The lines a fatal report adds for the files noted so far ("" when none).
std::string DescribeDamagedFiles();

// Caption of the error box; the entry point sets it to the window title.
void SetErrorBoxCaption(std::string caption);
// Shows a modal box with the window title as caption and returns the answer.
int ShowMessageBox(const std::string& text, unsigned style);
// A warning the player acts on that does not end the run. The handler set here (the
// interface's own message box, which keeps the frame loop going) shows it when it
// answers true; otherwise the system box does.
using WarningBoxHandler = std::function<bool(const std::string& text)>;
void SetWarningBoxHandler(WarningBoxHandler handler);
void ShowWarningBox(const std::string& text);

// Text of a DirectX-style result code; every text ends with a line break.
const char* GetDXErrorText(uint32_t code);

// One-line description of an animation code's fields.
std::string DescribeAnimationCode(uint32_t code);

// Formats into at most 1023 characters, the way the report and error objects do.
std::string FormatLimited(const char* format, va_list args);
std::string FormatLimitedF(const char* format, ...) __attribute__((format(printf, 1, 2)));

class CGameException {
public:
    explicit CGameException(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual ~CGameException() = default;
    const std::string& GetText() const { return m_text; }

protected:
    CGameException() = default;
    std::string m_text;
};

class CDXException : public CGameException {
public:
    explicit CDXException(const char* format, ...) __attribute__((format(printf, 2, 3)));
    static CDXException CDXExceptionWithCode(uint32_t code, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
    // Error objects made without a result code report E_FAIL.
    uint32_t GetCode() const { return m_code; }

private:
    CDXException() = default;
    uint32_t m_code = 0x80004005u;
};
