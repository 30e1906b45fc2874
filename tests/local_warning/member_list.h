#pragma once

#include <QImage>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/local_warning/image.h"

// Pictures of the game's Local member list, rendered with Qt for the recognition tests
// and the benchmark: DejaVu Sans 12 px in (200,200,200) on (18,20,24), rows 20 px apart,
// names from x = 26, a 12 x 12 standing icon at x = 6 centred on its row with an 8 x 2
// bar across its middle. A tinted row has its whole 20 px band filled with its tint.
namespace tavrik::test {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

struct ListRow {
    std::string name;
    std::optional<Rgb> icon;  // none: no icon (the user's own character)
    Rgb bar{240, 240, 240};   // the bar across the icon
    std::optional<Rgb> tint;  // the row's background, when not the list's
};

inline constexpr Rgb kListText{200, 200, 200};
inline constexpr Rgb kListBackground{18, 20, 24};
inline constexpr Rgb kKeywordText{220, 170, 60};

// The eight rows of the 220 x 168 fixture list.
std::vector<ListRow> fixture_rows();
// `count` rows: the fixture's rows, then more in the same colours with other names.
std::vector<ListRow> fixture_rows(std::size_t count);

// A width x (8 + 20 * rows) list.
QImage render_member_list(const std::vector<ListRow>& rows, int width = 220, bool icons = true);
// One line of text on the list's background.
QImage render_text_line(const std::string& text, Rgb colour, int width, int height);

tools::local_warning::Frame to_frame(const QImage& image);

// A whole game window of the given size showing `list` at (x, y) and `keyword` at (kx, ky).
QImage render_client(int width, int height, const QImage& list, int x, int y, const QImage& keyword, int kx, int ky);

// Writes a binary PPM (P6).
bool write_ppm(const QImage& image, const std::string& path);

}  // namespace tavrik::test
