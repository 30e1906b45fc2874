// The translation settings dialog over a Toolbox: its two forms, the presets, the model
// list, the masked key and saving.

#include "ui/translation/settings_dialog.h"

#include <QAction>
#include <QImage>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include "chat_fixture.h"
#include "tools/translation_settings.h"
#include "support/wait.h"
#include "ui/kit/busy_button.h"

namespace tavrik::ui::toolbox_chat::test {
namespace {

// Opens the translation settings dialog over a Toolbox and checks both directions between them.
// Text put into the Toolbox's inputs must change the buttons, menus and forms after an event run,
// and a menu choice or a save must change the inputs or the settings file. Menus are filled when
// they are about to show, so the helpers send that signal themselves and no popup opens. A fake
// service holds and releases the model list, and the settings file is a path that a test can
// block. The dialog has to be opened before its widgets are looked up.
const std::string kOpenAi = tools::kOpenAiBaseUrl;
const std::string kDeepSeek = tools::kDeepSeekBaseUrl;

// Holds the dialog of the current test and the helpers that read and use it. The pointer is null
// until open has run, and find depends on it. Tests that close the dialog watch it through a
// QPointer instead.
class Dialog : public ChatTest {
protected:
    TranslationSettingsDialog* dialog = nullptr;

    TranslationSettingsDialog& open(Toolbox& t) {
        dialog = open_settings_dialog(t, &window);
        // Lets the dialog finish its first drawing before the test reads from it.
        QCoreApplication::processEvents();
        return *dialog;
    }
    template <typename W>
    W* find(const char* id) {
        return dialog->findChild<W*>(id);
    }
    QString button_text(const char* id) { return find<QPushButton>(id)->text(); }
    // The rows of a dropdown's menu as it opens: label and check mark.
    std::vector<std::pair<std::string, bool>> menu_rows(const char* id) {
        // A dropdown's menu is a child of its own, named after its button with a prefix in front.
        auto* menu = find<QMenu>((std::string("dropdown-menu:") + id).c_str());
        EXPECT_NE(menu, nullptr) << id;
        // EXPECT records the failure but goes on, so the return is what keeps the null pointer
        // from being used.
        if (menu == nullptr) return {};
        // The rows are built on this signal. Without it the menu would be empty or show an earlier
        // state.
        emit menu->aboutToShow();
        std::vector<std::pair<std::string, bool>> rows;
        for (QAction* a : menu->actions()) rows.emplace_back(a->text().toStdString(), a->isChecked());
        return rows;
    }
    // Picks a row by its label as a user would. A label that matches no row triggers nothing, so a
    // wrong one shows up in the test's next expectation.
    void choose(const char* id, const std::string& label) {
        auto* menu = find<QMenu>((std::string("dropdown-menu:") + id).c_str());
        // Rebuilds the rows first, so the choice is made from the current state.
        emit menu->aboutToShow();
        for (QAction* a : menu->actions()) {
            if (a->text().toStdString() == label) a->trigger();
        }
        QCoreApplication::processEvents();
    }
    std::string text(Toolbox& t, InputName name) { return t.input(name).text().toStdString(); }
};

TEST_F(Dialog, OnlineFormHasEveryRowAndAMaskedKey) {
    Toolbox& t = make_online();
    open(t);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("翻译设置"));
    EXPECT_EQ(dialog->width(), 640);
    ASSERT_NE(find<QWidget>("tool-translation-config"), nullptr);
    // Both forms exist in the dialog at the same time; the offline mode decides which one is
    // visible.
    EXPECT_TRUE(find<QWidget>("tool-translation-online")->isVisible());
    EXPECT_FALSE(find<QWidget>("tool-translation-offline")->isVisible());
    EXPECT_EQ(button_text("tool-chat-languages"), QStringLiteral("选择语言"));
    EXPECT_EQ(button_text("tool-save-settings"), QStringLiteral("保存并应用"));
    EXPECT_EQ(button_text("tool-chat-fetch-models"), QStringLiteral("获取模型"));
    auto* key = find<QLineEdit>("tool-input-key");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    EXPECT_EQ(key->placeholderText(), QStringLiteral("仅本次运行有效"));
    EXPECT_EQ(open_settings_dialog(t, &window), dialog);  // never a second one
}

// The button names the service by a loose comparison of the address, while the check mark needs
// the exact preset address.
TEST_F(Dialog, ProviderButtonAndMenuFollowTheAddress) {
    Toolbox& t = make();
    open(t);
    EXPECT_EQ(button_text("tool-chat-provider"), QStringLiteral("OpenAI 兼容"));
    // An empty address belongs to no preset, so the first, general row is the checked one.
    EXPECT_EQ(menu_rows("tool-chat-provider"), (std::vector<std::pair<std::string, bool>>{
                                                   {"OpenAI 兼容", true}, {"OpenAI", false}, {"DeepSeek", false}}));

    // Two slashes at the end still count as OpenAI for the button, but the text differs from the
    // preset, so no row is checked below.
    t.input(InputName::Endpoint).set_text(QString::fromStdString(kOpenAi + "//"));
    QCoreApplication::processEvents();
    EXPECT_EQ(button_text("tool-chat-provider"), QStringLiteral("OpenAI"));
    EXPECT_EQ(menu_rows("tool-chat-provider"), (std::vector<std::pair<std::string, bool>>{
                                                   {"OpenAI 兼容", false}, {"OpenAI", false}, {"DeepSeek", false}}));

    // A path after the preset address does not change the service either.
    t.input(InputName::Endpoint).set_text(QString::fromStdString(kDeepSeek + "/v1"));
    QCoreApplication::processEvents();
    EXPECT_EQ(button_text("tool-chat-provider"), QStringLiteral("DeepSeek"));
}

// A key and a model name belong to one service, so choosing another one empties both. Choosing the
// current one again must leave them alone.
TEST_F(Dialog, ChoosingAnotherServiceClearsKeyAndModel) {
    Toolbox& t = make();
    t.input(InputName::Endpoint).set_text(QString::fromStdString(kOpenAi));
    open(t);
    t.input(InputName::Key).set_text("sk-1");
    t.input(InputName::Model).set_text("gpt");

    choose("tool-chat-provider", "DeepSeek");
    EXPECT_EQ(text(t, InputName::Endpoint), kDeepSeek);
    EXPECT_EQ(text(t, InputName::Key), "");
    EXPECT_EQ(text(t, InputName::Model), "");

    t.input(InputName::Key).set_text("sk-2");
    t.input(InputName::Model).set_text("chat");
    choose("tool-chat-provider", "DeepSeek");  // the current one: nothing else changes
    EXPECT_EQ(text(t, InputName::Key), "sk-2");
    choose("tool-chat-provider", "OpenAI");
    EXPECT_EQ(text(t, InputName::Endpoint), kOpenAi);
    EXPECT_EQ(text(t, InputName::Model), "");

    t.input(InputName::Model).set_text("m");
    // The general entry has no address of its own, so the address is emptied along with the model.
    choose("tool-chat-provider", "OpenAI 兼容");
    EXPECT_EQ(text(t, InputName::Endpoint), "");
    EXPECT_EQ(text(t, InputName::Model), "");
}

TEST_F(Dialog, FetchButtonAndModelListFollowTheAddress) {
    Toolbox& t = make();
    open(t);
    auto* fetch = find<QPushButton>("tool-chat-fetch-models");
    auto* list = find<QPushButton>("tool-chat-model-list");
    EXPECT_FALSE(fetch->isEnabled());  // no address
    t.input(InputName::Endpoint).set_text("https://api.example.com/v1");
    QCoreApplication::processEvents();
    EXPECT_TRUE(fetch->isEnabled());
    EXPECT_FALSE(list->isVisible());

    // The fake holds the model list by address. This has to precede the click, or the busy state
    // could be over before it is checked.
    fake->hold("https://api.example.com/v1");
    fetch->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(fetch->isEnabled());
    EXPECT_TRUE(fetch->property("loading").toBool());
    // The busy look: a turning arc, drawn anew while the fetch runs.
    auto* busy = qobject_cast<BusyButton*>(fetch);
    ASSERT_NE(busy, nullptr);
    EXPECT_TRUE(busy->busy());
    // Keeps one picture of the button. The wait below compares new ones with it, because the
    // properties alone would not show that the arc moves.
    const QImage first = fetch->grab().toImage();
    EXPECT_TRUE(tavrik::test::wait_until([&] { return fetch->grab().toImage() != first; }, 2000))
        << "the busy button's picture to change while the fetch runs";
    fake->release_all();
    // Waits for the released answer to reach the chat state, so that the event run below can draw
    // it.
    settle_chat();
    QCoreApplication::processEvents();
    EXPECT_TRUE(fetch->isEnabled());
    EXPECT_FALSE(busy->busy());
    EXPECT_FALSE(fetch->property("loading").toBool());
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->text(), QStringLiteral("选择模型"));
    choose("tool-chat-model-list", "b");
    EXPECT_EQ(text(t, InputName::Model), "b");
    // The fake returned a, b and c. The check mark follows the Model input, which the choice has
    // just set to b.
    EXPECT_EQ(menu_rows("tool-chat-model-list"),
              (std::vector<std::pair<std::string, bool>>{{"a", false}, {"b", true}, {"c", false}}));

