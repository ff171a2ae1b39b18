// The call trace of immediate contexts: one line per call,
// "Method(arg, arg, ...)".
#pragma once

#include <cstdint>
#include <string>

namespace d3d11impl {

extern bool traceOn;

// Arguments must be chained in the order they should appear, since each is written at once. Raw()
// starts a new argument and Open() goes through it, so a whole bracketed list counts as one
// argument of the outer line.
class TraceLine {
  public:
    explicit TraceLine(const char* method);
    ~TraceLine(); // appends the line
    TraceLine& Int(int64_t value);
    TraceLine& Uint(uint64_t value);
    TraceLine& Float(double value);
    TraceLine& Ptr(const void* object);   // interface pointer
    TraceLine& Data(const void* pointer); // other pointers: "data" or "null"
    // A null array prints as null, while a count of zero with a non-null pointer prints as [].
    template <class T> TraceLine& Ptrs(T* const* items, uint32_t count) {
        if (!items) return Raw("null");
        Open();
        for (uint32_t i = 0; i < count; ++i)
            Item(i).Piece(Name(items[i]));
        return Close();
    }
    template <class T> TraceLine& Uints(const T* items, uint32_t count) {
        if (!items) return Raw("null");
        Open();
        for (uint32_t i = 0; i < count; ++i)
            Item(i).Piece(std::to_string(items[i]));
        return Close();
    }
    TraceLine& Floats(const float* items, uint32_t count);

  private:
    static std::string Name(const void* object);
    TraceLine& Raw(const std::string& text);
    TraceLine& Open();
    TraceLine& Close();
    TraceLine& Item(uint32_t index);
    TraceLine& Piece(const std::string& text);
    std::string line_;
    // Cleared by the first Raw() and not set again for this line.
    bool first_ = true;
};

} // namespace d3d11impl
