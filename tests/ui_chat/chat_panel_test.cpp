// The chat panel over a Toolbox: what it shows for the chat state, and its rows' clicks
// through the painted list.

#include "ui/translation/chat_panel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "chat_fixture.h"
#include "ui/toolbox/menus.h"
#include "ui/translation/chat_log_view.h"

namespace tavrik::ui::toolbox_chat::test {
namespace {

// Builds a ChatPanel over a Toolbox and checks what it draws and what its rows do when clicked. A
// test fills the chat state first, then calls show, which sets the pointer that the other helpers
// use. After a state change it runs redraw before it reads a widget or a row. Texts and colours of
// rows are read from the model behind the log view, while clicks go to the view's viewport at the
// place where the row is painted. Tests that start a translation also wait with settle_chat, since
// its answer arrives later than the click.
class Panel : public ChatTest {
protected:
    ChatPanel* panel = nullptr;

    ChatPanel& show(Toolbox& t) {
        panel = new ChatPanel(t, &window);
        panel->resize(800, 600);
        // The panel has to be shown before shown() is of use: isVisible is false for a child whose
        // parent is not on screen.
        panel->show();
        return *panel;
    }
    // Runs the events that are pending now and returns. It does not wait for work still under way,
    // so a translation needs settle_chat before it.
    void redraw() { QCoreApplication::processEvents(); }
    ChatLogModel& rows() { return *panel->log_view()->log_model(); }
    // Keeps the model's row order, so a comparison with a list checks the sorting as well as the
    // filtering.
    std::vector<std::string> shown_ids() {
        std::vector<std::string> ids;
        for (const auto& r : rows().rows()) ids.push_back(r.id);
        return ids;
    }
    // Looks the label up by object name and reads it at once, so the name must exist in the panel
    // by then.
    QString label(const char* id) { return panel->findChild<QLabel*>(id)->text(); }
    bool shown(const char* id) { return panel->findChild<QWidget*>(id)->isVisible(); }
    // The row is looked up by id on every call, because filters and new messages move rows.
    QModelIndex index_of(const ChatMessage& m) { return rows().index(panel->log_view()->row_of(m.id)); }
    void click_body(const ChatMessage& m) {
        ChatLogView* view = panel->log_view();
        // Scrolling comes before visualRect, which gives viewport coordinates: for a row out of
        // sight the click would land outside the viewport.
        view->scrollTo(index_of(m));
        const QRect rect = view->visualRect(index_of(m));
        // The point lies 60 to the right of and 20 below the row's top left corner, which hits the
        // message body and not the copy button.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.topLeft() + QPoint(60, 20));
    }
};

TEST_F(Panel, EmptyStateShowsTheFolderHintAllChannelsAndNoRecords) {
    Toolbox& t = make();
    // With no log folder entered the panel shows the folder hint.
    t.input(InputName::Logs).clear();
    show(t);
    redraw();
    EXPECT_TRUE(shown("tool-chat-folder-hint"));
    EXPECT_EQ(label("tool-chat-folder-hint"), QStringLiteral("请选择 EVE 聊天日志目录"));
    auto* all = panel->findChild<QPushButton*>("tool-chat-channel-all");
    ASSERT_NE(all, nullptr);
    EXPECT_TRUE(all->isChecked());
    EXPECT_EQ(all->text(), QStringLiteral("全部频道"));
    EXPECT_EQ(label("tool-chat-count"), QStringLiteral("0 条"));
    EXPECT_TRUE(shown("tool-chat-empty"));
    EXPECT_EQ(label("tool-chat-empty"), QStringLiteral("暂无聊天记录"));
    EXPECT_EQ(panel->findChild<QPushButton*>("tool-chat-role")->text(), QStringLiteral("全部角色"));
    EXPECT_FALSE(shown("tool-chat-offline"));

    t.chat.chat_log_error = "无法读取聊天日志";
    // Setting the field tells nobody. The panel draws the error after this notify and the event
    // run below.
    t.notify();
    redraw();
    EXPECT_TRUE(shown("tool-chat-error"));
    // An error takes the place of the empty text, although there are still no records.
    EXPECT_FALSE(shown("tool-chat-empty"));
}

TEST_F(Panel, ALineHeardByTwoCharactersShowsOnceUntilOneIsSelected) {
    Toolbox& t = make();
    // This and the next message differ in the listening character alone; channel, sender, text and
    // time are the same, so they count as one line.
    const auto one = message("Alt One", "Intel", "Scout", "red in ABC-1", 100);
    const auto two = message("Alt Two", "Intel", "Scout", "red in ABC-1", 100);
    const auto other = message("Alt Two", "Local", "Pilot", "o7", 101);
    apply_chat_messages(t, {one, two, other});
    show(t);
    redraw();
    EXPECT_EQ(label("tool-chat-count"), QStringLiteral("2 条"));
    // Newest first: the line at 101 precedes the one at 100. Of the twin lines the second one,
    // two, stands for both.
    EXPECT_EQ(shown_ids(), (std::vector<std::string>{other.id, two.id}));
    ASSERT_NE(panel->findChild<QPushButton*>("tool-chat-channel-Intel"), nullptr);
    ASSERT_NE(panel->findChild<QPushButton*>("tool-chat-channel-Local"), nullptr);

    // A channel chip, then a character: the channel filter goes and the chips follow.
    panel->findChild<QPushButton*>("tool-chat-channel-Local")->click();
    redraw();
    EXPECT_EQ(t.chat.chat_channel_filter, "Local");
    EXPECT_EQ(shown_ids(), std::vector<std::string>{other.id});
    // Alt One heard nothing in Local. Had the Local filter stayed, the list would now be empty.
    toolbox::apply_chat_character_filter(t, "Alt One");
    redraw();
    EXPECT_FALSE(t.chat.chat_channel_filter);
    EXPECT_EQ(panel->findChild<QPushButton*>("tool-chat-role")->text(), QStringLiteral("Alt One"));
    // findChild also finds hidden widgets, so null means that the chip is gone, not just out of
    // sight.
    EXPECT_EQ(panel->findChild<QPushButton*>("tool-chat-channel-Local"), nullptr);
    EXPECT_EQ(shown_ids(), std::vector<std::string>{one.id});
    EXPECT_EQ(label("tool-chat-count"), QStringLiteral("1 条"));

    // The same line under the other character shares its translation.
    t.chat.translations[chat_message_identity(one)] = TranslationDone{"红色在 ABC-1"};
    t.notify();
    redraw();
    EXPECT_EQ(rows().data(index_of(one), ChatLogModel::ResultTextRole).toString(), QStringLiteral("红色在 ABC-1"));
    toolbox::apply_chat_character_filter(t, "Alt Two");
    // Alt Two heard both channels, so the Intel chip is needed to leave two as the single row.
    panel->findChild<QPushButton*>("tool-chat-channel-Intel")->click();
    redraw();
    EXPECT_EQ(shown_ids(), std::vector<std::string>{two.id});
    // The entry was stored under the identity of one, yet it serves two: the identity leaves out
    // the listening character, while the row ids stay different.
    EXPECT_EQ(rows().data(index_of(two), ChatLogModel::ResultTextRole).toString(), QStringLiteral("红色在 ABC-1"));

    panel->findChild<QPushButton*>("tool-chat-channel-all")->click();
    redraw();
    EXPECT_FALSE(t.chat.chat_channel_filter);
}

// What a label shows once Qt has read its "&" markers, and whether one marks a shortcut.
QString shown_label(const QString& text) { return QString(text).replace(QStringLiteral("&&"), QStringLiteral("&")); }

// Qt buttons read a lone "&" as a shortcut marker and "&&" as a plain "&", so names from the logs
// must be doubled before they become button text.
TEST_F(Panel, ChannelAndCharacterNamesFromTheLogsShowLiterally) {
    Toolbox& t = make();
    apply_chat_messages(t, {message("Tom & Jerry", "R&D <b>x</b>", "Scout", "hi", 100)});
    show(t);
    redraw();
    // The object name holds the channel name unescaped; the doubling applies to the visible text
    // alone.
    auto* chip = panel->findChild<QPushButton*>("tool-chat-channel-R&D <b>x</b>");
    ASSERT_NE(chip, nullptr);
    // An unescaped "R&D" would yield the shortcut Alt+D here, and the button would show "RD" with
    // a marked letter.
    EXPECT_TRUE(QKeySequence::mnemonic(chip->text()).isEmpty()) << chip->text().toStdString();
    EXPECT_EQ(shown_label(chip->text()), QStringLiteral("R&D <b>x</b>"));
    toolbox::apply_chat_character_filter(t, "Tom & Jerry");
    redraw();
    auto* role = panel->findChild<QPushButton*>("tool-chat-role");
    EXPECT_TRUE(QKeySequence::mnemonic(role->text()).isEmpty()) << role->text().toStdString();
    EXPECT_EQ(shown_label(role->text()), QStringLiteral("Tom & Jerry"));
}

TEST_F(Panel, TheChosenChipStaysChosenWhenClickedAgain) {
    Toolbox& t = make();
    apply_chat_messages(t, {message("Alt", "Intel", "Scout", "red", 100), message("Alt", "Local", "Pilot", "o7", 101)});
    show(t);
    redraw();
    // Finds the chip anew on each call, so no pointer is carried across a redraw. It uses EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    const auto chip = [&](const char* id) {
        auto* found = panel->findChild<QPushButton*>(id);
        EXPECT_NE(found, nullptr) << id;
        return found;
    };
    for (const char* id : {"tool-chat-channel-all", "tool-chat-channel-Local", "tool-chat-channel-Intel"}) {
        // A checkable button flips by itself with each click, so the second click is the one that
        // could leave the chosen chip unchecked.
        for (int click = 1; click <= 3; ++click) {
            QTest::mouseClick(chip(id), Qt::LeftButton);
            redraw();
            EXPECT_TRUE(chip(id)->isChecked()) << id << " after click " << click;
            for (auto* other : panel->findChildren<QPushButton*>()) {
                // The prefix keeps other buttons, such as the role button, out of the check.
                if (other->objectName().startsWith("tool-chat-channel-") && other->objectName() != id) {
                    EXPECT_FALSE(other->isChecked()) << other->objectName().toStdString() << " while " << id;
                }
            }
        }
    }
    // Intel is the last id of the loop, and its repeated clicks have not cleared the filter.
    EXPECT_EQ(t.chat.chat_channel_filter, "Intel");
}

TEST_F(Panel, RowsCarryTheirIdsStatesAndColours) {
    Toolbox& t = make_online();
    // The empty sender is deliberate: its avatar has no letter to show and falls back to "?"
    // below.
    const auto waiting = message("A", "Local", "", "one", 100);
    const auto done = message("A", "Local", "Żaneta", "two", 101);
    const auto failed = message("A", "Local", "S", "three", 102);
    apply_chat_messages(t, {waiting, done, failed});
    show(t);
    redraw();
    t.chat.translations[chat_message_identity(waiting)] = TranslationPending{};
    t.chat.translations[chat_message_identity(done)] = TranslationDone{"二"};
    t.chat.translations[chat_message_identity(failed)] =
        TranslationFailed{"翻译服务返回 HTTP 500，请检查 API 配置及额度"};
    t.notify();
    redraw();

    const QString id = QString::fromStdString(done.id);
    // A translated row has four ids: the message, its translate area, the result and the copy
    // button.
    EXPECT_EQ(
        rows().data(index_of(done), ChatLogModel::ElementIdsRole).toStringList(),
        (QStringList{"tool-msg-" + id, "tool-msg-translate-" + id, "tool-msg-result-" + id, "tool-msg-copy-" + id}));
    EXPECT_EQ(rows().data(index_of(done), Qt::ToolTipRole).toString(), QStringLiteral("翻译 Żaneta 的消息"));
    // The first letter takes two bytes in UTF-8, so cutting the name by bytes would break it.
    EXPECT_EQ(rows().row(panel->log_view()->row_of(done.id)).avatar, QStringLiteral("Ż"));
    EXPECT_EQ(rows().row(panel->log_view()->row_of(waiting.id)).avatar, QStringLiteral("?"));
    // 101 seconds are 1 minute and 41 seconds.
    EXPECT_EQ(rows().row(panel->log_view()->row_of(done.id)).time, QStringLiteral("00:01:41"));

    struct Expect {
        const ChatMessage* m;
        QString text;
        QColor colour;
        // Of the three states a failed one alone accepts a click, as a retry; a pending or
        // finished one does not.
        bool clickable;
    } expected[] = {
        {&waiting, QStringLiteral("翻译中…"), QColor(0x78, 0x7C, 0x86), false},
        {&done, QStringLiteral("二"), QColor(0x17, 0x1B, 0x26), false},
        {&failed, QStringLiteral("翻译服务返回 HTTP 500，请检查 API 配置及额度 · 点击消息重试"),
         QColor(0xB3, 0x4E, 0x4E), true},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(rows().data(index_of(*e.m), ChatLogModel::ResultTextRole).toString(), e.text);
        EXPECT_EQ(rows().data(index_of(*e.m), ChatLogModel::ResultColorRole).value<QColor>(), e.colour);
        EXPECT_EQ(rows().data(index_of(*e.m), ChatLogModel::TranslateEnabledRole).toBool(), e.clickable);
    }
    const auto plain = message("A", "Local", "S", "four", 103);
    apply_chat_messages(t, {waiting, done, failed, plain});
    redraw();
    // An invalid value, not an empty string, marks a row without a translation block.
    EXPECT_FALSE(rows().data(index_of(plain), ChatLogModel::ResultTextRole).isValid());
    // Without a result there is neither a result id nor a copy id, which leaves two of the four.
    EXPECT_EQ(rows().data(index_of(plain), ChatLogModel::ElementIdsRole).toStringList().size(), 2);
}

TEST_F(Panel, ClicksTranslateRetryAndCopyThroughTheList) {
    Toolbox& t = make_online();
    const auto m = message("A", "Local", "S", "hello", 100);
    apply_chat_messages(t, {m});
    show(t);
    redraw();
    // The fake service looks up its answer by the message text. This entry makes "hello" fail
    // until it is erased below.
    fake->answers.emplace("hello", fail(Error("翻译服务未返回有效译文")));
    click_body(m);
    settle_chat();
    redraw();
    // The fake records each online request, so the size of this list tells whether a click really
    // sent one.
    EXPECT_EQ(fake->online.size(), 1u);
    EXPECT_TRUE(rows().data(index_of(m), ChatLogModel::TranslateEnabledRole).toBool());

    fake->answers.erase("hello");
    click_body(m);  // the failed one again
    settle_chat();
    redraw();
    EXPECT_EQ(fake->online.size(), 2u);
    EXPECT_EQ(rows().data(index_of(m), ChatLogModel::ResultTextRole).toString(), QStringLiteral("译:hello"));
    click_body(m);  // done: the body no longer reacts
    // Waits before counting, so that a request sent by mistake would have time to show up.
    settle_chat();
    EXPECT_EQ(fake->online.size(), 2u);

    ChatLogView* view = panel->log_view();
    // The copy button is painted, not a widget, so its place is computed from the row's rectangle.
    // Row 0 is the sole message.
    const auto copy = ChatRowDelegate::copy_rect(view->visualRect(index_of(m)), rows().row(0));
    ASSERT_TRUE(copy);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, copy->center());
    settle();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("译:hello"));
    EXPECT_EQ(toast_texts().back(), "译文已复制");
}

