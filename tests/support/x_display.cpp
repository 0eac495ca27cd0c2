/*
 * Wraps one Xlib connection for GUI tests. It finds a process's viewable top-level window by its
 * _NET_WM_PID and UTF-8 title, sends it a window manager's close request, drives it with XTest
 * input and inspects its pixels. Property reads go through read_property into a Property that
 * frees the returned buffer. The picture methods read a pixmap named through Composite, which
 * wait_for_window prepares by redirecting the window once it is found. The constructor installs an
 * error handler that swallows X errors, so failed requests show up as failed return values instead
 * of ending the process.
 */
#include "support/x_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <set>
#include <stdexcept>

#include "support/wait_until.hpp"

namespace test_support {
namespace {

// A property of 8- or 32-bit items; freed with XFree.
struct Property {
    unsigned char* data = nullptr;
    unsigned long items = 0;
    int format = 0;
    ~Property() {
        if (data) XFree(data);
    }
};

// The length argument counts 32-bit units, so at most 4096 bytes are read. A missing property, one
// of another type or a failed call all give false, and any buffer Xlib returned stays in out for
// Property's destructor to free.
bool read_property(Display* display, Window window, const char* name, Atom type, Property& out) {
    Atom actual_type = None;
    unsigned long remaining = 0;
    const Atom atom = XInternAtom(display, name, False);
    const int status = XGetWindowProperty(display, window, atom, 0, 1024, False, type, &actual_type, &out.format,
                                          &out.items, &remaining, &out.data);
    return status == Success && out.data && actual_type == type;
}

// Windows of other programs may go away at any time: their errors are not
// the test's, and Xlib's default handler would end the process.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// The window's own contents, kept by the server even where other windows
// cover it; freed with XFreePixmap.
Pixmap window_pixmap(Display* display, Window window) {
    // Waits until the server has handled every earlier request, such as the redirect from
    // wait_for_window, before the pixmap is named.
    XSync(display, False);
    return XCompositeNameWindowPixmap(display, window);
}

}  // namespace

XDisplay::XDisplay() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) throw std::runtime_error("cannot open the X display");
    // Xlib's error handler is global to the process, so from here on X errors on every connection
    // are ignored, not only on this one.
    XSetErrorHandler(ignore_x_errors);
}

XDisplay::~XDisplay() { XCloseDisplay(display_); }

std::optional<std::string> XDisplay::window_title(unsigned long window) {
    Property title;
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    // Only _NET_WM_NAME of type UTF8_STRING is read, so a window that sets only WM_NAME has no
    // title here.
    if (!read_property(display_, window, "_NET_WM_NAME", utf8, title)) return std::nullopt;
    // For 8-bit data, items is the byte count, so the string is built from that length rather than
    // from a terminator.
    return std::string(reinterpret_cast<char*>(title.data), title.items);
}

std::optional<pid_t> XDisplay::window_pid(unsigned long window) {
    Property pid;
    // Only a single CARDINAL counts as a pid; an empty or longer list gives nullopt.
    if (!read_property(display_, window, "_NET_WM_PID", XA_CARDINAL, pid) || pid.items != 1) return std::nullopt;
    // Xlib returns 32-bit property items as longs, so the value is read as unsigned long even
    // where long is 64 bits.
    return static_cast<pid_t>(*reinterpret_cast<unsigned long*>(pid.data));
}

std::optional<unsigned long> XDisplay::find_window(std::string_view title, pid_t pid) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Only direct children of the root are searched; windows nested deeper are not found.
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count)) {
        return std::nullopt;
    }
    std::optional<unsigned long> found;
    // The loop stops at the first match because found is then set.
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        // A child that vanished (its error is ignored and the call fails) or is not viewable is
        // skipped.
        if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        // Comparing an optional with a value is false when the optional is empty, so a window
        // without either property never matches.
        if (window_pid(children[i]) == pid && window_title(children[i]) == title) found = children[i];
    }
    if (children) XFree(children);
    return found;
}

