/*
 * Talks to the X server over the connection Qt already holds; each public function fetches it
 * first and has its answer ready when there is none. Ownership is written as window properties and
 * then also sent as a request to the root window, so the same call serves hidden and shown
 * windows. Questions to the server block until the reply comes, and a unique_ptr frees that reply.
 */
#include "platform/window_system.h"

#include <QByteArray>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace platform {

namespace {

// Null before the application object exists as well as on another Qt platform. The connection
// stays Qt's, so nothing here closes it.
xcb_connection_t* Connection() {
    const auto* app = qGuiApp;
    if (app == nullptr) {
        return nullptr;
    }
    const auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

// The 0 (only_if_exists) lets the server create a name it does not know yet, so XCB_ATOM_NONE
// comes back only when the request itself fails.
xcb_atom_t Atom(xcb_connection_t* connection, const QByteArray& name) {
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, std::uint16_t(name.size()), name.constData()), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The geometry reply names the root of the screen the window is on; XCB_NONE when the window no
// longer exists.
xcb_window_t RootOf(xcb_connection_t* connection, xcb_window_t window) {
    const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> reply(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr),
        &std::free);
    return reply ? reply->root : xcb_window_t(XCB_NONE);
}

}  // namespace

bool OnX11() {
    return Connection() != nullptr;
}

void MakeOwnedWindow(quintptr window, quintptr owner) {
    xcb_connection_t* connection = Connection();
    if (connection == nullptr || window == 0 || owner == 0) {
        return;
    }
    const auto xWindow = xcb_window_t(window);
    const auto xOwner = xcb_window_t(owner);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xWindow, XCB_ATOM_WM_TRANSIENT_FOR,
                        XCB_ATOM_WINDOW, 32, 1, &xOwner);

    const xcb_atom_t netState = Atom(connection, "_NET_WM_STATE");
    const xcb_atom_t states[] = {Atom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                 Atom(connection, "_NET_WM_STATE_SKIP_PAGER")};
    // A window not yet mapped carries its states itself (the toolkit keeps states it did not
    // set when it maps the window); a mapped one asks the window manager.
    std::vector<xcb_atom_t> held;
    // Read first because the write below replaces the entire property: states set by others would
    // be lost otherwise. The length 1024 counts 32-bit units, not bytes.
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> current(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, xWindow, netState, XCB_ATOM_ATOM, 0, 1024),
            nullptr),
        &std::free);
    // A property that is not set answers with format 0 and leaves the list empty. The value length
    // is in bytes, so 8 bytes make 2 atoms.
    if (current && current->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(current.get()));
        held.assign(atoms, atoms + xcb_get_property_value_length(current.get()) / 4);
    }
    // Adding only what is absent keeps the list from growing when this is called before every
    // show.
    for (const xcb_atom_t state : states) {
        if (std::find(held.begin(), held.end(), state) == held.end()) {
            held.push_back(state);
        }
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xWindow, netState, XCB_ATOM_ATOM, 32,
                        std::uint32_t(held.size()), held.data());
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xWindow;
    message.type = netState;
    message.data.data32[0] = 1;  // _NET_WM_STATE_ADD
    message.data.data32[1] = states[0];
    message.data.data32[2] = states[1];
    message.data.data32[3] = 1;  // an ordinary application asks
    // Sent to the root with the substructure masks because the window manager listens there; the
    // window itself is named inside the message.
    xcb_send_event(connection, 0, RootOf(connection, xWindow),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    // xcb only queues requests, so without the flush the message could stay in the client's
    // buffer.
    xcb_flush(connection);
}

bool CompositorRunning() {
    xcb_connection_t* connection = Connection();
    if (connection == nullptr) {
        return true;
    }
    const QByteArray display = qgetenv("DISPLAY");
    // The screen number of DISPLAY (":0.1" -> 1); Qt opens the default screen.
    int screen = 0;
    // A dot counts only after the last colon, so one in a host name is not taken for a screen:
    // "my.host:0" stays at 0, "my.host:0.1" gives 1.
    const qsizetype dot = display.lastIndexOf('.');
    const qsizetype colon = display.lastIndexOf(':');
    if (dot > colon && colon >= 0) {
        screen = display.mid(dot + 1).toInt();
    }
    const xcb_atom_t selection = Atom(connection, "_NET_WM_CM_S" + QByteArray::number(screen));
    if (selection == XCB_ATOM_NONE) {
        return false;
    }
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection),
                                      nullptr),
        &std::free);
    // A selection that nobody holds answers with owner XCB_NONE; a failed request counts as no
    // compositor too.
    return reply && reply->owner != XCB_NONE;
}

}  // namespace platform
