/*
 * Ends the run with a report and holds the text helpers that reports and error objects share. Each
 * fatal entry point formats its message through FormatLimited and hands it to ShowAndExit, which
 * adds the damaged files noted so far, writes to standard error, shows the box, calls the hook and
 * the ending, and exits. The hook, ending, caption and warning handler are process-wide state that
 * start-up code sets before a report can use them. Only the damaged-file list has a lock, because
 * loader threads add to it. The exception classes build their texts with the same helpers but
 * neither show anything nor exit.
 */
#include "core/Fatal.h"

#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Dialog.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Signals.h"

namespace {

// The size counts the terminating zero, which is why texts stop at 1023 characters. It also holds
// for joined texts: WithCode formats an already limited message again together with its code, so a
// message of 1015 characters leaves only 8 for the code and its text.
constexpr size_t kFatalTextBytes = 1024;

// Null means no hook; ShowAndExit then goes from the box straight to the ending.
FatalErrorHook g_hook = nullptr;
// Null outside a run. ShowAndExit also reads it to decide whether the console hint about closing
// the box is printed.
FatalEnding g_ending = nullptr;
void* g_context = nullptr;
// Printed above the report on standard error as well as used as the title of the boxes, so it
// needs a usable value before the entry point sets the window title.
std::string g_caption = "Zembrith";

// One row of the lookup in GetDXErrorText. The text is a literal, so pointers to it stay valid for
// the whole run.
struct DXErrorText {
    uint32_t code;
    const char* text;
};

// Searched from the top with the first match winning, so the rows need no sorting and a new one
// may go in any group. A new text must end with a line break like the others, because it closes
// the report line that WithCode builds.
const DXErrorText kDXErrorTexts[] = {
    {0x00000000, "No error.\n"},
    {0x80004001, "Action not supported.\n"},
    {0x80004005, "Generic failure.\n"},
    {0x80070005, "Another application has a higher priority level, preventing this call from succeeding\n"},
    {0x8007000C, "The operation cannot be performed unless the device is acquired\n"},
    {0x8007000E, "DirectDraw does not have enough memory to perform the operation.\n"},
    {0x8876017C, "DirectDraw does not have enough memory to perform the operation.\n"},
    {0x80070015, "This object has not been initialized\n"},
    {0x8007001E, "Access to the input device has been lost. It must be reacquired\n"},
    {0x80070057, "One or more of the parameters passed to the function are incorrect.\n"},

    {0x887602BC, "D3DERR_BADMAJORVERSION\n"},
    {0x887602BD, "D3DERR_BADMINORVERSION\n"},
    {0x887602C6, "D3DERR_EXECUTE_CREATE_FAILED\n"},
    {0x887602C7, "D3DERR_EXECUTE_DESTROY_FAILED\n"},
    {0x887602C8, "D3DERR_EXECUTE_LOCK_FAILED\n"},
    {0x887602C9, "D3DERR_EXECUTE_UNLOCK_FAILED\n"},
    {0x887602CA, "D3DERR_EXECUTE_LOCKED\n"},
    {0x887602CB, "D3DERR_EXECUTE_NOT_LOCKED\n"},
    {0x887602CC, "D3DERR_EXECUTE_FAILED\n"},
    {0x887602CD, "D3DERR_EXECUTE_CLIPPED_FAILED\n"},
    {0x887602D0, "D3DERR_TEXTURE_NO_SUPPORT\n"},
    {0x887602D1, "D3DERR_TEXTURE_CREATE_FAILED\n"},
    {0x887602D2, "D3DERR_TEXTURE_DESTROY_FAILED\n"},
    {0x887602D3, "D3DERR_TEXTURE_LOCK_FAILED\n"},
    {0x887602D4, "D3DERR_TEXTURE_UNLOCK_FAILED\n"},
    {0x887602D5, "D3DERR_TEXTURE_LOAD_FAILED\n"},
    {0x887602D7, "D3DERR_TEXTURELOCKED\n"},
    {0x887602D8, "D3DERR_TEXTURE_NOT_LOCKED\n"},
    {0x887602DA, "D3DERR_MATRIX_CREATE_FAILED\n"},
    {0x887602DB, "D3DERR_MATRIX_DESTROY_FAILED\n"},
    {0x887602DC, "D3DERR_MATRIX_SETDATA_FAILED\n"},
    {0x887602DE, "D3DERR_SETVIEWPORTDATA_FAILED\n"},
    {0x887602E0, "D3DERR_INVALIDPRIMITIVETYPE\n"},
    {0x887602E1, "D3DERR_INVALIDVERTEXTYPE\n"},
    {0x887602E3, "D3DERR_INVALIDRAMPTEXTURE\n"},
    {0x887602E4, "D3DERR_MATERIAL_CREATE_FAILED\n"},
    {0x887602E5, "D3DERR_MATERIAL_DESTROY_FAILED\n"},
    {0x887602E6, "D3DERR_MATERIAL_SETDATA_FAILED\n"},
    {0x887602EA, "D3DERR_ZBUFF_NEEDS_VIDEOMEMORY\n"},
    {0x887602EE, "D3DERR_LIGHT_SET_FAILED\n"},
    {0x887602FA, "D3DERR_SCENE_BEGIN_FAILED\n"},
    {0x887602FB, "D3DERR_SCENE_END_FAILED\n"},
    {0x88760306, "D3DERR_VIEWPORTHASNODEVICE\n"},
    {0x88760816, "D3DERR_ZBUFFER_NOTPRESENT\n"},
    {0x88760818, "D3DERR_WRONGTEXTUREFORMAT\n"},
    {0x88760819, "D3DERR_UNSUPPORTEDCOLOROPERATION\n"},
    {0x8876081A, "D3DERR_UNSUPPORTEDCOLORARG\n"},
    {0x8876081B, "D3DERR_UNSUPPORTEDALPHAOPERATION\n"},
    {0x8876081C, "D3DERR_UNSUPPORTEDALPHAARG\n"},
    {0x8876081D, "D3DERR_TOOMANYOPERATIONS\n"},
    {0x8876081E, "D3DERR_CONFLICTINGTEXTUREFILTER\n"},
    {0x8876081F, "D3DERR_UNSUPPORTEDFACTORVALUE\n"},
    {0x88760822, "D3DERR_UNSUPPORTEDTEXTUREFILTER\n"},
    {0x88760826, "D3DERR_CONFLICTINGTEXTUREPALETTE\n"},

    {0x887602EB, "The device could not be created because the render target surface is not located in video "
                 "memory\n"},
    {0x887602F8, "Previous scene has not been completed\nCall EndScene() first!\n"},
    {0x887602F9,
     "Attempts to call rendering methods when a scene is not in progress!\nCall BeginScene() first.\n"},
    {0x88760305,
     "The requested operation could not be completed because viewport parameters have not yet been "
     "set\n"},
    {0x8876080C, "The requested operation could not be completed because the vertex buffer is optimized\n"},
    {0x8876080D,
     "The vertex buffer could not be created. This can happen when there is insufficient memory to "
     "allocate a vertex buffer\n"},
    {0x8876080E, "The requested operation could not be completed because the vertex buffer is locked\n"},
    {0x8876080F,
     "The vertex buffer could not be unlocked because the vertex buffer memory was overrun.\n Be sure "
     "that your application does not write beyond the size of the vertex buffer\n"},

    {0x88760005, "This object is already initialized.\n"},
    {0x8876000A, "This surface cannot be attached to the requested surface.\n"},
    {0x88760014, "This surface cannot be detached from the requested surface.\n"},
    {0x88760028, "Support is currently not available.\n"},
    {0x88760037, "An exception was encountered while performing the requested operation.\n"},
    {0x8876005A, "Height of rectangle provided is not a multiple of required alignment.\n"},
    {0x8876005F, "Unable to match primary surface creation request with existing primary surface.\n"},
    {0x88760064, "One or more of the capability bits passed to the callback are incorrect.\n"},
    {0x8876006E, "DirectDraw does not support the provided clip list.\n"},
    {0x88760078, "DirectDraw does not support the requested mode.\n"},
    {0x88760082, "DirectDraw received a pointer that was an invalid DirectDraw object.\n"},
    {0x88760091, "The pixel format was invalid as specified.\n"},
    {0x88760096, "The rectangle provided was invalid.\n"},
    {0x887600A0, "The operation cannot be carried out because one or more surfaces are locked.\n"},
    {0x887600AA, "There is no 3D present.\n"},
    {0x887600B4, "The operation cannot be carried out because there is no alpha acceleration hardware.\n"},
    {0x887600CD, "No clip list is available.\n"},
    {0x887600D2, "The operation cannot be carried out because there is no color conversion hardware.\n"},
    {0x887600D4,
     "Create function called without DirectDraw object method SetCooperativeLevel being called.\n"},
    {0x887600D7, "The surface does not currently have a color key.\n"},
    {0x887600DC,
     "The operation cannot be carried out because there is no hardware support of the destination "
     "color key.\n"},
    {0x887600E1,
     "The operation requires the application to have exclusive mode but the application does not.\n"},
    {0x887600E6, "Flipping visible surfaces is not supported.\n"},
    {0x887600F0, "There is no GDI present.\n"},
    {0x887600FA, "The operation cannot be carried out because there is no hardware present or available.\n"},
    {0x887600FF, "The requested item was not found.\n"},
    {0x88760104, "The operation cannot be carried out because there is no overlay hardware present or "
                 "available.\n"},
    {0x88760118,
     "The operation cannot be carried out because there is no appropriate raster op hardware present "
     "or available.\n"},
    {0x88760122, "The operation cannot be carried out because there is no rotation hardware present or "
                 "available.\n"},
    {0x88760136,
     "The operation cannot be carried out because there is no hardware support for stretching.\n"},
    {0x8876013C,
     "The DirectDrawSurface is not using a 4 bit color palette and the requested operation requires "
     "a 4 bit color palette.\n"},
    {0x8876013D, "The DirectDrawSurface is not using a 4 bit color index palette and the requested operation "
                 "requires a 4 bit color index palette.\n"},
    {0x88760140, "The DirectDrawSurface is not using an 8 bit color palette and the requested operation "
                 "requires an 8 bit color palette.\n"},
    {0x8876014A,
     "The operation cannot be carried out because there is no texture mapping hardware present or "
     "available.\n"},
    {0x8876014F,
     "The operation cannot be carried out because there is no hardware support for vertical blank "
     "synchronized operations.\n"},
    {0x88760154,
     "The operation cannot be carried out because there is no hardware support for Z buffering.\n"},
    {0x8876015E,
     "The overlay surfaces cannot be Z layered based on their BltOrder because the hardware does not "
     "support Z layering of overlays.\n"},
    {0x88760168, "The hardware needed for the requested operation has already been allocated.\n"},
    {0x8876017E, "The hardware does not support clipped overlays.\n"},
    {0x88760180, "Can only have one color key active at one time for overlays.\n"},
    {0x88760183, "Access to this palette is being refused because the palette is already locked by another "
                 "thread.\n"},
    {0x88760190, "No source color key was specified and this operation requires a source color key.\n"},
    {0x8876019A, "This surface is already attached to the surface it is being attached to.\n"},
    {0x887601A4, "This surface is already a dependency of the surface it is being made a dependency of.\n"},
    {0x887601AE, "Access to this surface is being refused because the surface is already locked by another "
                 "thread.\n"},
    {0x887601B8, "Access to surface refused because the surface is obscured.\n"},
    {0x887601C2, "Access to this surface is being refused because the surface memory is gone. The "
                 "DirectDrawSurface object representing this surface should have Restore called on it.\n"},
    {0x887601CC, "The requested surface is not attached.\n"},
    {0x887601D6, "Height requested by DirectDraw is too large.\n"},
    {0x887601E0, "Size requested by DirectDraw is too large, but the individual height and width are OK.\n"},
    {0x887601EA, "Width requested by DirectDraw is too large.\n"},
    {0x887601FE, "FOURCC format requested is unsupported by DirectDraw.\n"},
    {0x88760208, "Bitmask in the pixel format requested is unsupported by DirectDraw.\n"},
    {0x88760219, "Vertical blank is in progress.\n"},
    {0x8876021C, "Informs DirectDraw that the previous Blt which is transfering information to or from this "
                 "Surface is incomplete.\n"},
    {0x88760230, "Rectangle provided was not horizontally aligned on required boundary.\n"},
    {0x88760231, "The GUID passed to the DirectDrawCreate function is not a valid DirectDraw driver "
                 "identifier\nProbably you have a wrong driver\n"},
    {0x88760232, "A DirectDraw object representing this driver has already been created for this process.\n"},
    {0x88760233,
     "A hardware-only DirectDraw object creation was attempted but the driver did not support any "
     "hardware.\n"},
    {0x88760234, "This process already has created a primary surface.\n"},
    {0x88760235, "Software emulation not available.\n"},
    {0x88760236, "Region passed to Clipper::GetClipList is too small.\n"},
    {0x88760237, "An attempt was made to set a clip list for a clipper object that is already monitoring a "
                 "window.\n"},
    {0x88760238, "No clipper object attached to surface object.\n"},
    {0x88760239,
     "Clipper notification requires a window handle or no window handle has previously been set as "
     "the cooperative level window handle.\n"},
    {0x8876023A, "The window handle used to set the cooperative level is subclassed and the state cannot be "
                 "restored.\n"},
    {0x8876023B, "The cooperative level window handle has already been set. It cannot be reset while the "
                 "process has surfaces or palettes created.\n"},
    {0x8876023C, "No palette object attached to this surface.\n"},
    {0x8876023D, "No hardware support for 16 or 256 color palettes.\n"},
    {0x8876023E, "If a clipper object is attached to the source surface passed into a BltFast call.\n"},
    {0x8876023F, "No blitter.\n"},
    {0x88760240, "No DirectDraw raster operation (ROP) hardware is available.\n"},
    {0x88760241, "Returned when GetOverlayPosition is called on a hidden overlay.\n"},
    {0x88760242, "Returned when GetOverlayPosition is called on an overlay but UpdateOverlay has never been "
                 "called on it to establish a destination.\n"},
    {0x88760243, "Returned when the position of the overlay on the destination is no longer legal for that "
                 "destination.\n"},
    {0x88760244, "Returned when an overlay member is called for a non-overlay surface.\n"},
    {0x88760245, "An attempt was made to set the cooperative level when it was already set to exclusive.\n"},
    {0x88760246, "An attempt has been made to flip a surface that is not flippable.\n"},
    {0x88760247, "Cannot duplicate primary and 3D surfaces, or surfaces that are implicitly created.\n"},
    {0x88760248,
     "Surface was not locked. An attempt to unlock a surface that was not locked at all, or by this "
     "process, has been attempted.\n"},
    {0x88760249, "Windows cannot create any more device contexts, or a device context was requested for a "
                 "palette-indexed surface when the surface had no palette and the display mode was not "
                 "palette-indexed.\n"},
    {0x8876024A, "No device context exists for this surface.\n"},
    {0x8876024B, "This surface cannot be restored because it was created in a different mode.\n"},
    {0x8876024C, "This surface cannot be restored because it is an implicitly created surface.\n"},
    {0x8876024D, "The surface being used is not a palette-based surface.\n"},
    {0x8876024F, "The device does not support mip mapping.\n"},
    {0x88760276, "An attempt was made to allocate non-local video memory from a device that does not support "
                 "non-local video memory.\n"},
};

// The path is kept in the form platform::ToNativePath returned, which is both what the report
// shows and what duplicates are compared by.
struct SDamagedFile {
    std::string path;
    std::string reason;
};

// Noted from the main thread and from loader threads alike.
std::mutex g_damagedLock;
// Held in the order of noting and touched only under g_damagedLock.
std::vector<SDamagedFile> g_damaged;
// Further files are dropped without a word, which keeps the report short and leaves room for the
// earliest damage.
constexpr size_t kDamagedFilesKept = 4;

// Common end of the fatal reports. The exit code -1 holds as long as the hook and the ending
// return; either of them may end the process itself. DescribeDamagedFiles takes g_damagedLock,
// which is not recursive, so a fatal report must not be raised by a thread that holds that lock.
[[noreturn]] void ShowAndExit(const std::string& reported) {
    const std::string text = reported + DescribeDamagedFiles();
    // Standard error has the text first: a run with nobody at the screen learns it too,
    // and without a screen it is all there is of the box.
    std::fprintf(stderr, "%s\n%s\n", g_caption.c_str(), text.c_str());
    // Asked once, so that the hint on the console and the box itself go by the same answer.
    const bool onScreen = platform::HasMessageBoxBackend();
    // The hint is printed only while an ending is set, since the ending is what gets told about
    // the stop signal.
    if (onScreen && g_ending)
        std::fputs("Close the box, or press Ctrl+C or send SIGTERM, to end the game.\n", stderr);
    // Flushed before the box opens, because the box holds this thread until it is answered and the
    // console text would otherwise have to wait for it.
    std::fflush(stderr);
    if (onScreen) ShowMessageBox(text, platform::MB_OK | platform::MB_ICONSTOP);
    // Runs after the box is closed, and also when there was no screen for one. It gets the full
    // text with the damaged-file lines, not just the formatted message.
    if (g_hook) g_hook(text.c_str());
    // A stop signal that closed the box ends the run all the same, as a fatal one.
    if (g_ending) g_ending(platform::TakeStopSignal());
    platform::ExitProcess(-1);
}

// Joins message, code and code text. For "Blt failed" and 0x88760096 the result is "Blt failed
// (0x88760096) The rectangle provided was invalid." with a line break at the end. The message goes
// in as an argument of %s, so percent signs in it are printed and not taken as format directives.
// The precision pads the code to eight digits: 5 becomes 0x00000005.
std::string WithCode(const std::string& message, uint32_t code) {
    return FormatLimitedF("%s (0x%.8X) %s", message.c_str(), code, GetDXErrorText(code));
}

} // namespace

