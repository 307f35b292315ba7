/*
 * Reads the pointer's picture and position from an X server over a connection of its own. The
 * constructor keeps the connection only once XFixes is known to be present, and reading and
 * closing both depend on that pointer being set.
 */
#include "support/XPointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>

bool SXPointer::IsBlank() const {
    // Tests the alpha byte alone; a picture without pixels counts as blank too.
    return std::all_of(argb.begin(), argb.end(), [](uint32_t pixel) { return (pixel >> 24) == 0; });
}

CXPointerReader::CXPointerReader(const std::string& display) {
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection) return;
    int event = 0, error = 0;
    if (!XFixesQueryExtension(connection, &event, &error)) {
        XCloseDisplay(connection);
        return;
    }
    int major = 0, minor = 0;
    // XFixes expects a client to state its version before its other requests.
    XFixesQueryVersion(connection, &major, &minor);
    m_display = connection;
}

CXPointerReader::~CXPointerReader() {
    if (m_display) XCloseDisplay(static_cast<Display*>(m_display));
}

std::optional<SXPointer> CXPointerReader::Read() const {
    if (!m_display) return std::nullopt;
    XFixesCursorImage* image = XFixesGetCursorImage(static_cast<Display*>(m_display));
    if (!image) return std::nullopt;
    SXPointer pointer;
    pointer.x = image->x;
    pointer.y = image->y;
    pointer.width = image->width;
    pointer.height = image->height;
    pointer.hotX = image->xhot;
    pointer.hotY = image->yhot;
    // Xlib hands the 32-bit pixels over in unsigned longs.
    const size_t count = static_cast<size_t>(image->width) * image->height;
    pointer.argb.reserve(count);
    for (size_t i = 0; i < count; ++i) pointer.argb.push_back(static_cast<uint32_t>(image->pixels[i]));
    // The pixels share the image's allocation, so they are copied first and one call frees both.
    XFree(image);
    return pointer;
}