    // The list belongs to the address it was fetched from, so it disappears as soon as that
    // address changes.
    t.input(InputName::Endpoint).set_text("https://api.example.com/v2");
    QCoreApplication::processEvents();
    EXPECT_FALSE(list->isVisible());
}

TEST_F(Dialog, FetchedModelNamesShowAsTheServiceSentThem) {
    Toolbox& t = make();
    const std::string address = "https://api.example.com/v1";
    t.input(InputName::Endpoint).set_text(QString::fromStdString(address));
    t.chat.remote_models = {"R&D-7b", "<b>big</b>"};
    // Has to equal the address in the input, otherwise the list would count as that of another
    // service and stay hidden.
    t.chat.remote_models_endpoint = address;
    open(t);
    auto* menu = find<QMenu>("dropdown-menu:tool-chat-model-list");
    ASSERT_NE(menu, nullptr);
    emit menu->aboutToShow();
    ASSERT_EQ(menu->actions().size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QString shown = menu->actions()[i]->text();
        // "R&D-7b" must be written with "&&" in the menu, or Qt would take the D as a shortcut.
        EXPECT_TRUE(QKeySequence::mnemonic(shown).isEmpty()) << shown.toStdString();  // no "&" shortcut
        EXPECT_EQ(QString(shown).replace(QStringLiteral("&&"), QStringLiteral("&")).toStdString(),
                  t.chat.remote_models[i]);
    }
    menu->actions()[0]->trigger();
    QCoreApplication::processEvents();
    // The input receives the name as it was sent, with a single "&", and not the label of the row.
    EXPECT_EQ(text(t, InputName::Model), "R&D-7b");
}

