/*
 * Checks the operations on shortcut preferences: gathering the hotkeys in use, reordering clients,
 * and reading or writing bindings and names. Each test fills a Preferences value by hand and looks
 * at the returned table, the changed order or the resulting text, without opening a window. The
 * table is keyed by hotkey identity, so two spellings of one combination share a key, and that is
 * how they are found to be duplicates.
 */
#include "tools/window_shortcuts/shortcut_ops.h"

#include <gtest/gtest.h>

#include "tools/window_shortcuts/hotkey_text.h"

namespace tavrik::tools::window_shortcuts {

using Kind = ShortcutTarget::Kind;

TEST(CollectUsedHotkeys, CollectsClientsThenCycleThenPreviews) {
    Preferences p;
    p.clients = {{"EVE - B", "Ctrl+Alt+2"}, {"EVE - A", "ctrl+alt+1"}, {"EVE - C", ""}, {"EVE - D", "Ctrl+Alt+4"}};
    p.options["EVE - D"].switchable = false;
    const auto table = collect_used_hotkeys(p).value();
    std::vector<ShortcutTarget> targets;
    for (const auto& [id, used] : table) {
        EXPECT_EQ(id, hotkey_identity(used.hotkey));
        targets.push_back(used.target);
    }
    // The four are clients A and B plus the cycle and previews keys that a fresh Preferences
    // already holds. C has no text and D is not switchable, so neither takes a place.
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table.at(hotkey_identity(parse_hotkey("Ctrl+Alt+1").value())).target,
              (ShortcutTarget{Kind::Client, "EVE - A"}));
    EXPECT_EQ(table.at(hotkey_identity(parse_hotkey("Ctrl+Alt+PageDown").value())).target.kind, Kind::Cycle);
    EXPECT_EQ(table.at(hotkey_identity(parse_hotkey("Ctrl+Alt+Space").value())).target.kind, Kind::Previews);

    // Empty text means unbound, not invalid, so clearing everything gives an empty table instead
    // of an error.
    p.next.clear();
    p.previews.clear();
    p.clients.clear();
    EXPECT_TRUE(collect_used_hotkeys(p).value().empty());
}

TEST(CollectUsedHotkeys, FirstFaultNamesItsText) {
    struct Case {
        std::map<std::string, std::string> clients;
        bool b_switchable;
        std::string next;
        std::string expected;
    };
    // Clients are visited in the map's key order and the cycle key after them, and a clash is
    // reported on the later one. With F1 on A and f1 on B the message names f1; once B is not
    // switchable the same pair passes.
    const Case cases[] = {
        {{{"EVE - A", "F25"}}, true, "Ctrl+Alt+Right", "无效快捷键 · F25"},
        {{{"EVE - A", "Ctrl+Alt+Right"}}, true, "Ctrl+Alt+Right", "快捷键重复 · Ctrl+Alt+Right"},
        // The later binding in visiting order is named, spelt as written.
        {{{"EVE - A", "control + alt + arrowright"}}, true, "Ctrl+Alt+Right", "快捷键重复 · Ctrl+Alt+Right"},
        {{{"EVE - A", "F1"}, {"EVE - B", "f1"}}, true, "Ctrl+Alt+Right", "快捷键重复 · f1"},
        {{{"EVE - A", "F1"}, {"EVE - B", "f1"}}, false, "Ctrl+Alt+Right", ""},
        {{{"EVE - B", "Ctrl+Alt+Right"}}, false, "Ctrl+Alt+Right", ""},
        {{{"EVE - B", "Nope"}}, false, "Ctrl+Alt+Right", ""},  // not switchable: never parsed
        {{}, true, "Ctrl+", "无效快捷键 · Ctrl+"},
    };
    for (const auto& c : cases) {
        Preferences p;
        p.clients = c.clients;
        p.options["EVE - B"].switchable = c.b_switchable;
        p.next = c.next;
        auto table = collect_used_hotkeys(p);
        if (c.expected.empty()) {
            EXPECT_TRUE(table) << table.error().full_text();
        } else {
            ASSERT_FALSE(table);
            EXPECT_EQ(table.error().message(), c.expected);
        }
    }
}

