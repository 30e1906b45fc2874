/*
 * Reads window positions, states and stacking straight from the X server, and builds sample alerts
 * to fill the overlay with. The probe keeps one connection for its lifetime, and its queries wait
 * for their replies on it. To compare two windows, above climbs from each with top_level to the
 * root's direct child that holds it, then looks both up in root_children. A failed query raises no
 * error.
 */
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/x11/connection.h"
#include "support/wait.h"
#include "ui/intel/overlay.h"
#include "x11/window_manager_state.h"

// What the X server says about the overlay window.
namespace tavrik::test {

using ui::toolbox::intel_overlay::IntelAlert;

inline IntelAlert sample_alert(std::string system, std::optional<std::uint64_t> jumps, std::string key) {
    IntelAlert a;
    a.system = std::move(system);
    a.jumps = jumps;
    a.message.id = std::move(key);
    // Reads a.system because the parameter has been moved from by now; "Jita" gives "Jita +1".
    a.message.text = a.system + " +1";
    return a;
}

class X11Probe {
public:
    X11Probe() : x_(std::move(*platform::x11::Connection::open())) {}

    // The window's top-left corner on the root window and its size.
    QRect geometry(xcb_window_t window) {
        platform::x11::Reply<xcb_get_geometry_reply_t> g(
            xcb_get_geometry_reply(x_->get(), xcb_get_geometry(x_->get(), window), nullptr));
        // The geometry reply places a window relative to its parent, which is a frame under a
        // reparenting window manager, so the window's own (0, 0) is translated to the root
        // instead.
        platform::x11::Reply<xcb_translate_coordinates_reply_t> t(xcb_translate_coordinates_reply(
            x_->get(), xcb_translate_coordinates(x_->get(), window, x_->root(), 0, 0), nullptr));
        if (!g || !t) return {};
        return QRect(t->dst_x, t->dst_y, g->width, g->height);
    }
    std::vector<std::string> states(xcb_window_t window) {
        std::vector<std::string> names;
        for (const std::uint32_t atom : x_->property_values(window, x_->atom("_NET_WM_STATE"))) {
            platform::x11::Reply<xcb_get_atom_name_reply_t> name(
                xcb_get_atom_name_reply(x_->get(), xcb_get_atom_name(x_->get(), atom), nullptr));
            // The name in the reply has no terminating zero, so its length must be passed along.
            if (name) names.emplace_back(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
        }
        return names;
    }
    // The window manager's stacking order, bottom to top.
    std::vector<std::uint32_t> stacking() {
        return x_->property_values(x_->root(), x_->atom("_NET_CLIENT_LIST_STACKING"));
    }
    // The top-level frame or window that holds `window` (a direct child of the root).
    xcb_window_t top_level(xcb_window_t window) {
        for (;;) {
            platform::x11::Reply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(x_->get(), xcb_query_tree(x_->get(), window), nullptr));
            // Without a frame the first parent is already the root and the window itself is
            // returned. A failed query ends the climb at the last window reached.
            if (!tree || tree->parent == x_->root() || tree->parent == XCB_NONE) return window;
            window = tree->parent;
        }
    }
    // The root's children, bottom to top.
    std::vector<xcb_window_t> root_children() {
        platform::x11::Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(x_->get(), xcb_query_tree(x_->get(), x_->root()), nullptr));
        if (!tree) return {};
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        return {children, children + xcb_query_tree_children_length(tree.get())};
    }
    // Whether `upper` is stacked above `lower` among the root's children.
    bool above(xcb_window_t upper, xcb_window_t lower) {
        const auto order = root_children();
        const auto u = std::find(order.begin(), order.end(), top_level(upper));
        const auto l = std::find(order.begin(), order.end(), top_level(lower));
        // A window missing from the root's children makes this false, and so do two windows inside
        // the same frame. A later position means higher up.
        return u != order.end() && l != order.end() && u > l;
    }
    platform::x11::Connection& connection() { return *x_; }

private:
    std::unique_ptr<platform::x11::Connection> x_;
};

}  // namespace tavrik::test
