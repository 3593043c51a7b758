// x_close_window NAME PID: asks the visible top-level window titled NAME of
// process PID on $DISPLAY to close, as a window manager's close button does
// (the WM_DELETE_WINDOW message of ICCCM). The tests' X server has no window
// manager to do it. Status 0 when a window was asked, 1 when there is no such
// window, 2 without a display.
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// xcb replies are malloc'd buffers the caller frees; owning them this way frees each one on every
// return and continue.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Asks with only_if_exists 0, so the server creates a missing atom; no reply gives XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::string title(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property,
                  xcb_atom_t type)
{
    // Reads up to 1024 32-bit units; a property of another type comes back with no value, which is
    // what lets the caller fall back.
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, property, type, 0, 1024), nullptr),
        &std::free);
    if (!reply)
        return {};
    // The length is in bytes, so a 32-bit PID property gives a four-byte string.
    return std::string(static_cast<const char *>(xcb_get_property_value(reply.get())),
                       static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

} // namespace

int main(int argc, char **argv)
{
    // A wrong argument count also exits with 2.
    if (argc != 3)
        return 2;
    const uint32_t pid = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    // A null display name means $DISPLAY; a failed connect still returns an object, so it is
    // tested with xcb_connection_has_error.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0)
        return 2;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_atom_t protocols = atom(connection, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(connection, "WM_DELETE_WINDOW");
    const xcb_atom_t netName = atom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(connection, "UTF8_STRING");
    const xcb_atom_t netPid = atom(connection, "_NET_WM_PID");

    // Only the first screen's root and its direct children are searched, the top-level windows
    // when nothing reparents them.
    const Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr),
        &std::free);
    int asked = 0;
    // A failed tree query leaves no windows, and the exit status is 1.
    const xcb_window_t *children = tree ? xcb_query_tree_children(tree.get()) : nullptr;
    const int count = tree ? xcb_query_tree_children_length(tree.get()) : 0;
    for (int i = 0; i < count; ++i) {
        const xcb_window_t window = children[i];
        const Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection,
                                            xcb_get_window_attributes(connection, window), nullptr),
            &std::free);
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        // The UTF-8 _NET_WM_NAME is preferred; without it the legacy WM_NAME of type STRING is
        // used.
        std::string name = title(connection, window, netName, utf8);
        if (name.empty())
            name = title(connection, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        const std::string owner = title(connection, window, netPid, XCB_ATOM_CARDINAL);
        uint32_t ownerPid = 0;
        // Only a property of exactly one CARDINAL is taken; otherwise the owner stays 0.
        if (owner.size() == sizeof ownerPid)
            std::memcpy(&ownerPid, owner.data(), sizeof ownerPid);
        // Every window matching both name and PID is asked, not just the first.
        if (name != argv[1] || ownerPid != pid)
            continue;
        // The ICCCM form: type WM_PROTOCOLS, the protocol in data32[0], a timestamp in data32[1].
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = protocols;
        message.data.data32[0] = deleteWindow;
        message.data.data32[1] = XCB_CURRENT_TIME;
        // With no propagation and an empty event mask, the event goes to the client that created
        // the window.
        xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&message));
        ++asked;
    }
    // The queued send-event requests are flushed out to the server before the connection closes.
    xcb_flush(connection);
    xcb_disconnect(connection);
    return asked > 0 ? 0 : 1;
}
