#include "crashreport/ui/screen_capture_x11.h"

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

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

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
    for (int depth = 0; depth < 64 && window != XCB_NONE; ++depth) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree) return XCB_NONE;
        if (tree->parent == root) return window;
        window = tree->parent;
    }
    return XCB_NONE;
}

} // namespace

bool Available() { return Connection() != nullptr; }

std::optional<std::vector<TStackedWindow>> StackingOrder(const std::vector<WId>& ownWindows) {
    xcb_connection_t* c = Connection();
    if (c == nullptr) return std::nullopt;
    const xcb_window_t root = RootOf(c);
    if (root == XCB_NONE) return std::nullopt;

    std::set<xcb_window_t> ownTops;
    for (WId w : ownWindows) {
        const xcb_window_t top = TopLevelOf(c, root, static_cast<xcb_window_t>(w));
        if (top != XCB_NONE) ownTops.insert(top);
    }

    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    // All requests first, then the replies: one round trip instead of two per window.
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<xcb_get_geometry_cookie_t> geometries;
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
        const int border = g->border_width;
        stack.push_back({QRect(g->x, g->y, g->width + 2 * border, g->height + 2 * border),
                         ownTops.count(children[i]) != 0});
    }
    return stack;
}

std::optional<TCursorImage> ReadCursor() {
    xcb_connection_t* c = Connection();
    if (c == nullptr) return std::nullopt;
    // The server answers XFixes requests only after the client has said which version it speaks.
    Reply<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    if (!version || version->major_version < 1) return std::nullopt;
    Reply<xcb_xfixes_get_cursor_image_reply_t> image(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!image || image->width == 0 || image->height == 0) return std::nullopt;
    const int length = xcb_xfixes_get_cursor_image_cursor_image_length(image.get());
    if (length < static_cast<int>(image->width) * static_cast<int>(image->height)) return std::nullopt;
    TCursorImage cursor;
    cursor.Image = QImage(image->width, image->height, QImage::Format_ARGB32_Premultiplied);
    if (cursor.Image.isNull()) return std::nullopt;
    const std::uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(image.get());
    for (int y = 0; y < image->height; ++y)
        std::memcpy(cursor.Image.scanLine(y), argb + static_cast<std::size_t>(y) * image->width,
                    static_cast<std::size_t>(image->width) * 4);
    cursor.HotSpot = QPoint(image->xhot, image->yhot);
    cursor.Position = QPoint(image->x, image->y);
    return cursor;
}

} // namespace txdv::vel::x11