std::optional<unsigned long> XDisplay::wait_for_window(std::string_view title, pid_t pid,
                                                       std::chrono::milliseconds timeout) {
    std::optional<unsigned long> found;
    // The assignment inside the lambda keeps the last lookup, so found stays empty when the
    // time-out passes without a match.
    wait_until([&] { return (found = find_window(title, pid)).has_value(); }, timeout);
    // From now on the server keeps the window's pictures off screen, so
    // parallel tests' windows that cover it do not spoil them.
    if (found) XCompositeRedirectWindow(display_, *found, CompositeRedirectAutomatic);
    return found;
}

void XDisplay::request_close(unsigned long window) {
    // Zero-initialised, so the fields left unset, including data.l[2] to data.l[4], are 0.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // Laid out as an ICCCM WM_PROTOCOLS message: data.l[0] names the protocol and data.l[1]
    // carries the timestamp.
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask, X delivers the event to the client that created the window, which
    // is the one that handles WM_DELETE_WINDOW.
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
}

void XDisplay::click(unsigned long window, int x, int y) {
    // XTest input goes to whatever lies at that screen position, so the window is raised first to
    // take the click rather than one covering it.
    XRaiseWindow(display_, window);
    int root_x = 0, root_y = 0;
    Window child = 0;
    // Window-relative (x, y) becomes root coordinates, because fake motion events are placed on
    // the screen.
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &root_x, &root_y, &child);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), root_x, root_y, CurrentTime);
    // Button 1 is pressed and released at once; CurrentTime means the server adds no delay.
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
}

void XDisplay::press_keys(unsigned long window, const std::vector<std::string>& keys) {
    XRaiseWindow(display_, window);
    // Key events go to the focused window, so focus is set before any key is sent.
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    for (const std::string& key : keys) {
        // A name with no key in the current keymap gives code 0 and throws; keys before it have
        // already been queued.
        const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(key.c_str()));
        if (code == 0) throw std::runtime_error("no key code for " + key);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
    }
    XFlush(display_);
}

bool XDisplay::looks_drawn(unsigned long window, int skip_top) {
    XWindowAttributes attributes;
    // Returns false for a window that cannot be queried and for a skip_top that leaves no rows to
    // sample.
    if (!XGetWindowAttributes(display_, window, &attributes) || skip_top >= attributes.height) return false;
    const Pixmap pixmap = window_pixmap(display_, window);
    XImage* image = XGetImage(display_, pixmap, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    // XGetImage copied the pixels into client memory, so the pixmap can be freed before the image
    // is read.
    XFreePixmap(display_, pixmap);
    if (!image) return false;
    std::set<unsigned long> colours;
    // Every fourth pixel in both directions is sampled: a 800x600 window with skip_top 0 gives 200
    // by 150, that is 30000 samples. A window filled with one colour yields one value, far below
    // the threshold of more than 8.
    for (int y = skip_top; y < attributes.height; y += 4) {
        for (int x = 0; x < attributes.width; x += 4) colours.insert(XGetPixel(image, x, y));
    }
    XDestroyImage(image);
    return colours.size() > 8;
}

void XDisplay::save_png(unsigned long window, const std::filesystem::path& path) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes)) throw std::runtime_error("no such window");
    const Pixmap pixmap = window_pixmap(display_, window);
    // The cairo surface draws from the pixmap using the window's visual and size.
    cairo_surface_t* surface =
        cairo_xlib_surface_create(display_, pixmap, attributes.visual, attributes.width, attributes.height);
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    // The surface refers to the pixmap, so it is destroyed before the pixmap is freed.
    cairo_surface_destroy(surface);
    XFreePixmap(display_, pixmap);
    // The throw comes after both frees, so a failed write leaks neither the surface nor the
    // pixmap.
    if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace test_support
