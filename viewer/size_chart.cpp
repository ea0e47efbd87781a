/*
 * Builds the preview page's size chart as plain SVG and CSS text. size_chart_section writes a
 * heading, the set's total and a legend, then one chart per theme from one_chart. one_chart first
 * adds up each group's packed bytes and scales the largest group to BAR_WIDTH. It then lays each
 * picture's segment left to right along its group's row, in the order of theme.pictures. Pictures
 * that are not the theme's own are filled with a hatch pattern defined per theme and group, and
 * every segment links to a page anchor. size_chart_style supplies the CSS for the classes these
 * functions emit.
 */
#include "viewer/size_chart.h"

#include <algorithm>
#include <cstdio>

#include "viewer/report.h"

namespace kopra::viewer {

namespace {

// The drawing's measures, in the SVG's own units (one per pixel at 1280 px).
constexpr double LABEL_WIDTH = 160;   // the group names left of the bars
constexpr double BAR_WIDTH = 900;     // the longest group's bar
constexpr double TOTAL_WIDTH = 140;   // the group's figure right of its bar
constexpr double ROW_HEIGHT = 26;
constexpr double BAR_HEIGHT = 18;
constexpr double TOP = 8;
// A picture's name is written on its segment when the segment has room.
constexpr double LABEL_MIN_WIDTH = 60;
constexpr double LABEL_CHAR_WIDTH = 7;

// A colour per group, told apart by hue; own pictures solid, theme 0's
// hatched in the same hue.
std::string group_colour(size_t g, bool light) {
    // Stepping the hue by 137 degrees puts neighbouring groups far apart on the colour wheel:
    // groups 0, 1, 2, 3 get 0, 137, 274, 51. `light` picks the paler shade used as the hatch
    // background.
    const int hue = static_cast<int>((g * 137) % 360);
    return "hsl(" + std::to_string(hue) + "," + (light ? "45%,78%" : "60%,45%") + ")";
}

// Always two fixed decimals, so 1200 becomes "1200.00" in every coordinate.
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

std::string one_chart(const ThemeSet& set, const ThemeSizes& theme) {
    const auto& groups = set.index.groups;
    std::vector<uint64_t> group_bytes(groups.size(), 0);
    // p.group indexes group_bytes directly, so every picture's group must be below groups.size().
    for (const PictureSize& p : theme.pictures) group_bytes[p.group] += p.packed;
    // The floor of 1 keeps the division finite when every group totals zero bytes. Example: a
    // largest group of 450000 bytes gives a scale of 0.002 units per byte, so a 45000-byte picture
    // is 90 units wide.
    const uint64_t largest = std::max<uint64_t>(1, *std::max_element(group_bytes.begin(), group_bytes.end()));
    const double scale = BAR_WIDTH / static_cast<double>(largest);
    // 160 + 900 + 140 = 1200 units, matching the style's max-width of 1200px.
    const double width = LABEL_WIDTH + BAR_WIDTH + TOTAL_WIDTH;
    // Three groups give 16 + 78 = 94 units.
    const double height = TOP * 2 + ROW_HEIGHT * static_cast<double>(groups.size());
    const std::string slot = std::to_string(theme.slot);

    std::string h = "<svg class=\"size-chart\" data-theme=\"" + slot + "\" data-pictures=\"" +
                    std::to_string(theme.pictures.size()) + "\" viewBox=\"0 0 " + number(width) + " " +
                    number(height) + "\" width=\"100%\" role=\"img\" aria-label=\"Packed sizes of theme " + slot +
                    " by group and picture\">\n";
    // The slot is part of each pattern id, so the charts of several themes on one page do not
    // reuse the same ids. Each pattern draws 2-unit dark stripes every 6 units, rotated 45
    // degrees.
    h += "<defs>";
    for (size_t g = 0; g < groups.size(); ++g) {
        h += "<pattern id=\"hatch-t" + slot + "-g" + std::to_string(g) +
             "\" patternUnits=\"userSpaceOnUse\" width=\"6\" height=\"6\" patternTransform=\"rotate(45)\">"
             "<rect width=\"6\" height=\"6\" fill=\"" + group_colour(g, true) + "\"/>"
             "<rect width=\"2\" height=\"6\" fill=\"" + group_colour(g, false) + "\"/></pattern>";
    }
    h += "</defs>\n";
    // Holds each group's next free left edge; every row starts where the labels end.
    std::vector<double> x(groups.size(), LABEL_WIDTH);
    size_t number_in_index = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        const double y = TOP + ROW_HEIGHT * static_cast<double>(g);
        // The group name is right-aligned 8 units left of the bar; its total is written 8 units
        // past the end of the group's bar.
        h += "<text class=\"group\" x=\"" + number(LABEL_WIDTH - 8) + "\" y=\"" + number(y + BAR_HEIGHT - 4) +
             "\" text-anchor=\"end\">" + html_escape(groups[g].name) + "</text>\n";
        h += "<text class=\"total\" x=\"" + number(LABEL_WIDTH + static_cast<double>(group_bytes[g]) * scale + 8) +
             "\" y=\"" + number(y + BAR_HEIGHT - 4) + "\">" + readable_size(group_bytes[g]) + "</text>\n";
    }
    for (const PictureSize& p : theme.pictures) {
        const double y = TOP + ROW_HEIGHT * static_cast<double>(p.group);
        const double w = static_cast<double>(p.packed) * scale;
        const std::string name = groups[p.group].name + "/" + groups[p.group].pictures[p.picture].name;
        const std::string fill =
            p.own ? group_colour(p.group, false) : "url(#hatch-t" + slot + "-g" + std::to_string(p.group) + ")";
        // The anchor number is a counter over theme.pictures, advanced once per segment. The class
        // records whether the picture is the theme's own, and the title is the hover text.
        h += "<a href=\"#" + picture_anchor(number_in_index, theme.slot) + "\"><rect class=\"picture " +
             (p.own ? "own" : "stand-in") + "\" data-bytes=\"" + std::to_string(p.packed) + "\" x=\"" +
             number(x[p.group]) + "\" y=\"" + number(y) + "\" width=\"" + number(w) + "\" height=\"" +
             number(BAR_HEIGHT) + "\" fill=\"" + fill + "\"><title>" + html_escape(name) + ": " +
             std::to_string(p.packed) + " bytes (" + readable_size(p.packed) + "), " +
             (p.own ? "the theme's own" : "theme 0's") + "</title></rect></a>\n";
        // A segment wide enough shows its picture's name too.
        const std::string label = groups[p.group].pictures[p.picture].name;
        // Label width is estimated at 7 units per character, with 8 spare. At w = 100, "sky" (21)
        // is shown, but a 14-character name (98 > 92) is left off.
        if (w >= LABEL_MIN_WIDTH && static_cast<double>(label.size()) * LABEL_CHAR_WIDTH < w - 8) {
            h += "<text class=\"label\" x=\"" + number(x[p.group] + 4) + "\" y=\"" + number(y + BAR_HEIGHT - 5) +
                 "\">" + html_escape(label) + "</text>\n";
        }
        // The next segment of the same group starts where this one ends.
        x[p.group] += w;
        ++number_in_index;
    }
    h += "</svg>\n";
    return h;
}

}  // namespace