// Formats into a stack buffer and copies the result up to its terminating zero. Longer output is
// cut silently: 2000 characters come back as the first 1023. The argument list is used up by the
// call, so the caller may only end it afterwards, not format from it again.
std::string FormatLimited(const char* format, va_list args) {
    char buffer[kFatalTextBytes];
    int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    // A negative result is a formatting error. The buffer's contents can't be relied on then, so
    // the text is empty. A result of 1024 or more only means that the text was cut, and the buffer
    // still ends with a zero.
    if (written < 0) return {};
    return std::string(buffer);
}

// For callers that have the arguments themselves rather than a va_list. Text that comes from data
// belongs behind a "%s", as in WithCode.
std::string FormatLimitedF(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatLimited(format, args);
    va_end(args);
    return text;
}

// The message is formatted and the argument list ended before ShowAndExit, because that call never
// comes back to do it.
void ReportFatalError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatLimited(format, args);
    va_end(args);
    ShowAndExit(text);
}

// The limit applies twice, first to the message alone and then to the message joined with its
// code, so a very long message pushes the code text off the end.
void ReportFatalD3DError(uint32_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = FormatLimited(format, args);
    va_end(args);
    ShowAndExit(WithCode(message, code));
}

// For a failure with nothing to add: 0x88760096 gives "(0x88760096) The rectangle provided was
// invalid." and a line break, with no text in front.
void ReportFatalD3DCode(uint32_t code) {
    ShowAndExit(FormatLimitedF("(0x%.8X) %s", code, GetDXErrorText(code)));
}

