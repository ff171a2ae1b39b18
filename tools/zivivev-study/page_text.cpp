/*
 * Turns text and optional numbers into strings for an HTML page. The number functions return an
 * empty string for a missing value, so a caller can append the result without testing first, and a
 * zero still prints as a figure. No function keeps state or depends on another.
 */
#include "tools/zivivev-study/page_text.h"

#include <cmath>
#include <cstdio>

namespace zvstudy {

std::string HtmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string PercentText(std::optional<double> fraction) {
    if (!fraction) return "";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", *fraction * 100.0);
    return text;
}

std::string CountText(std::optional<double> count) {
    if (!count) return "";
    char text[32];
    // The digits come from the absolute value, so that a minus sign is not counted when they are
    // grouped; the sign returns at the end.
    std::snprintf(text, sizeof text, "%.0f", std::fabs(*count));
    std::string digits = text, out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: "12345" gets one at i =
        // 2, with three left, giving "12,345".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ",";
        out += digits[i];
    }
    return (*count < 0 ? "-" : "") + out;
}

std::string FigureText(std::optional<double> value) {
    if (!value) return "";
    const double a = std::fabs(*value);
    char text[32];
    // Zero belongs here so that it prints as "0". Below 1, %.3g counts significant digits rather
    // than decimals, so 0.07712 becomes "0.0771".
    if (a >= 100 || a == 0)
        std::snprintf(text, sizeof text, "%.0f", *value);
    else if (a >= 10)
        std::snprintf(text, sizeof text, "%.1f", *value);
    else if (a >= 1)
        std::snprintf(text, sizeof text, "%.2f", *value);
    else
        std::snprintf(text, sizeof text, "%.3g", *value);
    return text;
}

std::string HeatLegend() {
    // The capture's ramp: 1 shading of a quad (the ideal) to 8 or more.
    static const char* const colours[8] = {"#294cf2", "#00b2e6", "#1acc66", "#a6e01a",
                                           "#ffd90d", "#ff8c0d", "#eb2e1a", "#d933d9"};
    std::string out = "<p class=\"legend\">Quad shaded ";
    for (int i = 0; i < 8; ++i)
        out += std::string("<span class=\"swatch\" style=\"background:") + colours[i] +
               "\" aria-hidden=\"true\">&nbsp;</span>" + std::to_string(i + 1) +
               (i == 7 ? "+" : "") + " ";
    return out + "times; black: nothing drawn.</p>\n";
}

} // namespace zvstudy
