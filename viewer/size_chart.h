#pragma once
// The size chart of the preview page: for each theme one inline SVG of
// stacked bars, one bar per group, each picture a segment as wide as the
// bytes it adds to the packed theme file (sizes.h). The theme's own pictures
// are drawn solid, theme 0's that stand in are hatched. Each segment links to
// the picture's cell in the page and carries its figure as its title, shown
// on hover. No script, no font or file from elsewhere.
//
// Each chart is an <svg class="size-chart" data-theme="N" data-pictures="P">
// and each picture's segment a <rect class="picture"> with data-bytes and a
// <title>, so that a check can count them.

#include <string>

#include "viewer/sizes.h"
#include "viewer/theme_set.h"

namespace kopra::viewer {

// The page's section with every theme's chart, and the style it needs.
std::string size_chart_section(const ThemeSet& set, const SetSizes& sizes);
std::string size_chart_style();

}  // namespace kopra::viewer