// One hook is held: a second call replaces the first, and null removes it. The write has no lock,
// so it should come before other threads can raise a report. The result is 1 in every case.
int SetFatalErrorHook(FatalErrorHook hook) {
    g_hook = hook;
    return 1;
}

// Null takes the ending away again, and with it the console hint, so code that sets it for a run
// should clear it when what it points to can no longer be used.
void SetFatalEnding(FatalEnding ending) {
    g_ending = ending;
}

int SetFatalErrorContext(void* context) {
    g_context = context;
    return 1;
}

// Keeps the first reason given for a path; a later note for the same path changes nothing. Paths
// are compared after conversion, so two spellings that convert to the same native path count as
// one file. With four files in the list, a fifth path is ignored.
void NoteDamagedFile(std::string_view path, std::string_view reason) {
    std::string shown = platform::ToNativePath(path);
    // The search and the insertion share one lock, so two threads noting the same file can't both
    // find it absent and add it twice. The conversion above needs no shared state and stays
    // outside.
    std::lock_guard lock(g_damagedLock);
    for (const SDamagedFile& file : g_damaged)
        if (file.path == shown) return;
    // The reason is a view that may end with the caller's buffer, so the list takes its own copy.
    if (g_damaged.size() < kDamagedFilesKept) g_damaged.push_back({std::move(shown), std::string(reason)});
}

