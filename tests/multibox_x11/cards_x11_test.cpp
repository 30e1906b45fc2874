// The client cards of the multibox page on Xvfb with openbox: the live picture, its click,
// and a drag that outlives a rebuild of the cards.
#include <QDrag>
#include <QTimer>

#include "../tools/fake_client/pattern.h"
#include "tools/window_shortcuts/shortcut_ops.h"
#include "ui/multibox/client_cards.h"
#include "ui/multibox/shortcut_settings.h"
#include "ui/toolbox/jobs.h"
#include "x11_fixture.h"

namespace tavrik::test {
namespace {

using ui::toolbox_shortcuts::ClientCard;

// Red and green may each differ by up to 12 of 255, so an expected red of 100 accepts 88 to 112 in
// the screenshot.
bool near_colour(QRgb pixel, const PatternColour& c) {
    // The blue channel follows the client's frame phase: red and green tell the quadrant.
    return std::abs(qRed(pixel) - c.r) <= 12 && std::abs(qGreen(pixel) - c.g) <= 12;
}

class CardsX11Test : public MultiboxX11Test {
protected:
    // Finds the picture by object name, which ends in the client's window id in decimal. It is
    // null until a card for that client has been built, so callers poll for it.
    QWidget* picture_of(const FakeClient& client) {
        return window->findChild<QWidget*>(QStringLiteral("tool-client-%1").arg(client.window()));
    }
    // A hidden card with the same key is passed over. The pointer lasts only until the next
    // rebuild of the cards, so look it up again after events have run.
    ClientCard* card_of(const std::string& key) {
        for (auto* card : window->findChildren<ClientCard*>()) {
            if (card->key() == key && card->isVisible()) return card;
        }
        return nullptr;
    }
    QWidget* header_of(const std::string& key) {
        ClientCard* card = card_of(key);
        return card ? card->findChild<QWidget*>(QString::fromStdString("client-drag-" + key)) : nullptr;
    }
    // The drag in progress, wherever its object lives.
    bool dragging() { return !window->findChildren<QDrag*>().isEmpty() || !toolbox->findChildren<QDrag*>().isEmpty(); }
};

// Checks in turn the shape of the picture area, the arrival of a capture, the pixels on the screen
// and the effect of a click.
TEST_F(CardsX11Test, ALiveCardShowsTheCapturedPictureAtSixteenToNineAndItsClickFocusesTheClient) {
    FakeClient& client = start_client("EVE - Alpha");
    make();
    show_page();
    wait_for_clients(1);
    QWidget* picture = nullptr;
    // The lambda writes to the outer pointer, so the lines below use the widget that passed. One
    // pixel of slack covers rounding: a width of 200 asks for 112.5, and 112 or 113 both pass.
    ASSERT_TRUE(wait_until([&] {
        picture = picture_of(client);
        return picture != nullptr && picture->width() > 0 &&
               std::abs(picture->height() - picture->width() * 9.0 / 16.0) <= 1.0;
    })) << "a picture area at 16:9; now "
        << (picture ? picture->width() : -1) << " x " << (picture ? picture->height() : -1);
    ASSERT_TRUE(wait_until([&] { return toolbox->multibox.thumbnails.contains(client.window()); }))
        << "a captured picture";
    const QRect area(picture->mapToGlobal(QPoint(0, 0)), picture->size());
    // Takes a new screenshot on each try. The two points lie in the middle of opposite quadrants,
    // away from their edges: an area of 320 x 180 is read at (80, 45) and (240, 135).
    EXPECT_TRUE(wait_until([&] {
        const QImage shown = screen(area);
        return near_colour(shown.pixel(area.width() / 4, area.height() / 4), pattern_colour(0, 0)) &&
               near_colour(shown.pixel(area.width() * 3 / 4, area.height() * 3 / 4), pattern_colour(3, 0));
    })) << "the client's picture on the card";

    // The Toolbox has to be active before the click; if the client already had the focus, the last
    // check would pass without the click doing anything.
    ASSERT_TRUE(wait_until([&] { return active_window() == xcb_window_t(window->winId()); }));
    click(area.center());
    EXPECT_TRUE(wait_until([&] { return active_window() == client.window(); }))
        << "the client in front; active now: " << active_window().value_or(0);
}

// Drags Alpha's header, lets Gamma exit while the drag is running, then drops on Beta's card in
// the rebuilt page and expects Alpha to be listed after Beta.
TEST_F(CardsX11Test, ADragSurvivesTheCardsBeingRebuiltWhenAClientGoes) {
    start_client("EVE - Alpha");
    start_client("EVE - Beta");
    FakeClient& gamma = start_client("EVE - Gamma");
    make();
    show_page();
    wait_for_clients(3);
    auto& m = toolbox->multibox;
    QWidget* header = header_of("EVE - Alpha");
    ASSERT_NE(header, nullptr);
    const QPoint start = header->mapToGlobal(QPoint(40, header->height() / 2));

    // The drag runs its own event loop: the rest of the gesture is driven from timer
    // steps inside it, each waiting for what the previous one brought about.
    enum class Stage { Starting, Rebuilding, Dropping, Ending, Done };
    // The timer lambda holds these locals by reference. The timer is declared after them and so
    // destroyed first, which keeps a late tick from touching dead variables.
    Stage stage = Stage::Starting;
    bool gamma_gone = false;
    unsigned stage_steps = 0;
    // QPointer turns null when the widget is destroyed, which is how the end of the test knows
    // that the header the drag began on is gone.
    QPointer<QWidget> old_header = header;
    QTimer steps;
    steps.setInterval(20);
    QObject::connect(&steps, &QTimer::timeout, [&] {
        switch (stage) {
            case Stage::Starting:
                // Gamma is told to exit only once a QDrag exists, so the rebuild falls inside the
                // drag and not before it.
                if (!dragging()) return;
                if (!gamma_gone) (void)gamma.command("exit");
                gamma_gone = true;
                stage = Stage::Rebuilding;
                return;
            case Stage::Rebuilding: {
                // Ticks come every 20 ms, so a new refresh is asked for only when none is running
                // and the list has not yet dropped from three clients to two.
                if (!m.refresh_in_flight && m.clients.size() != 2) ui::toolbox::refresh_client_list(*toolbox);
                if (m.clients.size() != 2 || header_of("EVE - Beta") == nullptr) return;
                QWidget* target = header_of("EVE - Beta");
                // The offset alternates between 60 and 61 pixels below the header's centre, so
                // every tick really moves the pointer and the drag keeps getting motion.
                pointer_to(target->mapToGlobal(target->rect().center()) + QPoint(0, 60 + int(stage_steps++ % 2)));
                // The button is released only on a later tick, after the card has reported the
                // hover; an earlier release could end the drag without a drop on it.
                if (card_of("EVE - Beta")->drop_hover()) stage = Stage::Dropping;
                return;
            }
            case Stage::Dropping:
                button(false);
                stage = Stage::Ending;
                return;
            case Stage::Ending:
                if (dragging()) return;
                stage = Stage::Done;
                steps.stop();
                return;
            case Stage::Done:
                return;
        }
    });
    steps.start();

    pointer_to(start);
    pump_events(50);
    button(true);
    pump_events(50);
    // Moves in six steps of 4 pixels, to 24 right and 24 down. Once the drag starts, its own loop
    // holds the pump_events call until the drop, and any steps left run afterwards.
    for (int step = 1; step <= 6; ++step) {
        pointer_to(start + QPoint(step * 4, step * 4));
        pump_events(20);
    }
    EXPECT_TRUE(wait_until([&] { return stage == Stage::Done; }, 15000))
        << "the drag to end; stage " << int(stage) << ", clients " << m.clients.size();
    // Needed when the wait timed out: the stage machine stops the timer only on reaching Done.
    steps.stop();
    EXPECT_TRUE(old_header.isNull()) << "the dragged card was rebuilt";
    const std::vector<std::string> moved{"EVE - Beta", "EVE - Alpha"};
    EXPECT_TRUE(wait_until([&] { return ui::toolbox_shortcuts::listed_clients(*toolbox) == moved; }))
        << "the dropped card's client after the target; listed: "
        << testing::PrintToString(ui::toolbox_shortcuts::listed_clients(*toolbox))
        << ", saved order: " << testing::PrintToString(saved_file().order);
}

}  // namespace
}  // namespace tavrik::test
