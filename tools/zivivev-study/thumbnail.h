// A model's thumbnail for the table: its bare picture scaled down to fit a
// box, so that the table loads small files and still shows the heat.
#pragma once

#include <string>

namespace zvstudy {

inline constexpr int ThumbnailWidth = 176, ThumbnailHeight = 132;

// Reads the PNG picture, writes the thumbnail (never larger than the
// picture); false with a reason.
bool WriteThumbnail(const std::string& picture, const std::string& thumbnail, std::string& error);

} // namespace zvstudy
