/*
 * Paints chat messages as rows of a list view and turns clicks on them into callbacks. The model
 * holds the row data, the delegate measures and draws the rows, and the view maps mouse positions
 * back to row parts. Measuring, painting and hit testing rely on the same constants and helpers,
 * so a spacing change in one must be carried into the others. Heights are cached in the rows
 * themselves; a new width or a changed translation state makes a cached height stale, and the next
 * size request measures again.
 */
#include "ui/translation/chat_log_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <chrono>

#include "ui/translation/chat_messages.h"

namespace tavrik::ui::toolbox_chat {

namespace {

constexpr int kPad = 12;
constexpr int kAvatar = 30;
constexpr int kGap = 10;
// Left edge of the header, body text and translation block within a row: 12 + 30 + 10 = 52.
constexpr int kTextX = kPad + kAvatar + kGap;
constexpr int kHeaderHeight = 18;
constexpr int kLineHeight = 20;
constexpr int kBlockGap = 8;
constexpr int kBlockPad = 8;
constexpr int kLabelHeight = 16;
constexpr int kCopyWidth = 52;
constexpr int kCopyHeight = 24;

QFont sized_font(int pixels, int weight = QFont::Normal) {
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

// Built once, on first use. Measuring and painting must use the same font, or the wrapped line
// counts would differ.
const QFont& body_font() {
    static const QFont font = sized_font(13);
    return font;
}

// Lays the text out in lines of `width`; returns the line count (at least one).
int lay_out(QTextLayout& layout, int width) {
    QTextOption option;
    // Falls back to breaking inside a word, so unspaced text longer than a line still wraps within
    // the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setFont(body_font());
    layout.beginLayout();
    int lines = 0;
    // Each line needs its width before the next is created, since the width decides where the next
    // one starts. Lines sit at a fixed pitch of 20 pixels, not the font's own height, so callers
    // get the text height from the count alone: 3 lines take 60 pixels.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, lines * kLineHeight));
        ++lines;
    }
    layout.endLayout();
    return std::max(1, lines);
}

int text_lines(const QString& text, int width) {
    QTextLayout layout(text);
    return lay_out(layout, width);
}

// The space right of the avatar less the right padding: a 600 pixel row gives 600 - 52 - 12 = 536.
// The floor of 40 keeps the width positive in a very narrow view.
int text_width(int row_width) { return std::max(40, row_width - kTextX - kPad); }

// The block's padding comes off both sides: 536 - 16 = 520 for a 600 pixel row.
int block_text_width(int row_width) { return std::max(40, text_width(row_width) - 2 * kBlockPad); }

// Header, a 4 pixel gap and the wrapped lines: one line gives 18 + 4 + 20 = 42.
int body_height(const ChatRow& row, int width) {
    return kHeaderHeight + 4 + text_lines(row.body, text_width(width)) * kLineHeight;
}

// One body line without a translation gives 12 + 42 + 12 = 66. A one-line translation adds 8 + 16
// + 16 + 4 + 20 = 64, for 130. paint() and copy_rect() repeat these offsets, so a term changed
// here alone leaves a gap or an overlap.
int row_height(const ChatRow& row, int width) {
    int height = kPad + std::max(kAvatar, body_height(row, width));
    if (row.state) {
        const int lines = text_lines(translation_text(*row.state), block_text_width(width));
        height += kBlockGap + 2 * kBlockPad + kLabelHeight + 4 + lines * kLineHeight;
    }
    return height + kPad;
}

QString first_character(const QString& text) {
    if (text.isEmpty()) return QStringLiteral("?");
    // A character outside the Basic Multilingual Plane, such as an emoji, takes two UTF-16 units;
    // cutting after the first would leave half a character.
    const int length = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
    return text.left(length);
}

QString clock_time(tools::logs::LogTime time) {
    using namespace std::chrono;
    // Rounds down to midnight, so the remainder is never negative, even before 1970: one second
    // before the epoch gives 23:59:59, and 90061 seconds after it gives 01:01:01.
    const auto day = floor<days>(time);
    const hh_mm_ss<seconds> clock(time - day);
    return QString::asprintf("%02d:%02d:%02d", static_cast<int>(clock.hours().count()),
                             static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
}

// A message with no state yet or a failed try can be sent for translation; a running or finished
// one does not react to a click on its body.
bool translate_enabled(const ChatRow& row) {
    return !row.state || std::holds_alternative<TranslationFailed>(*row.state);
}

}  // namespace

ChatRow make_chat_row(const tools::logs::ChatMessage& message, std::optional<TranslationState> state) {
    ChatRow row;
    row.id = message.id;
    row.key = chat_message_identity(message);
    // Kept beside the converted body because the translation request takes the std::string, while
    // drawing needs a QString.
    row.text = message.text;
    row.sender = QString::fromStdString(message.sender);
    row.channel = QString::fromStdString(message.channel);
    row.time = clock_time(message.time);
    row.body = QString::fromStdString(message.text);
    row.avatar = first_character(row.sender);
    row.state = std::move(state);
    return row;
}

QString translation_text(const TranslationState& state) {
    if (const auto* done = std::get_if<TranslationDone>(&state)) return QString::fromStdString(done->text);
    if (const auto* failed = std::get_if<TranslationFailed>(&state)) {
        return QString::fromStdString(failed->message) + QStringLiteral(" · 点击消息重试");
    }
    return QStringLiteral("翻译中…");
}

QColor translation_color(const TranslationState& state) {
    if (std::holds_alternative<TranslationDone>(state)) return QColor(0x17, 0x1B, 0x26);
    if (std::holds_alternative<TranslationFailed>(state)) return QColor(0xB3, 0x4E, 0x4E);
    return QColor(0x78, 0x7C, 0x86);
}

int ChatLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ChatLogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const ChatRow& r = row(index.row());
    const QString id = QString::fromStdString(r.id);
    switch (role) {
        case Qt::DisplayRole:
            return r.body;
        case Qt::ToolTipRole:
            return QStringLiteral("翻译 %1 的消息").arg(r.sender);
        case IdRole:
            return id;
        case KeyRole:
            return QString::fromStdString(r.key);
        case ElementIdsRole: {
            QStringList ids{"tool-msg-" + id, "tool-msg-translate-" + id};
            // Ids are listed only for parts the row draws: the result block needs a state, the
            // copy button a finished translation.
            if (r.state) ids << "tool-msg-result-" + id;
            if (r.state && std::holds_alternative<TranslationDone>(*r.state)) ids << "tool-msg-copy-" + id;
            return ids;
        }
        case TranslateEnabledRole:
            return translate_enabled(r);
        case ResultTextRole:
            return r.state ? QVariant(translation_text(*r.state)) : QVariant();
        case ResultColorRole:
            return r.state ? QVariant(translation_color(*r.state)) : QVariant();
        default:
            return {};
    }
}

// Compares ids position by position, so the same messages in another order count as different. The
// pointers must not be null.
bool ChatLogModel::same_messages(const std::vector<const tools::logs::ChatMessage*>& messages) const {
    if (messages.size() != rows_.size()) return false;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (messages[i]->id != rows_[i].id) return false;
    }
    return true;
}

