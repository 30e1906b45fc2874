/*
 * Draws member lists, single text lines and whole client windows with Qt, and turns the images
 * into the RGBA frames that recognition takes. All text uses one font at a fixed pixel size, and
 * rows sit on a fixed grid, so tests can rely on exact positions. A list is usually rendered
 * first, then placed in a client picture or converted directly. Qt needs a QGuiApplication before
 * any of the text drawing here.
 */
#include "member_list.h"

#include <QFont>
#include <QFontDatabase>
#include <QPainter>
#include <cstdio>
#include <cstring>

namespace tavrik::test {

namespace {

// Row i covers y = 4 + 20 * i and the 19 pixel rows below it, so its centre is at 14 + 20 * i.
constexpr int kRowHeight = 20;
constexpr int kTopMargin = 4;

QColor qcolor(Rgb c) { return QColor(c.r, c.g, c.b); }

QFont list_font() {
    // The font file is registered once per process. If it cannot be loaded the family list is
    // empty, and the font is asked for by name instead.
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString("DejaVu Sans") : families.first();
    }();
    QFont font(family);
    // Pixels rather than points keep the text size independent of the screen's resolution.
    font.setPixelSize(12);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

}  // namespace

// The white icon has a dark bar because the default bar, at 240, would hardly show on 230. The row
// without an icon covers the user's own character.
std::vector<ListRow> fixture_rows() {
    return {
        {"Ashen Vale", Rgb{200, 30, 30}},
        {"Kira Tamsin", Rgb{255, 140, 0}},
        {"Orin Blackwood", Rgb{40, 90, 220}},
        {"Nyx Corvin", Rgb{40, 200, 60}},
        {"Talia Morrow", Rgb{150, 60, 200}},
        {"Brannoc Steel", std::nullopt},
        {"Vesna Karr", Rgb{230, 230, 230}, Rgb{30, 30, 30}},
        {"Dorran Idris", Rgb{200, 30, 30}},
    };
}

std::vector<ListRow> fixture_rows(std::size_t count) {
    static const char* const extra[] = {"Mira Solent", "Cato Ferris",   "Lena Arkwright", "Juno Halvard",
                                        "Pavel Dask",  "Rhea Montrose", "Silas Vorn",     "Ilse Marrow",
                                        "Tobin Crane", "Odessa Wren",   "Garrick Holt",   "Yara Quill"};
    std::vector<ListRow> base = fixture_rows();
    std::vector<ListRow> rows;
    for (std::size_t i = 0; i < count; ++i) {
        ListRow row = base[i % base.size()];
        // Row 8 takes the colours of row 0 and the first extra name. There are 12 extra names, so
        // names repeat from row 20 on.
        if (i >= base.size()) row.name = extra[(i - base.size()) % std::size(extra)];
        rows.push_back(row);
    }
    return rows;
}

QImage render_member_list(const std::vector<ListRow>& rows, int width, bool icons) {
    QImage image(width, 2 * kTopMargin + kRowHeight * int(rows.size()), QImage::Format_RGB32);
    image.fill(qcolor(kListBackground));
    QPainter painter(&image);
    painter.setFont(list_font());
    const QFontMetrics metrics(painter.font());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int centre = kTopMargin + kRowHeight * int(i) + kRowHeight / 2;
        if (rows[i].tint) {
            // The tint fills the whole band, so it has to be painted before the icon and the name.
            painter.fillRect(0, kTopMargin + kRowHeight * int(i), width, kRowHeight, qcolor(*rows[i].tint));
        }
        if (icons && rows[i].icon) {
            painter.fillRect(6, centre - 6, 12, 12, qcolor(*rows[i].icon));
            // For row 0 the icon covers y 8 to 19 and the bar y 13 and 14, with 2 px of icon left
            // at either end.
            painter.fillRect(8, centre - 1, 8, 2, qcolor(rows[i].bar));
        }
        painter.setPen(qcolor(kListText));
        // drawText takes the baseline, not the middle. With an ascent of 12 and a descent of 3, a
        // centre of 14 gives 14 + 4 = 18.
        const int baseline = centre + (metrics.ascent() - metrics.descent()) / 2;
        painter.drawText(26, baseline, QString::fromStdString(rows[i].name));
    }
    return image;
}

QImage render_text_line(const std::string& text, Rgb colour, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qcolor(kListBackground));
    QPainter painter(&image);
    painter.setFont(list_font());
    const QFontMetrics metrics(painter.font());
    painter.setPen(qcolor(colour));
    painter.drawText(6, height / 2 + (metrics.ascent() - metrics.descent()) / 2, QString::fromStdString(text));
    return image;
}

tools::local_warning::Frame to_frame(const QImage& image) {
    // This format has bytes in the order R, G, B, A on every machine, whereas RGB32 stores whole
    // words. Alpha comes out as 255.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    tools::local_warning::Frame frame;
    frame.width = std::uint32_t(rgba.width());
    frame.height = std::uint32_t(rgba.height());
    frame.pixels.resize(std::size_t(frame.width) * frame.height * 4);
    // Copied row by row because QImage chooses its own row length, while the frame is packed:
    // pixel (x, y) starts at (y * width + x) * 4.
    for (int y = 0; y < rgba.height(); ++y) {
        std::memcpy(frame.pixels.data() + std::size_t(y) * frame.width * 4, rgba.constScanLine(y), frame.width * 4);
    }
    return frame;
}

QImage render_client(int width, int height, const QImage& list, int x, int y, const QImage& keyword, int kx, int ky) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 44, 52));
    QPainter painter(&image);
    painter.drawImage(x, y, list);
    // A null image means no keyword. Drawn last, the keyword covers the list where they overlap.
    if (!keyword.isNull()) painter.drawImage(kx, ky, keyword);
    return image;
}

bool write_ppm(const QImage& image, const std::string& path) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    std::fprintf(file, "P6\n%d %d\n255\n", rgb.width(), rgb.height());
    bool ok = true;
    for (int y = 0; y < rgb.height() && ok; ++y) {
        // RGB888 rows are padded to 4 bytes, so only width * 3 bytes are written: 663 of 664 at a
        // width of 221.
        ok = std::fwrite(rgb.constScanLine(y), 1, std::size_t(rgb.width()) * 3, file) == std::size_t(rgb.width()) * 3;
    }
    // fclose stands first so that the file is closed even after a failed write, and so that an
    // error in the final flush also counts.
    return std::fclose(file) == 0 && ok;
}

}  // namespace tavrik::test
