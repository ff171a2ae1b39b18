/*
 * Splits a frame's counters among the model's subsets. The counters run on from draw to draw, so
 * Drawn copies the counter texture and TakeCopies credits each copy's growth over the one before
 * to the subset drawn. Prepare must succeed before Render: it builds the entries, the table from
 * record number to entry, and the pool of staging textures that are filled and mapped in batches.
 * Find turns a name or number into a position in the entries.
 */
#include "tools/headless-frame/subset_counters.h"

#include "mesh/sdk_mesh.h"
#include "tools/headless-frame/headless_frame.h"
#include "tools/json/utf8.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>

namespace zvheadless {

namespace {

// Copies taken before they are mapped: a map waits for the GPU, so fewer
// maps is faster, while each copy is one small texture.
constexpr size_t MaxCopies = 64;

} // namespace

// The field need not end in a zero: strnlen stops at its size. A control character becomes one '?'
// however many bytes it has, so C2 85 gives a single '?'.
std::string PrintableName(const uint8_t* field, size_t fieldBytes) {
    const std::string text(reinterpret_cast<const char*>(field),
                           strnlen(reinterpret_cast<const char*>(field), fieldBytes));
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const size_t length = zvjson::Utf8Length(text, at);
        const auto lead = static_cast<unsigned char>(text[at]);
        // C0 controls and DEL, and the C1 controls U+0080..U+009F (C2 80..C2 9F).
        const bool control = length == 1 ? lead < 0x20 || lead == 0x7F
                                         : length == 2 && lead == 0xC2 &&
                                               static_cast<unsigned char>(text[at + 1]) < 0xA0;
        if (length == 0 || control) {
            out += '?';
            // A length of 0 still moves on by one byte, or the loop would never end.
            at += length ? length : 1;
            continue;
        }
        out.append(text, at, length);
        at += length;
    }
    return out;
}

SubsetCounters::~SubsetCounters() {
    Release();
}

// Also serves a pool that was only partly created, hence the null test. The empty list it leaves
// makes Drawn do nothing and Render fail until the next Prepare.
void SubsetCounters::Release() {
    for (ID3D11Texture1D* copy : Copies)
        if (copy) copy->Release();
    Copies.clear();
}

HRESULT SubsetCounters::Prepare(std::string& error) {
    Release();
    Entries.clear();
    EntryOfSubset.clear();
    if (!Model.Header || Model.PendingBufferCount() != 0) {
        error = "the model is not loaded";
        return E_FAIL;
    }
    // Keyed by record number: a record used by several meshes gets one entry that gathers all its
    // draws, while draws counts each use. The order of the keys becomes the order of the entries.
    std::map<uint32_t, std::string> names;
    size_t draws = 0;
    for (UINT m = 0; m < Model.Header->MeshCount; ++m) {
        const MeshRecord& mesh = Model.Meshes[m];
        for (UINT s = 0; s < mesh.SubsetCount; ++s) {
            const uint32_t record = mesh.SubsetIndices.Get()[s];
            names.try_emplace(record, PrintableName(Model.Subsets[record].Unread0,
                                                    sizeof Model.Subsets[record].Unread0));
            ++draws;
        }
    }
    // Sized by the highest record in use, with -1 for records no mesh uses: records 2 and 5 give
    // six slots, with slot 2 holding 0 and slot 5 holding 1.
    if (!names.empty()) EntryOfSubset.assign(names.rbegin()->first + size_t(1), -1);
    for (auto& [record, name] : names) {
        EntryOfSubset[record] = static_cast<int>(Entries.size());
        SubsetEntry entry;
        entry.Index = record;
        entry.Name = std::move(name);
        Entries.push_back(std::move(entry));
    }
    Draws = draws;
    // Never more copies than draws: 10 draws take 10, 200 take 64. The null pointers let Release
    // clean up if a creation fails midway.
    Copies.assign(std::min(draws, MaxCopies), nullptr);
    CopyEntry.assign(Copies.size(), -1);
    for (ID3D11Texture1D*& copy : Copies) {
        const HRESULT hr = CreateCounterStaging(&copy);
        if (FAILED(hr)) {
            error = "cannot create the counter read-backs";
            Release();
            return hr;
        }
    }
    return S_OK;
}

bool SubsetCounters::ShouldDraw(UINT, UINT subset) {
    return Only == AllSubsets || subset == Only;
}

