#include "report/svg_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velmora::backtest::report {

namespace {

constexpr double WIDTH = 880, HEIGHT = 220, LEFT = 64, RIGHT = 8, TOP = 10, BOTTOM = 24;
constexpr const char* COLOURS[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b", "#e377c2"};
constexpr std::size_t COLOUR_COUNT = sizeof COLOURS / sizeof COLOURS[0];

std::string number(double value, const char* format = "%.1f") {
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string axis_label(double value, bool percent) {
  return percent ? number(value * 100.0, "%.1f%%") : number(value, "%.0f");
}

std::string pretty_date(const std::string& date) {
  return date.size() == 8 ? date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2) : date;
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
  double low = percent ? 0.0 : 0.0, high = percent ? 0.0 : 1.0;
  for (const auto& [label, values] : series)
    for (double v : values)
      if (std::isfinite(v)) low = std::min(low, v), high = std::max(high, v);
  if (high == low) high = low + 1.0;
  const double plot_w = WIDTH - LEFT - RIGHT, plot_h = HEIGHT - TOP - BOTTOM;
  const double step = dates.size() > 1 ? plot_w / static_cast<double>(dates.size() - 1) : 0.0;
  auto x = [&](std::size_t i) { return LEFT + step * static_cast<double>(i); };
  auto y = [&](double v) { return TOP + plot_h * (high - v) / (high - low); };

  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + number(WIDTH, "%.0f") + " " +
                    number(HEIGHT, "%.0f") + "\" role=\"img\">";
  svg += "<rect x=\"" + number(LEFT) + "\" y=\"" + number(TOP) + "\" width=\"" + number(plot_w) + "\" height=\"" +
         number(plot_h) + "\" class=\"plot\"/>";
  for (double v : {low, high}) {
    svg += "<text x=\"" + number(LEFT - 4) + "\" y=\"" + number(y(v) + 4) + "\" text-anchor=\"end\">" +
           axis_label(v, percent) + "</text>";
  }
  if (percent && low < 0 && high > 0) {
    svg += "<line x1=\"" + number(LEFT) + "\" x2=\"" + number(WIDTH - RIGHT) + "\" y1=\"" + number(y(0)) +
           "\" y2=\"" + number(y(0)) + "\" class=\"zero\"/>";
  }
  for (std::size_t i : {std::size_t{0}, dates.size() / 2, dates.size() - 1}) {
    const char* anchor = i == 0 ? "start" : i == dates.size() - 1 ? "end" : "middle";
    svg += "<text x=\"" + number(x(i)) + "\" y=\"" + number(HEIGHT - 6) + "\" text-anchor=\"" + anchor + "\">" +
           pretty_date(dates[i]) + "</text>";
  }
  std::string legend = "<p class=\"legend\">";
  for (std::size_t s = 0; s < series.size(); ++s) {
    const char* colour = COLOURS[s % COLOUR_COUNT];
    // One polyline per run of finite values: a missing value leaves a gap.
    std::string points;
    auto end_line = [&] {
      if (!points.empty())
        svg += "<polyline fill=\"none\" stroke=\"" + std::string(colour) + "\" points=\"" + points + "\"/>";
      points.clear();
    };
    for (std::size_t i = 0; i < series[s].second.size() && i < dates.size(); ++i) {
      const double v = series[s].second[i];
      if (!std::isfinite(v)) end_line();
      else points += number(x(i)) + "," + number(y(v)) + " ";
    }
    end_line();
    legend += "<span style=\"color:" + std::string(colour) + "\">&#9632;</span> " + html_escape(series[s].first) + " ";
  }
  return svg + "</svg>" + legend + "</p>";
}

std::string heat_table(const std::vector<std::string>& columns, const std::vector<Series>& rows) {
  if (columns.empty() || rows.empty()) return "<p class=\"none\">Nothing to show: the store has no float dataset.</p>";
  std::string html = "<div class=\"wide\"><table class=\"heat\"><tr><th>dataset</th>";
  for (const auto& column : columns) html += "<th>" + html_escape(column) + "</th>";
  html += "</tr>";
  for (const auto& [label, shares] : rows) {
    html += "<tr><th>" + html_escape(label) + "</th>";
    for (double share : shares) {
      if (std::isnan(share)) {
        html += "<td></td>";
        continue;
      }
      const int fade = static_cast<int>(std::lround(255.0 * (1.0 - std::clamp(share, 0.0, 1.0))));
      html += "<td style=\"background:rgb(255," + std::to_string(fade) + "," + std::to_string(fade) + ")\">" +
              number(share * 100.0, "%.0f") + "</td>";
    }
    html += "</tr>";
  }
  return html + "</table></div>";
}

}  // namespace velmora::backtest::report