// Replaces everything in one model reset, so indexes and row references obtained earlier are no
// longer valid.
void ChatLogModel::set_rows(std::vector<ChatRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

// The caller must pass an existing row; the index is not checked. An equal state returns early,
// which spares the repaint.
bool ChatLogModel::set_state(int i, std::optional<TranslationState> state) {
    ChatRow& r = rows_[static_cast<std::size_t>(i)];
    if (r.state == state) return false;
    r.state = std::move(state);
    // The height depends on the translation text, so the cached one is dropped before views are
    // told of the change.
    r.cached_width = -1;
    const QModelIndex at = index(i);
    emit dataChanged(at, at);
    return true;
}

QSize ChatRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The cast holds only while the delegate's view uses a ChatLogModel directly; a proxy model in
    // between would break it.
    const auto* model = static_cast<const ChatLogModel*>(index.model());
    const ChatRow& r = model->row(index.row());
    const int width = option.rect.width() > 0 ? option.rect.width() : 600;
    // Wrapping is the costly part and runs only when the width differs from the cached one. The
    // cache fields are mutable, so they can be filled through the const row.
    if (r.cached_width != width) {
        r.cached_height = row_height(r, width);
        r.cached_width = width;
    }
    return {width, r.cached_height};
}

// Spans the avatar, header and text but not the translation block: a 600 pixel row at 0,0 with one
// body line gives x 12, y 12, width 576, height 42.
QRect ChatRowDelegate::body_rect(const QRect& row, const ChatRow& data) {
    const int height = std::max(kAvatar, body_height(data, row.width()));
    return {row.left() + kPad, row.top() + kPad, row.width() - 2 * kPad, height};
}

