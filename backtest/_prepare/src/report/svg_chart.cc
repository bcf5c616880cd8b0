/*
 * Renders the report's graphics as HTML and inline SVG text. line_chart maps dates evenly across a
 * fixed 880 by 220 view box and values linearly onto the height. It draws each series as polylines
 * broken at non-finite values, styled by stroke_of, and adds a legend. heat_table lays out one row
 * per period with cells shaded by share. html_escape is used on every piece of text placed in the
 * markup.
 */
#include "report/svg_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace velmora::backtest::report {

namespace {

// Page margins around the plot inside the view box. LEFT leaves room for the right-aligned y-axis
// labels, and BOTTOM for the date labels.
constexpr double WIDTH = 880, HEIGHT = 220, LEFT = 64, RIGHT = 8, TOP = 10, BOTTOM = 24;
// Series colours repeat after seven, and the dash patterns in stroke_of then keep repeated colours
// apart.
constexpr const char* COLOURS[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b", "#e377c2"};
constexpr std::size_t COLOUR_COUNT = sizeof COLOURS / sizeof COLOURS[0];
// Stands in for any period beyond the end of a series in heat_table, so such a cell comes out
// blank.
constexpr double NaN_SHARE = std::numeric_limits<double>::quiet_NaN();

std::string number(double value, const char* format = "%.1f") {
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string axis_label(double value, bool percent) {
  // A percent axis multiplies by 100, so 0.253 reads 25.3%. A count axis is rounded to a whole
  // number.
  return percent ? number(value * 100.0, "%.1f%%") : number(value, "%.0f");
}

std::string pretty_date(const std::string& date) {
  // An eight-character date such as 20240105 becomes 2024-01-05. Any other length is shown
  // unchanged.
  return date.size() == 8 ? date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2) : date;
}

// How series s is stroked. Lines drawn later lie on the earlier ones: each is narrower than the one before
// and dashed, so that a line hidden under another of equal values still shows beside it and between its dashes.
std::string stroke_of(std::size_t s) {
  // Widths go 4.0, 2.8 and 1.6 for the first three series, then stay at 1.0 from the fourth on.
  const double width = std::max(1.0, 4.0 - 1.2 * static_cast<double>(s));
  std::string stroke =
      "stroke=\"" + std::string(COLOURS[s % COLOUR_COUNT]) + "\" stroke-width=\"" + number(width) + "\"";
  // The first series is solid. After it, odd series use long dashes and even ones short dashes.
  if (s > 0) stroke += s % 2 == 1 ? " stroke-dasharray=\"7 4\"" : " stroke-dasharray=\"3 3\"";
  return stroke;
}

}  // namespace

std::string html_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string line_chart(const std::vector<std::string>& dates, const std::vector<Series>& series, bool percent) {
  if (dates.empty() || series.empty()) return "<p class=\"none\">Nothing to draw: the store has no such values.</p>";
  // The range always contains zero, and count charts also reach at least 1, so the axis starts
  // from a baseline.
  double low = percent ? 0.0 : 0.0, high = percent ? 0.0 : 1.0;
  for (const auto& [label, values] : series)
    for (double v : values)
      if (std::isfinite(v)) low = std::min(low, v), high = std::max(high, v);
  // For example, a percent chart of all zeros would divide by zero in y, so the range becomes 0 to
  // 1.
  if (high == low) high = low + 1.0;
  const double plot_w = WIDTH - LEFT - RIGHT, plot_h = HEIGHT - TOP - BOTTOM;
  // For example, plot_w is 880 - 64 - 8 = 808, so 101 dates give a step of 8.08. A single date has
  // step 0 and sits at the left edge.
  const double step = dates.size() > 1 ? plot_w / static_cast<double>(dates.size() - 1) : 0.0;
  auto x = [&](std::size_t i) { return LEFT + step * static_cast<double>(i); };
  // For example, plot_h is 220 - 10 - 24 = 186, so with a range of 0 to 100 the value 50 maps to
  // 10 + 186 × 0.5 = 103. Higher values sit higher up.
  auto y = [&](double v) { return TOP + plot_h * (high - v) / (high - low); };

  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + number(WIDTH, "%.0f") + " " +
                    number(HEIGHT, "%.0f") + "\" role=\"img\">";
  svg += "<rect x=\"" + number(LEFT) + "\" y=\"" + number(TOP) + "\" width=\"" + number(plot_w) + "\" height=\"" +
         number(plot_h) + "\" class=\"plot\"/>";
  for (double v : {low, high}) {
    svg += "<text x=\"" + number(LEFT - 4) + "\" y=\"" + number(y(v) + 4) + "\" text-anchor=\"end\">" +
           axis_label(v, percent) + "</text>";
  }
  // The dashed zero line is drawn only for percent charts whose range crosses zero.
  if (percent && low < 0 && high > 0) {
    svg += "<line x1=\"" + number(LEFT) + "\" x2=\"" + number(WIDTH - RIGHT) + "\" y1=\"" + number(y(0)) +
           "\" y2=\"" + number(y(0)) + "\" class=\"zero\"/>";
  }
  for (std::size_t i : {std::size_t{0}, dates.size() / 2, dates.size() - 1}) {
    const char* anchor = i == 0 ? "start" : i == dates.size() - 1 ? "end" : "middle";
    svg += "<text x=\"" + number(x(i)) + "\" y=\"" + number(HEIGHT - 6) + "\" text-anchor=\"" + anchor + "\">" +
           html_escape(pretty_date(dates[i])) + "</text>";
  }
  std::string legend = "<p class=\"legend\">";
  for (std::size_t s = 0; s < series.size(); ++s) {
    const std::string stroke = stroke_of(s);
    // One polyline per run of finite values: a missing value leaves a gap.
    std::string points;
    auto end_line = [&] {
      if (!points.empty())
        svg += "<polyline fill=\"none\" " + stroke + " points=\"" + points + "\"/>";
      points.clear();
    };
    // Drawing stops at the shorter of the series and the dates.
    for (std::size_t i = 0; i < series[s].second.size() && i < dates.size(); ++i) {
      const double v = series[s].second[i];
      if (!std::isfinite(v)) end_line();
      else points += number(x(i)) + "," + number(y(v)) + " ";
    }
    end_line();
    // The legend sample reuses the series' own stroke, so colour, width and dashes match the line
    // it names.
    legend += "<span class=\"entry\"><svg class=\"sample\" viewBox=\"0 0 28 10\">"
              "<line x1=\"0\" y1=\"5\" x2=\"28\" y2=\"5\" " +
              stroke + "/></svg> " + html_escape(series[s].first) + "</span> ";
  }
  return svg + "</svg>" + legend + "</p>";
}

std::string heat_table(const std::vector<std::string>& periods, const std::vector<Series>& series) {
  if (periods.empty() || series.empty())
    return "<p class=\"none\">Nothing to show: the store has no float dataset.</p>";
  // One row per period and one column per series, so that a long range grows the page down, never sideways.
  std::string html = "<table class=\"heat\"><tr><th class=\"dataset\">month</th>";
  for (const auto& [label, shares] : series) html += "<th>" + html_escape(label) + "</th>";
  html += "</tr>";
  for (std::size_t p = 0; p < periods.size(); ++p) {
    html += "<tr><th>" + html_escape(periods[p]) + "</th>";
    for (const auto& [label, shares] : series) {
      const double share = p < shares.size() ? shares[p] : NaN_SHARE;
      if (std::isnan(share)) {
        html += "<td></td>";
        continue;
      }
      // For example, a share of 0.25 gives 255 × 0.75 = 191.25, which rounds to 191, so the cell
      // is rgb(255,191,191). Clamping keeps the colour in range, while the text still shows the
      // unclamped percentage.
      const int fade = static_cast<int>(std::lround(255.0 * (1.0 - std::clamp(share, 0.0, 1.0))));
      html += "<td style=\"background:rgb(255," + std::to_string(fade) + "," + std::to_string(fade) + ")\">" +
              number(share * 100.0, "%.0f") + "</td>";
    }
    html += "</tr>";
  }
  return html + "</table>";
}

}  // namespace velmora::backtest::report
