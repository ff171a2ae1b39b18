// The frame broken down by subset, for the headless tools: the depth
// pre-pass draws the whole model, then the statistics pass draws the
// subsets one by one and the counters are copied out after each draw. They
// are never cleared in between, so each draw's own counts are the
// difference of two copies and the frame's counters (and its picture) are
// those of the program's frame.
#pragma once

#include "platform/d3d11.h"
#include "render/renderer.h"
#include "tools/headless-frame/headless_frame.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zvheadless {

struct SubsetEntry {
    uint32_t Index = 0;                 // the subset record
    std::string Name;                   // its name field, as printable UTF-8
    std::array<uint32_t, StatisticsCounterCount> Counters{}; // of the last frame
    SampleCounts Samples;                                    // of the last frame
};

class SubsetCounters final : public SubsetDrawHook {
  public:
    SubsetCounters() = default;
    SubsetCounters(const SubsetCounters&) = delete;
    SubsetCounters& operator=(const SubsetCounters&) = delete;
    ~SubsetCounters();

    // After the start-up has loaded the model: its draws, its subsets (each
    // subset record that a draw names, by index) and the read-backs.
    HRESULT Prepare(std::string& error);

    // One frame, RenderFrame's, with the statistics pass drawn subset by
    // subset; with only (a subset record) just that one's draws count, the
    // rest still in the depth pre-pass. Fills each subset's counters and
    // frame (the four counters the picture shows). Allocates nothing. A
    // model of more draws than the read-backs taken at once gets a plain
    // frame before its first one (see the .cpp).
    HRESULT Render(uint32_t only, uint32_t frame[StatisticsCounterCount],
                   SampleCounts* frameSamples = nullptr);
    static constexpr uint32_t AllSubsets = 0xFFFFFFFFu;

    const std::vector<SubsetEntry>& Subsets() const { return Entries; }
    // The entry of a subset record, -1 when no draw names it.
    int EntryOf(uint32_t subset) const {
        return subset < EntryOfSubset.size() ? EntryOfSubset[subset] : -1;
    }
    // The subset a user named by NAME or INDEX: the one named so, else the
    // one of that record index. -1 with a one-line reason when none is, or
    // when several share the name.
    int Find(const std::string& nameOrIndex, std::string& error) const;

    bool ShouldDraw(UINT drawNumber, UINT subset) override;
    void Drawn(UINT drawNumber, UINT subset, ID3D11DeviceContext* context) override;

  private:
    void Release();
    HRESULT TakeCopies(); // maps the copies taken so far, in draw order

    std::vector<SubsetEntry> Entries;
    std::vector<int> EntryOfSubset; // subset record -> entry, -1: never drawn
    // Copies of the counters after a draw; mapped when all are taken.
    std::vector<ID3D11Texture1D*> Copies;
    std::vector<int> CopyEntry; // the entry whose draw each copy follows
    size_t CopiesTaken = 0;
    size_t Draws = 0;
    std::array<uint32_t, StatisticsCounterCount> Previous{};
    SampleCounts PreviousSamples;
    UINT CounterTexels = StatisticsCounterCount; // of the copies
    uint32_t Only = AllSubsets;
    HRESULT Failure = S_OK;
};

// Subset names are text from the model file: made valid UTF-8 with no
// control characters (each offending byte a '?'), cut at the field's end.
std::string PrintableName(const uint8_t* field, size_t fieldBytes);

} // namespace zvheadless
