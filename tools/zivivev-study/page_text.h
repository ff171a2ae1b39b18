// Text for the report's pages: HTML escaping and numbers rounded to what
// they mean (per cent to a tenth, counts whole, times in whole ms).
#pragma once

#include <optional>
#include <string>

namespace zvstudy {

// Text as HTML, for element content and quoted attribute values alike.
std::string HtmlEscape(const std::string& text);

// "56.4 %"; "" for none.
std::string PercentText(std::optional<double> fraction);
// "12,345"; "" for none.
std::string CountText(std::optional<double> count);
// Three significant digits ("19.9", "0.771", "1.2e+03" never: "1200").
std::string FigureText(std::optional<double> value);

// The colours of the picture's heat (the capture's), as CSS, and a legend.
std::string HeatLegend();

} // namespace zvstudy
