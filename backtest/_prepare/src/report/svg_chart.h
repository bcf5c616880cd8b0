#pragma once

// Inline SVG and HTML pieces of the report: line charts over dates, a heat table, and text escaped for HTML.

#include <string>
#include <vector>

#include "report/daily_counts.h"

namespace velmora::backtest::report {

// `text` with &, <, >, " and ' escaped.
std::string html_escape(const std::string& text);

// One line per series over `dates` (NaN values leave a gap), with a legend, the first, middle and last
// dates under the x axis and the extremes beside the y axis; `percent` labels the y axis in %.
// A chart without dates is a sentence saying so.
std::string line_chart(const std::vector<std::string>& dates, const std::vector<Series>& series, bool percent);

// A table with one row per entry of `columns` (the periods) and one column per series (`rows`), each cell
// coloured from white (0) to red (1) with its share written in %; NaN cells are blank. It fits the page's
// width however long the range.
std::string heat_table(const std::vector<std::string>& columns, const std::vector<Series>& rows);

}  // namespace velmora::backtest::report
