/*
 * Shows a client as a card with a draggable header, a picture or demo scene, and a row of switches
 * with a shortcut recorder, and turns input on it into changes of the multibox state. The free
 * setters write an option and then call update_shortcut_settings, while refresh() copies the state
 * back into the widgets. The constructor settles whether the card stands for a demo client, which
 * fixes the type of frame_ that refresh() relies on. A drag carries the client's key and the
 * Toolbox's token, and the card under the drop passes both to on_client_row_drop.
 */
#include "ui/multibox/client_cards.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "tools/window_shortcuts/shortcut_ops.h"
#include "ui/kit/widgets.h"
#include "ui/multibox/client_preview_demo/demo_clients.h"
#include "ui/multibox/client_preview_demo/demo_scene.h"
#include "ui/multibox/recorder.h"
#include "ui/multibox/shortcut_settings.h"
#include "ui/toolbox/switch_button.h"

namespace tavrik::ui::toolbox_shortcuts {

namespace ws = tools::window_shortcuts;
namespace demo = client_preview_demo;

namespace {

constexpr std::uint32_t kTeal = 0x46AAAD;
constexpr std::uint32_t kLightGrey = 0xE4E5E8;
constexpr std::uint32_t kMuted = 0x787C86;

// The length is passed along because a string_view need not end in a null character.
QString qtext(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The card's picture area, 16:9 of its width: the latest capture filling it, or a note.
class PictureArea final : public QWidget {
public:
    explicit PictureArea(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    bool hasHeightForWidth() const override { return true; }
    // Adding 0.5 before the cut to int rounds to the nearest pixel: width 320 gives 180, and 325
    // gives 182.8, so 183.
    int heightForWidth(int width) const override { return int(width / (16.0 / 9.0) + 0.5); }
    QSize sizeHint() const override { return {320, 180}; }
    void set_picture(const QImage& picture) {
        // Copies of a QImage that share their pixels have the same cache key, so a refresh with an
        // unchanged capture costs no repaint.
        if (picture_.cacheKey() == picture.cacheKey()) return;
        picture_ = picture;
        update();
    }

protected:
    // The card's layout gives the width; the height follows it, so that the area never
    // collapses whatever the grid asks of the card's height.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        const int height = heightForWidth(width());
        // setFixedHeight can cause another resize event. The height depends on the width alone, so
        // the check finds it already set then and the chain ends.
        if (minimumHeight() != height || maximumHeight() != height) setFixedHeight(height);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The fill is the background behind the note as long as there is no picture. A picture is
        // stretched over the whole area.
        painter.fillRect(rect(), QColor::fromHslF(0.6111f, 0.2308f, 0.9745f));
        if (!picture_.isNull()) painter.drawImage(rect(), picture_);
    }

private:
    QImage picture_;
};

// Appends the switch and then its text to the row, and returns the switch for the caller to
// connect.
QAbstractButton* labelled_switch(const QString& id, const QString& label, QWidget* parent, QHBoxLayout* row) {
    auto* button = new toolbox::SwitchButton(id, parent);
    row->addWidget(button, 0, Qt::AlignVCenter);
    auto* text = new QLabel(label, parent);
    text->setStyleSheet(QStringLiteral("font-size: 12px;"));
    row->addWidget(text, 0, Qt::AlignVCenter);
    return button;
}

}  // namespace

QMimeData* ClientDrag::to_mime() const {
    auto* mime = new QMimeData();
    // The token goes first because from_mime splits at the first newline: a key may contain
    // newlines, a token must not.
    mime->setData(kClientDragMime, QByteArray::fromStdString(source) + '\n' + QByteArray::fromStdString(key));
    return mime;
}

std::optional<ClientDrag> ClientDrag::from_mime(const QMimeData& mime) {
    if (!mime.hasFormat(kClientDragMime)) return std::nullopt;
    const QByteArray data = mime.data(kClientDragMime);
    const qsizetype line = data.indexOf('\n');
    if (line < 0) return std::nullopt;
    // The struct takes the key first although the data starts with the source. For "t1\nPilot" the
    // newline is at 2, so the source is "t1" and the key, from 3 on, "Pilot".
    return ClientDrag{data.mid(line + 1).toStdString(), data.left(line).toStdString()};
}

// The chip has no parent, so the caller owns it. It is never placed in a layout, hence
// adjustSize(), which gives it the size that grab() will capture.
QWidget* ClientDrag::render() const {
    auto* chip = new QLabel(qtext(ws::strip_title_prefix(key)));
    chip->setObjectName("client-drag-chip");
    chip->setTextFormat(Qt::PlainText);
    chip->setStyleSheet(
        QStringLiteral("QLabel { border: 1px solid #46aaad; border-radius: 6px; padding: 10px 14px;"
                       " background: #ffffff; color: #171b26; }"));
    chip->adjustSize();
    return chip;
}

void set_client_preview(Toolbox& toolbox, const std::string& key, bool on) {
    auto& m = toolbox.multibox;
    // try_emplace adds default options for a client that has none and leaves existing ones alone,
    // so the other choices survive.
    m.window_shortcuts.options.try_emplace(key).first->second.preview = on;
    // Switching a preview either on or off ends the hidden state. This and the option must be set
    // before open_client_previews, which works from the Toolbox's state.
    m.previews_hidden = false;
    toolbox.seams().open_client_previews(toolbox);
    update_shortcut_settings(toolbox);
}

void set_client_switchable(Toolbox& toolbox, const std::string& key, bool on) {
    toolbox.multibox.window_shortcuts.options.try_emplace(key).first->second.switchable = on;
    update_shortcut_settings(toolbox);
}

void set_default_drag(Toolbox& toolbox, bool on) {
    auto& p = toolbox.multibox.window_shortcuts;
    p.allow_drag = on;
    // Clears each client's own choice, so that none is left to differ from the new default.
    for (auto& [key, options] : p.options) options.allow_drag.reset();
    update_shortcut_settings(toolbox);
}

void on_client_row_drop(Toolbox& toolbox, const ClientDrag& drag, const std::string& target) {
    // The token ties a drag to the Toolbox it began in. With a different token the key is ignored
    // and the order stays as it is.
    if (drag.source != toolbox.multibox.drag_token) return;
    ws::move_client_before(toolbox.multibox.window_shortcuts, listed_clients(toolbox), drag.key, target);
    update_shortcut_settings(toolbox);
}

ClientCard::ClientCard(Toolbox& toolbox, std::string key, QWidget* parent)
    : QWidget(parent), toolbox_(&toolbox), key_(std::move(key)) {
    // Decided once per card. A later change of demo_mode does not turn an existing card into the
    // other kind, so such a change needs new cards.
    if (toolbox.multibox.demo_mode) demo_index_ = demo_index_of(key_);
    setObjectName(demo_index_ ? QStringLiteral("tool-demo-card-%1").arg(*demo_index_)
                              : QStringLiteral("tool-client-card-") + qtext(key_));
    setAcceptDrops(true);
    setAttribute(Qt::WA_StyledBackground, false);
    setMinimumWidth(320);
    auto* column = new QVBoxLayout(this);
    // The margin of one pixel keeps the children off the border that paintEvent draws.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("client-drag-") + qtext(key_));
    header_->setFixedHeight(36);
    header_->setCursor(Qt::OpenHandCursor);
    // The header and the frame are watched from here, so eventFilter handles dragging and clicking
    // without subclasses of their own.
    header_->installEventFilter(this);
    auto* header = new QHBoxLayout(header_);
    header->setContentsMargins(10, 0, 10, 0);
    header->setSpacing(8);
    header->addWidget(icon_widget("icons/grip-vertical.svg", 13, kMuted, header_));
    name_ = new QLabel(header_);
    name_->setTextFormat(Qt::PlainText);
    name_->setMinimumWidth(0);
    // With its size hint ignored, a long name is cut off instead of widening the card.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    name_->setStyleSheet(QStringLiteral("font-size: 12px;"));
    header->addWidget(name_, 1);
    status_ = new QLabel(header_);
    status_->setObjectName("client-status");
    header->addWidget(status_);
    column->addWidget(header_);

    if (demo_index_) {
        frame_ = new QWidget(this);
        frame_->setObjectName(QStringLiteral("tool-demo-select-%1").arg(*demo_index_));
        frame_->setToolTip(QStringLiteral("选择模拟窗口 ") + qtext(demo::kDemoClients[*demo_index_].name));
        auto* frame = new QVBoxLayout(frame_);
        frame->setContentsMargins(0, 0, 0, 0);
        auto* card = demo::render_demo_client_card(*demo_index_, frame_);
        card->setMinimumHeight(180);
        frame->addWidget(card);
    } else {
        auto* area = new PictureArea(this);
        frame_ = area;
        const ClientWindow* client = client_with_key(toolbox, key_);
        // The window handle is read only now, for the name. A key without a listed client gives
        // "tool-client-0".
        frame_->setObjectName(QStringLiteral("tool-client-") + QString::number(client ? client->hwnd : 0));
        auto* frame = new QVBoxLayout(frame_);
        picture_note_ = new QLabel(frame_);
        picture_note_->setTextFormat(Qt::PlainText);
        picture_note_->setWordWrap(true);
        picture_note_->setAlignment(Qt::AlignCenter);
        picture_note_->setStyleSheet(QStringLiteral("color: #787c86; font-size: 12px;"));
        frame->addWidget(picture_note_);
    }
    frame_->setCursor(Qt::PointingHandCursor);
    frame_->installEventFilter(this);
    column->addWidget(frame_);

    auto* options = new QWidget(this);
    options->setFixedHeight(40);
    auto* row = new QHBoxLayout(options);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(12);
    preview_switch_ =
        labelled_switch(QStringLiteral("client-preview-") + qtext(key_), QStringLiteral("小窗"), options, row);
    switchable_switch_ =
        labelled_switch(QStringLiteral("client-switch-") + qtext(key_), QStringLiteral("允许切换"), options, row);
    row->addStretch(1);
    row->addWidget(render_shortcut_recorder(toolbox, {ws::ShortcutTarget::Kind::Client, key_}, 128, options));
    column->addWidget(options);

    // clicked comes from the user, while setChecked() in refresh() does not emit it. Showing the
    // state therefore never writes it back.
    connect(preview_switch_, &QAbstractButton::clicked, this, [this](bool on) {
        if (toolbox_) set_client_preview(*toolbox_, key_, on);
    });
    connect(switchable_switch_, &QAbstractButton::clicked, this, [this](bool on) {
        if (toolbox_) set_client_switchable(*toolbox_, key_, on);
    });
    // Must come last, since refresh() writes to the labels and switches created above.
    refresh();
}

void ClientCard::refresh() {
    if (!toolbox_) return;
    const auto& m = toolbox_->multibox;
    const ws::ClientOptions options = ws::options_of(m.window_shortcuts, key_);
    name_->setText(qtext(ws::client_display_name(m.window_shortcuts.notes, key_)));
    // Stays empty when the key belongs to neither a demo card nor a listed client.
    QString status;
    if (demo_index_) {
        current_ = m.selected_demo == *demo_index_;
        status = current_ ? QStringLiteral("当前窗口") : qtext(demo::kDemoClients[*demo_index_].activity);
    } else if (const ClientWindow* client = client_with_key(*toolbox_, key_)) {
        // In demo mode the selected demo is the current one, so no real client is marked.
        current_ = !m.demo_mode && m.current_client == client->hwnd;
        if (client->minimized) {
            status = QStringLiteral("已最小化");
        } else {
            // A client counts as running when its key is its whole title; any other key shows that
            // no character has been chosen.
            status = tools::clients::client_key(*client) == client->title ? QStringLiteral("运行中")
                                                                          : QStringLiteral("未选择角色");
        }
        // The cast holds because this branch is reached only without demo_index_, the case in
        // which the constructor made frame_ a PictureArea.
        auto* area = static_cast<PictureArea*>(frame_);
        const auto picture = m.thumbnails.find(client->hwnd);
        // A client without a thumbnail gets a null image, which also clears a picture shown
        // earlier.
        area->set_picture(picture == m.thumbnails.end() ? QImage() : picture->second);
        const auto error = m.thumbnail_errors.find(client->hwnd);
        const bool has_picture = picture != m.thumbnails.end();
        // The note shows only while there is no picture, so a capture error does not cover an
        // earlier capture that is still held.
        picture_note_->setVisible(!has_picture);
        picture_note_->setText(error != m.thumbnail_errors.end() ? qtext(error->second)
                                                                 : QStringLiteral("尚未捕获画面"));
    }
    status_->setText(status);
    status_->setStyleSheet(QStringLiteral("font-size: 10px; color: %1;").arg(current_ ? "#46aaad" : "#787c86"));
    preview_switch_->setChecked(options.preview);
    switchable_switch_->setChecked(options.switchable);
    update();
}

void ClientCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(rgb(current_ || drop_hover_ ? kTeal : kLightGrey), 1));
    painter.setBrush(Qt::white);
    // The half-pixel inset centres the one-pixel pen on whole pixels and keeps it inside the
    // widget: at width 100 the outline runs from 0.5 to 99.5.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
}