TEST(MoveClientBefore, FollowsTheCycleOrderAndKeepsUnlistedEntries) {
    struct Case {
        std::vector<std::string> order;
        std::vector<std::string> listed;
        std::string dragged;
        std::string target;
        std::vector<std::string> expected;
    };
    // The dragged client takes the target's index: A onto C goes from 0 to 2 and lands after it,
    // while C onto A lands before it. The saved order outranks the listed one, as the second row
    // shows. In the fourth row only the slots of A and B are refilled, so X stays in the middle.
    const Case cases[] = {
        {{"A", "B", "C"}, {"A", "B", "C"}, "A", "C", {"B", "C", "A"}},
        {{"A", "B", "C"}, {"C", "B", "A"}, "C", "A", {"C", "A", "B"}},
        {{"A", "B", "C"}, {"A", "B", "C"}, "A", "A", {"A", "B", "C"}},
        {{"A", "X", "B"}, {"A", "B"}, "B", "A", {"B", "X", "A"}},
        {{"A", "B"}, {"A", "B", "C"}, "C", "A", {"C", "A", "B"}},
        {{"A", "B"}, {"A", "B"}, "Z", "A", {"A", "B"}},  // not listed
        {{"A", "B"}, {"A", "B"}, "A", "X", {"A", "B"}},
        {{}, {"B", "A"}, "A", "B", {"A", "B"}},
        // A key held twice and listed twice: the reordering completes.
        {{"A", "A", "B"}, {"A", "A", "B"}, "B", "A", {"B", "A"}},
    };
    for (const auto& c : cases) {
        Preferences p;
        p.order = c.order;
        move_client_before(p, c.listed, c.dragged, c.target);
        EXPECT_EQ(p.order, c.expected) << c.dragged << " onto " << c.target;
    }
}

TEST(ShortcutNames, TargetTextsBindingsAndDisplayNames) {
    EXPECT_EQ(target_text({Kind::Cycle, {}}), "Cycle");
    EXPECT_EQ(target_text({Kind::Previews, {}}), "Previews");
    EXPECT_EQ(target_text({Kind::Client, "EVE - Alpha"}), "Client(\"EVE - Alpha\")");
    EXPECT_EQ(target_text({Kind::Client, "a\"b\\c\nd\x01"}), "Client(\"a\\\"b\\\\c\\nd\\u{1}\")");

    Preferences p;
    // Setting an empty text keeps the entry. A client without an entry reads as empty too, as the
    // last lookup of this group shows.
    set_shortcut_binding(p, {Kind::Client, "EVE - A"}, "");
    EXPECT_EQ(p.clients.at("EVE - A"), "");
    set_shortcut_binding(p, {Kind::Cycle, {}}, "F1");
    set_shortcut_binding(p, {Kind::Previews, {}}, "F2");
    EXPECT_EQ(binding_of(p, {Kind::Cycle, {}}), "F1");
    EXPECT_EQ(binding_of(p, {Kind::Previews, {}}), "F2");
    EXPECT_EQ(binding_of(p, {Kind::Client, "EVE - none"}), "");

    const std::map<std::string, std::string> notes = {{"EVE - Alpha", "Main"}, {"EVE - Beta", ""}};
    // The prefix is stripped as often as it repeats, and an empty note adds no separator.
    EXPECT_EQ(client_display_name(notes, "EVE - Alpha"), "Alpha · Main");
    EXPECT_EQ(client_display_name(notes, "EVE - Beta"), "Beta");
    EXPECT_EQ(client_display_name(notes, "EVE - EVE - Gamma"), "Gamma");
    EXPECT_EQ(client_display_name(notes, "Delta"), "Delta");

    // A client's own setting wins when it has one; without one, or with nullopt, the shared
    // setting applies, which is true at first and false at the end.
    p.allow_drag = true;
    EXPECT_TRUE(effective_drag(p, "EVE - A"));
    p.options["EVE - A"].allow_drag = false;
    EXPECT_FALSE(effective_drag(p, "EVE - A"));
    p.allow_drag = false;
    p.options["EVE - A"].allow_drag = std::nullopt;
    EXPECT_FALSE(effective_drag(p, "EVE - A"));
}

}  // namespace tavrik::tools::window_shortcuts
