/*
 * Answers the X server questions the screen capture needs: where the top-level windows lie and in
 * what order, which of them belong to this program, what the cursor looks like and, on a private
 * connection, the root window's pixels. Available, StackingOrder and ReadCursor borrow Qt's
 * connection through Connection() and return nothing when Qt is not on xcb.
 * CaptureThroughOwnConnection opens its own connection, runs StackOn, VisibleOwnRegion, RootPixels
 * and CursorOn on it, and closes it on every return path. Each reply is held by a Reply pointer,
 * so early returns leak nothing.
 */
#include "crashreport/ui/screen_capture_x11.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace txdv::vel::x11 {
namespace {

// xcb hands over each reply in malloc'd memory that the caller releases with free; this deleter
// lets Reply own it.
struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// Qt's own xcb connection is borrowed and never closed here. It is null when there is no
// application object, the platform is not xcb, Qt exposes no X11 interface or the connection is
// already in error.
xcb_connection_t* Connection() {
    if (qGuiApp == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = native != nullptr ? native->connection() : nullptr;
    return c != nullptr && xcb_connection_has_error(c) == 0 ? c : nullptr;
}

xcb_window_t RootOf(xcb_connection_t* c) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    return screen != nullptr ? screen->root : XCB_NONE;
}

// The child of root that holds window: the window itself without a window manager, its frame with one.
xcb_window_t TopLevelOf(xcb_connection_t* c, xcb_window_t root, xcb_window_t window) {
    // Each step up costs one QueryTree round trip. A failed query (the window is gone) or more
    // than 64 levels gives XCB_NONE, and the caller then drops that window.
    for (int depth = 0; depth < 64 && window != XCB_NONE; ++depth) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree) return XCB_NONE;
        if (tree->parent == root) return window;
        window = tree->parent;
    }
    return XCB_NONE;
}

// The root's mapped, drawn children from bottom to top; own(child) tells whether one is ours.
template <typename Own>
std::optional<std::vector<TStackedWindow>> StackOn(xcb_connection_t* c, xcb_window_t root, Own own) {
    // QueryTree lists the children in the server's stacking order, bottom first, which is the
    // order VisibleOwnRegion expects.
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    // All requests first, then the replies: one round trip instead of two per window.
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<xcb_get_geometry_cookie_t> geometries;
    // The requests for every child go out before any reply is read, so the whole list costs about
    // one round trip of waiting.
    for (int i = 0; i < count; ++i) {
        attributes.push_back(xcb_get_window_attributes(c, children[i]));
        geometries.push_back(xcb_get_geometry(c, children[i]));
    }
    std::vector<TStackedWindow> stack;
    for (int i = 0; i < count; ++i) {
        const auto n = static_cast<std::size_t>(i);
        Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, attributes[n], nullptr));
        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, geometries[n], nullptr));
        // A window gone meanwhile, unmapped (minimised under a window manager) or input-only
        // covers nothing.
        if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class == XCB_WINDOW_CLASS_INPUT_ONLY) continue;
        // GetGeometry's x and y are the outer corner of the border, relative to root, so the size
        // grows by the border on both sides: 800 wide with a 1-pixel border spans 802.
        const int border = g->border_width;
        stack.push_back({QRect(g->x, g->y, g->width + 2 * border, g->height + 2 * border), own(children[i])});
    }
    return stack;
}

std::optional<TCursorImage> CursorOn(xcb_connection_t* c) {
    // The server answers XFixes requests only after the client has said which version it speaks.
    Reply<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    // The client asks for 4.0 and the server answers with the version it will use; below 1,
    // GetCursorImage is not offered.
    if (!version || version->major_version < 1) return std::nullopt;
    Reply<xcb_xfixes_get_cursor_image_reply_t> image(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!image || image->width == 0 || image->height == 0) return std::nullopt;
    const int length = xcb_xfixes_get_cursor_image_cursor_image_length(image.get());
    // The reply holds one 32-bit premultiplied ARGB value per pixel, row after row. Fewer values
    // than width times height means a short reply, and nothing is returned rather than reading
    // past its end.
    if (length < static_cast<int>(image->width) * static_cast<int>(image->height)) return std::nullopt;
    TCursorImage cursor;
    cursor.Image = QImage(image->width, image->height, QImage::Format_ARGB32_Premultiplied);
    if (cursor.Image.isNull()) return std::nullopt;
    const std::uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(image.get());
    // The copy goes row by row because the QImage's scan lines may be padded while the reply's
    // rows are packed at width values each.
    for (int y = 0; y < image->height; ++y)
        std::memcpy(cursor.Image.scanLine(y), argb + static_cast<std::size_t>(y) * image->width,
                    static_cast<std::size_t>(image->width) * 4);
    cursor.HotSpot = QPoint(image->xhot, image->yhot);
    cursor.Position = QPoint(image->x, image->y);
    return cursor;
}