std::optional<QRect> ChatRowDelegate::copy_rect(const QRect& row, const ChatRow& data) {
    if (!data.state || !std::holds_alternative<TranslationDone>(*data.state)) return std::nullopt;
    const QRect body = body_rect(row, data);
    // QRect::bottom() is the last row of pixels inside the rectangle, so the + 1 steps to the
    // first one below it.
    const int top = body.bottom() + 1 + kBlockGap + kBlockPad;
    // In a 600 pixel row at 0,0 with one body line, top is 54 + 8 + 8 = 70, so the button starts
    // at y 66 and ends where the translated text begins, at y 90. Its left edge is 599 - 12 - 8 -
    // 52 = 527.
    return QRect(row.right() - kPad - kBlockPad - kCopyWidth, top - 4, kCopyWidth, kCopyHeight);
}

void ChatRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = static_cast<const ChatLogModel*>(index.model());
    const ChatRow& r = model->row(index.row());
    const QRect rect = option.rect;
    // The painter is shared between rows, so pens, fonts and hints set here are undone at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // The avatar.
    const QRect avatar(rect.left() + kPad, rect.top() + kPad, kAvatar, kAvatar);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0xE6, 0xF2, 0xF2));
    painter->drawRoundedRect(avatar, 4, 4);
    painter->setPen(QColor(0x23, 0x79, 0x77));
    painter->setFont(sized_font(13, QFont::DemiBold));
    painter->drawText(avatar, Qt::AlignCenter, r.avatar);

    // The header line: sender, channel, time.
    const int x = rect.left() + kTextX;
    const int width = text_width(rect.width());
    const QRect header(x, rect.top() + kPad, width, kHeaderHeight);
    painter->setPen(QColor(0x17, 0x1B, 0x26));
    QFont sender_font = sized_font(13, QFont::DemiBold);
    painter->setFont(sender_font);
    // The sender gets at most half the line, so a long name cannot push out the channel and time.
    const QString sender = QFontMetrics(sender_font).elidedText(r.sender, Qt::ElideRight, width / 2);
    painter->drawText(header, Qt::AlignLeft | Qt::AlignVCenter, sender);
    int after = x + QFontMetrics(sender_font).horizontalAdvance(sender) + 8;
    painter->setFont(sized_font(12));
    painter->setPen(QColor(0x78, 0x7C, 0x86));
    const QString meta = r.channel + QStringLiteral("  ") + r.time;
    // The rest of the line starts 8 pixels after the sender; the maximum with 0 avoids a negative
    // width in a narrow row.
    painter->drawText(QRect(after, header.top(), std::max(0, x + width - after), kHeaderHeight),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(painter->font()).elidedText(meta, Qt::ElideRight, std::max(0, x + width - after)));

    // The message text.
    QTextLayout layout(r.body);
    lay_out(layout, width);
    painter->setPen(QColor(0x17, 0x1B, 0x26));
    // Starts 22 pixels below the header's top, matching the 18 + 4 that body_height() counts.
    layout.draw(painter, QPointF(x, header.bottom() + 1 + 4));

    // The translation block.
    if (r.state) {
        const QRect body = body_rect(rect, r);
        const int top = body.bottom() + 1 + kBlockGap;
        const QString text = translation_text(*r.state);
        QTextLayout result(text);
        // Wraps at the width row_height() measured with, so the block drawn fills exactly the
        // height reserved for it.
        const int lines = lay_out(result, block_text_width(rect.width()));
        const QRect block(x, top, width, 2 * kBlockPad + kLabelHeight + 4 + lines * kLineHeight);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0xF6, 0xF7, 0xF9));
        painter->drawRoundedRect(block, 4, 4);
        painter->setFont(sized_font(12));
        painter->setPen(QColor(0x78, 0x7C, 0x86));
        painter->drawText(QRect(x + kBlockPad, top + kBlockPad, 60, kLabelHeight), Qt::AlignLeft | Qt::AlignVCenter,
                          QStringLiteral("译文"));
        painter->setPen(translation_color(*r.state));
        result.draw(painter, QPointF(x + kBlockPad, top + kBlockPad + kLabelHeight + 4));
        // Drawn after the block so that the button lies on top of its background.
        if (auto copy = copy_rect(rect, r)) {
            painter->setPen(QColor(0xD0, 0xD4, 0xDA));
            painter->setBrush(Qt::white);
            painter->drawRoundedRect(*copy, 4, 4);
            painter->setPen(QColor(0x17, 0x1B, 0x26));
            painter->drawText(*copy, Qt::AlignCenter, QStringLiteral("复制"));
        }
    }

    // A thin line under the row.
    painter->setPen(QColor(0xED, 0xEF, 0xF2));
    painter->drawLine(rect.left() + kPad, rect.bottom(), rect.right() - kPad, rect.bottom());
    painter->restore();
}