void SubsetCounters::Drawn(UINT drawNumber, UINT subset, ID3D11DeviceContext* context) {
    // After a failed map the rest of the frame takes no more copies, and Render returns the error.
    if (FAILED(Failure) || Copies.empty()) return;
    context->CopyResource(Copies[CopiesTaken], ActiveCounterTexture());
    // A draw without an entry is still copied, so that its counts can be kept out of the next
    // draw's share.
    CopyEntry[CopiesTaken] = subset < EntryOfSubset.size() ? EntryOfSubset[subset] : -1;
    // The last copies are taken after the frame.
    if (++CopiesTaken == Copies.size() && drawNumber + 1 < Draws) Failure = TakeCopies();
}

// Goes through the copies in the order they were taken, as each is measured against the one
// before. Previous outlives the call, so the first copy of a batch continues from the last of the
// batch before.
HRESULT SubsetCounters::TakeCopies() {
    ID3D11DeviceContext* context = RendererState.Context;
    for (size_t i = 0; i < CopiesTaken; ++i) {
        D3D11_MAPPED_SUBRESOURCE mapped{};
        const HRESULT hr = context->Map(Copies[i], 0, D3D11_MAP_READ, 0, &mapped);
        if (FAILED(hr)) return hr;
        const auto* texels = static_cast<const uint32_t*>(mapped.pData);
        uint32_t now[StatisticsCounterCount];
        std::memcpy(now, texels, sizeof now);
        const SampleCounts samples = SamplesOf(texels, CounterTexels);
        context->Unmap(Copies[i], 0);
        for (UINT k = 0; k < StatisticsCounterCount; ++k) {
            if (CopyEntry[i] >= 0) Entries[CopyEntry[i]].Counters[k] += now[k] - Previous[k];
            // Moves on even when the draw has no entry. If a counter reads 100 and then 130, the
            // second draw gets 30.
            Previous[k] = now[k];
        }
        if (CopyEntry[i] >= 0) {
            SampleCounts& entry = Entries[CopyEntry[i]].Samples;
            entry.Live += samples.Live - PreviousSamples.Live;
            entry.Discarded += samples.Discarded - PreviousSamples.Discarded;
        }
        PreviousSamples = samples;
    }
    // The textures are free again for the next batch.
    CopiesTaken = 0;
    return S_OK;
}

HRESULT SubsetCounters::Render(uint32_t only, uint32_t frame[StatisticsCounterCount],
                               SampleCounts* frameSamples) {
    // Without a counter texture or a prepared pool no frame is drawn, and the outputs stay
    // untouched.
    if (!RendererState.CounterTexture || Copies.empty()) return E_FAIL;
    for (SubsetEntry& entry : Entries) {
        entry.Counters = {};
        entry.Samples = {};
    }
    D3D11_TEXTURE1D_DESC desc;
    Copies[0]->GetDesc(&desc);
    CounterTexels = desc.Width;
    // Starting from zero credits the first copy in full to the first draw, which relies on the
    // counters being zero when the frame begins.
    Previous = {};
    PreviousSamples = {};
    CopiesTaken = 0;
    Only = only;
    Failure = S_OK;
    RenderFrameWithHook(this);
    // Maps what is left in the pool, including a full pool that the last draw completed.
    if (SUCCEEDED(Failure)) Failure = TakeCopies();
    // The counters are never cleared between draws: after the last one they
    // hold the frame's, which are what the picture shows.
    std::copy(Previous.begin(), Previous.end(), frame);
    if (frameSamples) *frameSamples = PreviousSamples;
    return Failure;
}

// Names go first: a subset named "7" is found before the one with index 7. The result is a
// position in Entries, not the record number, and -1 comes with a reason in error.
int SubsetCounters::Find(const std::string& nameOrIndex, std::string& error) const {
    int found = -1, named = 0;
    for (size_t i = 0; i < Entries.size(); ++i) {
        if (Entries[i].Name != nameOrIndex) continue;
        if (named++ == 0) found = static_cast<int>(i);
    }
    // Names may repeat, and a shared one is refused rather than resolved to the first match.
    if (named > 1) {
        error = std::to_string(named) + " subsets are named '" + nameOrIndex +
                "': give the index of one";
        return -1;
    }
    if (found >= 0) return found;
    uint32_t index = 0;
    const char* end = nameOrIndex.data() + nameOrIndex.size();
    const auto [ptr, ec] = std::from_chars(nameOrIndex.data(), end, index);
    // The whole text must be an unsigned number, so "-1" and "7a" match no index.
    if (ec == std::errc() && ptr == end && !nameOrIndex.empty()) {
        for (size_t i = 0; i < Entries.size(); ++i)
            if (Entries[i].Index == index) return static_cast<int>(i);
    }
    error = "the model has no subset named or numbered '" + nameOrIndex + "' (" +
            std::to_string(Entries.size()) + " subsets drawn)";
    return -1;
}

} // namespace zvheadless