struct CloseConnection {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using OwnConnection = std::unique_ptr<xcb_connection_t, CloseConnection>;

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    // With only_if_exists set to 1, a name the server has never interned yields XCB_ATOM_NONE
    // instead of being created.
    Reply<xcb_intern_atom_reply_t> a(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return a ? a->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Whether window or a window inside it (a window manager's frame holds the client a level or two
// down) carries _NET_WM_PID pid.
bool HoldsWindowOf(xcb_connection_t* c, xcb_window_t window, xcb_atom_t pidAtom, std::uint32_t pid, int depth) {
    // One 32-bit CARDINAL item is read from offset 0. A missing property gives a reply of format
    // 0, which fails the checks below.
    Reply<xcb_get_property_reply_t> p(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (p && p->format == 32 && xcb_get_property_value_length(p.get()) >= 4 &&
        *static_cast<const std::uint32_t*>(xcb_get_property_value(p.get())) == pid)
        return true;
    // depth counts the levels still allowed below window: with 2, the window, its children and its
    // grandchildren are searched.
    if (depth == 0) return false;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!tree) return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        if (HoldsWindowOf(c, children[i], pidAtom, pid, depth - 1)) return true;
    return false;
}

// The root's pixels in area as RGB32; null unless the server sends 32-bit pixels of depth 24 or
// 32 in little-endian order (what every true-colour X server of today does).
QImage RootPixels(xcb_connection_t* c, const xcb_screen_t& screen, const QRect& area) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    // Only LSB-first roots of depth 24 or 32 are taken; their Z-pixmap bytes are copied into
    // Format_RGB32 unchanged.
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || (screen.root_depth != 24 && screen.root_depth != 32))
        return {};
    bool thirtyTwo = false;
    // The pixmap format listed for the root's depth decides the pixel size; the last matching
    // entry wins.
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f))
        if (f.data->depth == screen.root_depth) thirtyTwo = f.data->bits_per_pixel == 32;
    if (!thirtyTwo) return {};
    QImage image(area.size(), QImage::Format_RGB32);
    if (image.isNull()) return {};
    // In bands, so that no reply comes near the server's limits.
    const int band = std::max(1, (4 << 20) / (4 * area.width()));
    for (int top = 0; top < area.height(); top += band) {
        const int rows = std::min(band, area.height() - top);
        Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen.root, static_cast<std::int16_t>(area.x()),
                          static_cast<std::int16_t>(area.y() + top), static_cast<std::uint16_t>(area.width()),
                          static_cast<std::uint16_t>(rows), ~0u),
            nullptr));
        const std::size_t rowBytes = static_cast<std::size_t>(area.width()) * 4;
        // A missing or short band fails the whole picture, so no rows are left undefined.
        if (!reply || static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < rowBytes * rows) return {};
        const std::uint8_t* data = xcb_get_image_data(reply.get());
        for (int y = 0; y < rows; ++y) {
            auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(top + y));
            std::memcpy(line, data + rowBytes * static_cast<std::size_t>(y), rowBytes);
            // Whatever the server puts in the fourth byte is replaced by 0xFF, which Format_RGB32
            // requires.
            for (int x = 0; x < area.width(); ++x) line[x] |= 0xFF000000u;
        }
    }
    return image;
}

} // namespace

bool Available() { return Connection() != nullptr; }

std::optional<std::vector<TStackedWindow>> StackingOrder(const std::vector<WId>& ownWindows) {
    xcb_connection_t* c = Connection();
    if (c == nullptr) return std::nullopt;
    const xcb_window_t root = RootOf(c);
    if (root == XCB_NONE) return std::nullopt;
    // Each own WId is mapped to the root child that holds it (its frame under a window manager),
    // because only root children appear in the stack.
    std::set<xcb_window_t> ownTops;
    for (WId w : ownWindows) {
        const xcb_window_t top = TopLevelOf(c, root, static_cast<xcb_window_t>(w));
        if (top != XCB_NONE) ownTops.insert(top);
    }
    // A child is Own exactly when it is one of those top-levels. A window whose top-level could
    // not be found is simply not marked.
    return StackOn(c, root, [&](xcb_window_t child) { return ownTops.count(child) != 0; });
}

std::optional<TCursorImage> ReadCursor() {
    xcb_connection_t* c = Connection();
    if (c == nullptr) return std::nullopt;
    return CursorOn(c);
}

std::optional<TOwnConnectionShot> CaptureThroughOwnConnection(bool ownWindowsOnly) {
    int screenNumber = 0;
    // A null display name means $DISPLAY, and screenNumber receives the screen it names.
    OwnConnection connection(xcb_connect(nullptr, &screenNumber));
    xcb_connection_t* c = connection.get();
    if (c == nullptr || xcb_connection_has_error(c) != 0) return std::nullopt;
    const xcb_screen_t* screen = nullptr;
    // screenNumber is counted down in step with the iterator, so it reaches 0 at the screen the
    // display string picked.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem > 0; xcb_screen_next(&it), --screenNumber)
        if (screenNumber == 0) screen = it.data;
    if (screen == nullptr) return std::nullopt;

    TOwnConnectionShot out;
    // X11's root window spans every monitor, with the virtual screen's origin at (0, 0).
    out.Area = QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    // This connection knows nothing of Qt's WIds, so own windows are found by _NET_WM_PID on the
    // root child or up to two levels inside it.
    if (ownWindowsOnly) {
        const xcb_atom_t pidAtom = Atom(c, "_NET_WM_PID");
        if (pidAtom == XCB_ATOM_NONE) return std::nullopt;
        const auto pid = static_cast<std::uint32_t>(::getpid());
        const auto stack =
            StackOn(c, screen->root, [&](xcb_window_t child) { return HoldsWindowOf(c, child, pidAtom, pid, 2); });
        if (!stack) return std::nullopt;
        QRect box;
        for (const TStackedWindow& w : *stack)
            if (w.Own) box |= w.Frame;
        // The visible own region is cut to the part of the own windows' bounding box that lies on
        // the root. The area shrinks to that box, so only its pixels are fetched.
        const QRegion region = VisibleOwnRegion(*stack) & (box & out.Area);
        out.Area &= box;
        // Own windows that are all off the screen or all covered give nothing.
        if (out.Area.isEmpty() || region.boundingRect().isEmpty()) return std::nullopt;
        out.OwnRegion = region;
    }
    out.Shot = RootPixels(c, *screen, out.Area);
    if (out.Shot.isNull()) return std::nullopt;
    // A missing cursor leaves Cursor empty; the shot still counts.
    out.Cursor = CursorOn(c);
    return out;
}

} // namespace txdv::vel::x11