std::string size_chart_style() {
    return ".size-chart { display: block; max-width: 1200px; background: #fff; border: 1px solid #bbb; "
           "margin: 0.5em 0 1.5em; }\n"
           ".size-chart text { font-size: 13px; fill: #222; }\n"
           ".size-chart rect.picture { stroke: #fff; stroke-width: 1; }\n"
           ".size-chart text.label { font-size: 12px; fill: #fff; stroke: #333; stroke-width: 3px; paint-order: stroke; "
           "pointer-events: none; }\n"
           ".size-chart a:hover rect.picture, .size-chart a:focus rect.picture { stroke: #000; stroke-width: 2; }\n"
           ".legend span { display: inline-block; width: 1.2em; height: 0.9em; margin: 0 0.3em 0 1em; "
           "vertical-align: middle; border: 1px solid #888; }\n"
           "@media print { body { background: #fff; } .size-chart { max-width: 100%; break-inside: avoid; } "
           "td img { break-inside: avoid; } }\n";
}

std::string size_chart_section(const ThemeSet& set, const SetSizes& sizes) {
    std::string h = "<h2 id=\"sizes\">Packed sizes</h2>\n";
    h += "<p>What each picture adds to its packed theme file, measured in context (hover a segment for its "
         "figure, click it to see the picture). Set: " +
         std::to_string(sizes.total()) + " bytes (" + readable_size(sizes.total()) + ").</p>\n";
    // The legend swatches use hue 0, group 0's colours, and draw the hatch with a CSS gradient
    // rather than the SVG pattern.
    h += "<p class=\"legend\"><span style=\"background: hsl(0,60%,45%)\"></span>the theme's own picture"
         "<span style=\"background: repeating-linear-gradient(45deg, hsl(0,60%,45%) 0 2px, hsl(0,45%,78%) 2px 6px)\">"
         "</span>theme 0's picture standing in</p>\n";
    for (const ThemeSizes& theme : sizes.themes) {
        h += "<h3>Theme " + std::to_string(theme.slot) + ": " + html_escape(theme.file) + ", " +
             std::to_string(theme.file_size) + " bytes (" + readable_size(theme.file_size) + ")</h3>\n";
        h += one_chart(set, theme);
    }
    return h;
}

}  // namespace kopra::viewer