// Each file gets a line that begins with a line break, so the result can be appended straight to a
// message. Path "data/a.res" with reason "bad header" gives a line break, then: Damaged file
// "data/a.res": bad header. A last line break closes the block.
std::string DescribeDamagedFiles() {
    std::lock_guard lock(g_damagedLock);
    std::string text;
    for (const SDamagedFile& file : g_damaged) {
        text += "\nDamaged file \"" + file.path + "\": " + file.reason;
        // A reason that ends a sentence of its own gets no second full stop.
        if (!file.reason.ends_with('.')) text += '.';
    }
    // With no files the text stays entirely empty, so an ordinary report doesn't gain a stray line
    // break.
    return text.empty() ? text : text + "\n";
}

// Affects boxes opened from now on and the heading on standard error. The string is replaced
// without a lock, so no other thread should be showing a box at that moment.
void SetErrorBoxCaption(std::string caption) {
    g_caption = std::move(caption);
}

// Blocks until the box is answered. The style takes the platform::MB_ flags, and the platform's
// answer is passed on unchanged.
int ShowMessageBox(const std::string& text, unsigned style) {
    return platform::MessageBox(text, g_caption, style);
}

namespace {
// The handler is built on first use, so setting it works even from another file's static
// initialization. Returning a reference lets the setter replace it in place.
WarningBoxHandler& WarningHandler() {
    static WarningBoxHandler handler;
    return handler;
}
} // namespace