TEST_F(Dialog, LanguageMenuChecksTheTypedTextExactly) {
    Toolbox& t = make();
    open(t);
    t.input(InputName::Language).set_text("English");
    auto rows = menu_rows("tool-chat-languages");
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[2], (std::pair<std::string, bool>{"English", true}));
    // No event run is needed before the menu is read again: its rows are built from the input's
    // current text.
    t.input(InputName::Language).set_text("english");
    rows = menu_rows("tool-chat-languages");
    // The comparison respects case, so "english" checks none of the five rows.
    EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [](const auto& r) { return r.second; }));
    choose("tool-chat-languages", "日本語");
    EXPECT_EQ(text(t, InputName::Language), "日本語");
}

TEST_F(Dialog, OfflineFormShowsOnlyTheFolderAndStillSaves) {
    Toolbox& t = make_online();
    // Set before the dialog opens, so its first drawing already has the offline form.
    model->enabled = true;
    open(t);
    EXPECT_TRUE(find<QWidget>("tool-translation-offline")->isVisible());
    EXPECT_FALSE(find<QWidget>("tool-translation-online")->isVisible());
    // The search starts at the offline form, which proves that the folder button is inside it and
    // not just somewhere in the dialog.
    EXPECT_NE(find<QWidget>("tool-translation-offline")->findChild<QWidget*>("tool-pick-logs"), nullptr);

    model->enabled = false;  // the open dialog switches at its next redraw
    model->notify();
    QCoreApplication::processEvents();
    EXPECT_FALSE(find<QWidget>("tool-translation-offline")->isVisible());
    model->enabled = true;
    model->notify();
    QCoreApplication::processEvents();

    // Closing may delete the dialog. A QPointer turns null in that case, where the fixture's plain
    // pointer would dangle.
    QPointer<TranslationSettingsDialog> watched(dialog);
    find<QPushButton>("tool-save-settings")->click();
    settle();
    EXPECT_TRUE(std::filesystem::exists(tools_json));
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"设置已保存"});
    // Accepts both ends: the dialog is deleted, or it still exists but is hidden.
    EXPECT_FALSE(watched && watched->isVisible());
}

TEST_F(Dialog, AFailedSaveKeepsTheDialogOpen) {
    Toolbox& t = make_online();
    // A folder at the settings file's path makes writing the file fail.
    tavrik::test::write_text(tools_json / "in-the-way", "");  // tools.json is a folder now
    open(t);
    QPointer<TranslationSettingsDialog> watched(dialog);
    find<QPushButton>("tool-save-settings")->click();
    settle();
    // An ASSERT, because the next line uses the pointer.
    ASSERT_TRUE(watched);
    EXPECT_TRUE(watched->isVisible());
    EXPECT_EQ(toasts().back().kind, ToastKind::Error);

    // Removes the folder with its content, so the second save can create the file.
    std::filesystem::remove_all(tools_json);
    find<QPushButton>("tool-save-settings")->click();
    settle();
    EXPECT_FALSE(watched && watched->isVisible());
    const std::string saved = tavrik::test::read_text(tools_json);
    // The name was not typed in this test; it comes from the prepared Toolbox, so finding it shows
    // that the real settings were written.
    EXPECT_NE(saved.find("gpt-test"), std::string::npos);
}

}  // namespace
}  // namespace tavrik::ui::toolbox_chat::test
