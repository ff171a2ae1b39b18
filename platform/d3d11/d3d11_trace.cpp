/*
 * Builds one text line per traced call and stores it in a list shared by the whole process. A
 * TraceLine opens with the method name, its chained calls append arguments, and its destructor
 * closes and stores the line, so Trace() shows a call only once its object is gone. Nested objects
 * are therefore listed inner first.
 */
#include "platform/d3d11/d3d11_trace.h"
#include "platform/d3d11/d3d11_host.h"
#include "platform/d3d11/d3d11_registry.h"

#include <cstdio>
#include <vector>

namespace d3d11impl {

bool traceOn = false;

static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
}

TraceLine::TraceLine(const char* method) : line_(method) {
    line_ += '(';
}
TraceLine::~TraceLine() {
    line_ += ')';
    Lines().push_back(std::move(line_));
}

std::string TraceLine::Name(const void* object) {
    return PointerName(object);
}

// Puts the comma before an argument unless it is the first: "Draw" with Uint(2) and Data(nullptr)
// ends up as "Draw(2, null)".
TraceLine& TraceLine::Raw(const std::string& text) {
    if (!first_) line_ += ", ";
    first_ = false;
    line_ += text;
    return *this;
}
TraceLine& TraceLine::Open() {
    return Raw("[");
}
TraceLine& TraceLine::Close() {
    line_ += ']';
    return *this;
}
// Separates list elements by index and leaves first_ alone: Uint(1) followed by Floats of 0.5 and
// 2 gives "1, [0.5, 2]".
TraceLine& TraceLine::Item(uint32_t index) {
    if (index) line_ += ", ";
    return *this;
}
TraceLine& TraceLine::Piece(const std::string& text) {
    line_ += text;
    return *this;
}

TraceLine& TraceLine::Int(int64_t value) {
    return Raw(std::to_string(value));
}
TraceLine& TraceLine::Uint(uint64_t value) {
    return Raw(std::to_string(value));
}
TraceLine& TraceLine::Float(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return Raw(text);
}
TraceLine& TraceLine::Ptr(const void* object) {
    return Raw(Name(object));
}
TraceLine& TraceLine::Data(const void* pointer) {
    return Raw(pointer ? "data" : "null");
}
TraceLine& TraceLine::Floats(const float* items, uint32_t count) {
    if (!items) return Raw("null");
    Open();
    for (uint32_t i = 0; i < count; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", items[i]);
        Item(i).Piece(text);
    }
    return Close();
}

} // namespace d3d11impl

namespace d3d11host {
void SetTraceEnabled(bool on) {
    d3d11impl::traceOn = on;
}
const std::vector<std::string>& Trace() {
    return d3d11impl::Lines();
}
void ClearTrace() {
    d3d11impl::Lines().clear();
}
} // namespace d3d11host