bool ClientCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == header_) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* press = static_cast<QMouseEvent*>(event);
            // Only remembers where the press began. The event is not consumed, since it may still
            // turn out to be a plain click.
            if (press->button() == Qt::LeftButton) press_ = press->position().toPoint();
        } else if (event->type() == QEvent::MouseMove && press_) {
            auto* move = static_cast<QMouseEvent*>(event);
            // The distance is the sum of both axes, so 2 right and 2 down is enough. Clearing
            // press_ first keeps further moves of the same press from starting a second drag.
            if ((move->position().toPoint() - *press_).manhattanLength() >= 4) {
                press_.reset();
                start_drag();
                return true;
            }
        } else if (event->type() == QEvent::MouseButtonRelease) {
            press_.reset();
        }
    } else if (watched == frame_ && event->type() == QEvent::MouseButtonRelease) {
        auto* release = static_cast<QMouseEvent*>(event);
        // Letting go outside the frame cancels the click.
        if (release->button() == Qt::LeftButton && frame_->rect().contains(release->position().toPoint())) {
            frame_clicked();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ClientCard::start_drag() {
    if (!toolbox_) return;
    // The drag runs its own event loop, in which a client refresh may rebuild the cards:
    // it starts once this card's mouse event is done, and nothing of the card is used
    // after it.
    QMetaObject::invokeMethod(
        toolbox_.data(),
        [toolbox = toolbox_, payload = ClientDrag{key_, toolbox_->multibox.drag_token}] {
            // The call is queued, so it works on copies: the payload has its own key and token,
            // and the guarded pointer tells whether the Toolbox is still there.
            if (!toolbox) return;
            // The Toolbox owns the drag and may go while the drag runs its own event loop.
            const QPointer<QDrag> drag = new QDrag(toolbox.data());
            // The drag takes ownership of the mime data, whereas the chip is only needed until its
            // pixmap has been grabbed.
            drag->setMimeData(payload.to_mime());
            std::unique_ptr<QWidget> chip(payload.render());
            drag->setPixmap(chip->grab());
            drag->setHotSpot(QPoint(12, 12));
            drag->exec(Qt::MoveAction);
            // The guarded pointer is null if the drag was destroyed along with the Toolbox during
            // exec().
            if (drag) drag->deleteLater();
        },
        Qt::QueuedConnection);
}

void ClientCard::frame_clicked() {
    if (!toolbox_) return;
    if (demo_index_) {
        toolbox_->multibox.selected_demo = *demo_index_;
        toolbox_->notify();
    } else if (const ClientWindow* client = client_with_key(*toolbox_, key_)) {
        // Passes a copy, so the argument stays valid even if the client list changes while the
        // window is being focused.
        focus_client(*toolbox_, ClientWindow(*client));
    }
}

void ClientCard::dragEnterEvent(QDragEnterEvent* event) {
    // Leaving the event unaccepted refuses the drag, so foreign data neither highlights the card
    // nor gets dropped. The token is checked only at the drop, in on_client_row_drop.
    if (!ClientDrag::from_mime(*event->mimeData())) return;
    event->acceptProposedAction();
    drop_hover_ = true;
    update();
}

void ClientCard::dragLeaveEvent(QDragLeaveEvent*) {
    drop_hover_ = false;
    update();
}

void ClientCard::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the highlight is cleared here, ahead of the early
    // return.
    drop_hover_ = false;
    update();
    const auto drag = ClientDrag::from_mime(*event->mimeData());
    if (!drag || !toolbox_) return;
    event->acceptProposedAction();
    // The dragged client is moved before the one this card shows.
    on_client_row_drop(*toolbox_, *drag, key_);
}

}  // namespace tavrik::ui::toolbox_shortcuts