TEST_F(Panel, LanguageAndOfflineChangesResetAtTheNextRender) {
    Toolbox& t = make_online();
    const auto m = message("A", "Local", "S", "hello", 100);
    apply_chat_messages(t, {m});
    show(t);
    // Must come before the translation starts: the held answer keeps the row pending while the
    // mode changes.
    fake->hold("hello");
    translate_message(t, chat_message_identity(m), m.text);
    redraw();
    EXPECT_TRUE(rows().data(index_of(m), ChatLogModel::ResultTextRole).isValid());

    model->enabled = true;
    model->notify();
    redraw();
    EXPECT_TRUE(shown("tool-chat-offline"));
    EXPECT_EQ(label("tool-chat-offline"), QStringLiteral("离线 · 英译中"));
    // The pending text went with the mode switch, before the held answer arrived.
    EXPECT_FALSE(rows().data(index_of(m), ChatLogModel::ResultTextRole).isValid());
    // Lets the online request finish now that the offline mode is on.
    fake->release_all();
    settle_chat();
    redraw();
    // The late result belongs to the old mode: no translation block.
    EXPECT_FALSE(rows().data(index_of(m), ChatLogModel::ResultTextRole).isValid());

    model->enabled = false;
    model->notify();
    redraw();
    EXPECT_FALSE(shown("tool-chat-offline"));
}

}  // namespace
}  // namespace tavrik::ui::toolbox_chat::test