// An empty function removes the handler, and warnings go to the system box again. The interface
// should do that before the objects its handler captured are destroyed.
void SetWarningBoxHandler(WarningBoxHandler handler) {
    WarningHandler() = std::move(handler);
}

// The stored handler is called through a reference, not a copy, so it must not set another handler
// while it runs: that would destroy the function being executed. Answering false means it could
// not show the text, and the system box takes over.
void ShowWarningBox(const std::string& text) {
    if (const WarningBoxHandler& handler = WarningHandler(); handler && handler(text)) return;
    ShowMessageBox(text, platform::MB_OK | platform::MB_ICONWARNING);
}

// Never returns null, so the result can go straight into a %s. The pointer is to a literal and
// must not be freed.
const char* GetDXErrorText(uint32_t code) {
    for (const DXErrorText& row : kDXErrorTexts) {
        if (row.code == code) return row.text;
    }
    // Ends with a line break like the table's texts, so callers can treat known and unknown codes
    // alike.
    return "Unrecognized error value.\n";
}

// Splits the code into bit fields: 0 to 6 weapons, 15 to 17 state, 18 to 21 action, 22 to 29
// modifier, 30 and 31 stage. Bits 7 to 14 are not described. For 0x40110003 the state bits are
// 0x10000, the action 0x100000, the stage 1 and the weapon bits 0 and 1, which gives "State
// Attack. Action Run. Stage Start. Weapons: sword, axe, ".
std::string DescribeAnimationCode(uint32_t code) {
    std::string line;
    // The mask covers three bits, but the four named states all have bit 15 clear. A code with
    // that bit set, such as 0x18000, therefore reads as unknown and not as attack.
    switch (code & 0x38000) {
    case 0x00000:
        line = "State Neutral.";
        break;
    case 0x10000:
        line = "State Attack.";
        break;
    case 0x20000:
        line = "State Warry.";
        break;
    case 0x30000:
        line = "State Lie.";
        break;
    default:
        line = "State Unknown.";
        break;
    }
    // Kept in a variable because the modifier below can only be read together with the action.
    // Zero is not a named action, so a code with these bits clear prints "Action Unknown."
    const uint32_t action = code & 0x3C0000;
    switch (action) {
    case 0x040000:
        line += " Action Special.";
        break;
    case 0x080000:
        line += " Action Attack.";
        break;
    case 0x0C0000:
        line += " Action Cast.";
        break;
    case 0x100000:
        line += " Action Run.";
        break;
    case 0x140000:
        line += " Action Walk.";
        break;
    case 0x180000:
        line += " Action Idle.";
        break;
    case 0x1C0000:
        line += " Action Death.";
        break;
    case 0x200000:
        line += " Action Suffer.";
        break;
    case 0x240000:
        line += " Action Cross.";
        break;
    default:
        line += " Action Unknown.";
        break;
    }
    // The same modifier bits mean different things for different actions: 0x400000 is "Stay" when
    // idle, "cross-to-neutral" when crossing and "Special1" for a special action.
    const uint32_t modifier = code & 0x3FC00000;
    switch (action) {
    case 0x080000:
    case 0x0C0000:
    case 0x200000:
    case 0x1C0000:
        // For attack, cast, suffer and death the line tells only that the field is set, not its
        // value.
        if (modifier) line += " has directions :).";
        break;
    case 0x180000:
        // An idle action always gets a modifier text, so zero also prints "Modifier Unknown."
        if (modifier == 0x400000)
            line += " Modifier Stay.";
        else if (modifier == 0x800000)
            line += " Modifier LookAround.";
        else
            line += " Modifier Unknown.";
        break;
    case 0x240000:
        // Unlike the idle case there is no fallback here: a crossing with an unlisted modifier
        // adds nothing to the line.
        if (modifier == 0x400000)
            line += " Modifier cross-to-neutral.";
        else if (modifier == 0x800000)
            line += " Modifier cross-to-attack.";
        else if (modifier == 0xC00000)
            line += " Modifier cross-to-warry.";
        else if (modifier == 0x1000000)
            line += " Modifier cross-to-lie.";
        break;
    case 0x040000:
        // The shift brings the field down to its number, 1 to 255 here: 0xC00000 becomes 3 and
        // prints "Special3".
        if (modifier) line += FormatLimitedF(" Modifier Special%d", static_cast<int>(modifier >> 22));
        break;
    // Run, walk and unknown actions leave their modifier bits unmentioned.
    default:
        break;
    }
    static const char* const kStages[] = {" Stage Unique.", " Stage Start.", " Stage Cycle.", " Stage End."};
    // The code is unsigned, so the shift leaves 0 to 3 and the index always fits the four stages.
    line += kStages[code >> 30];
    line += " Weapons: ";
    // Indexed by bit number, so the order of the names is part of the code's layout, and the loop
    // bound of 7 has to follow the length of this table. Only the last name lacks the comma, so a
    // list without the crossbow ends in ", ".
    static const char* const kWeapons[] = {"sword, ",  "axe, ", "dagger, ", "spear, ",
                                           "hammer, ", "bow, ", "crossbow"};
    for (unsigned bit = 0; bit < 7; ++bit) {
        if (code & (1u << bit)) line += kWeapons[bit];
    }
    return line;
}

// The text is formatted at once, so the object keeps nothing of the arguments and can outlive them
// while it is being thrown.
CGameException::CGameException(const char* format, ...) {
    va_list args;
    va_start(args, format);
    m_text = FormatLimited(format, args);
    va_end(args);
}

// The text stands as formatted, with no code in it; GetCode still answers with the default from
// the class.
CDXException::CDXException(const char* format, ...) {
    va_list args;
    va_start(args, format);
    m_text = FormatLimited(format, args);
    va_end(args);
}

// Makes the object and returns it; throwing it is up to the caller. It is a named function because
// a constructor taking a code and a format would be easy to confuse with the one taking a format
// alone.
CDXException CDXException::CDXExceptionWithCode(uint32_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = FormatLimited(format, args);
    va_end(args);
    // Uses the private default constructor, then fills text and code from the same value, so the
    // number in the text always agrees with GetCode.
    CDXException error;
    error.m_text = WithCode(message, code);
    error.m_code = code;
    return error;
}