// The view takes ownership of neither model nor delegate when they are set, so both get it as
// parent. Mouse tracking delivers moves with no button held, which the hand cursor depends on.
ChatLogView::ChatLogView(QWidget* parent) : QListView(parent), model_(new ChatLogModel(this)) {
    setObjectName("tool-chat-log");
    setModel(model_);
    setItemDelegate(new ChatRowDelegate(this));
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setResizeMode(QListView::Adjust);
}

// Searches from the top and returns the first match.
int ChatLogView::row_of(const std::string& id) const {
    const auto& rows = model_->rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

void ChatLogView::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) return;
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    if (!index.isValid()) return;
    const ChatRow& row = model_->row(index.row());
    const QRect rect = visualRect(index);
    // The button is tested first and ends the handling even with no callback set. A click
    // elsewhere in the translation block does nothing.
    if (auto copy = ChatRowDelegate::copy_rect(rect, row); copy && copy->contains(at)) {
        if (on_copy) on_copy(row);
        return;
    }
    if (ChatRowDelegate::body_rect(rect, row).contains(at) && translate_enabled(row)) {
        if (on_translate) on_translate(row);
    }
}

void ChatLogView::mouseMoveEvent(QMouseEvent* event) {
    QListView::mouseMoveEvent(event);
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    bool active = false;
    if (index.isValid()) {
        const ChatRow& row = model_->row(index.row());
        const QRect rect = visualRect(index);
        const auto copy = ChatRowDelegate::copy_rect(rect, row);
        // Applies the same tests as mouseReleaseEvent(), so the hand shows just where a click
        // would act; change both together.
        active = (copy && copy->contains(at)) ||
                 (ChatRowDelegate::body_rect(rect, row).contains(at) && translate_enabled(row));
    }
    viewport()->setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void ChatLogView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // Row heights depend on the width. The layout is only scheduled here, so several resizes in a
    // row can share one pass.
    relayout();
}

}  // namespace tavrik::ui::toolbox_chat
