// What the Direct3D 11 layer offers beyond Direct3D itself: the report of
// live objects, the call trace of immediate contexts, validation-message
// counting, and the switches tests use to provoke device-creation failures.
#pragma once

#include "platform/d3d11/d3d11.h"

#include <cstdint>
#include <string>
#include <vector>

namespace d3d11host {

// Objects of this layer (devices, contexts, swap chains, resources, views,
// states, shaders, layouts) that are alive now, and one line per object
// ("Texture2D 512x512 R32_UINT refs=1", ...) for failure messages.
unsigned LiveObjectCount();
std::string LiveObjectReport();

// Call trace: while on, every call an immediate context receives is appended
// as one line "Method(arg, arg, ...)": integers in decimal, floats with %g,
// enumerations as their numbers, interface pointers through TracePointer, and
// arrays in brackets, e.g. "IASetVertexBuffers(0, 1, [#12], [20], [0])".
void SetTraceEnabled(bool on);
const std::vector<std::string>& Trace();
void ClearTrace();
// The trace's name of an object: "#<id>" with the object's creation number,
// "null" for a null pointer.
std::string TracePointer(const void* object);

// Validation: the Khronos validation layer is enabled for devices created
// while the environment variable ZIVIVEV_VALIDATION is 1 (every test sets
// it). Each message it reports is printed to standard error and counted.
unsigned ValidationMessageCount();

// Tests: make device creation for a driver type fail with the given result
// (S_OK clears the switch).
void SetDriverTypeFailure(D3D_DRIVER_TYPE type, HRESULT failure);

// The Vulkan device name behind a device, for reports ("llvmpipe ...").
std::string DeviceName(ID3D11Device* device);

// What the device lacks for samples (1 or 4) at Direct3D's standard
// positions, shaded per pixel or per sample, as a list for one line
// ("sample-rate shading"); "" when nothing is missing.
std::string MultisampleGap(ID3D11Device* device, UINT samples, bool perSample);
// Tests: the device reports these features missing for four samples
// ("sample-rate shading"), besides what it lacks itself; "" clears it.
void SetMissingMultisampleFeature(const std::string& feature);

// Benchmarks: keep the command buffer of the next presented frame, then
// submit it again unchanged (and wait) to measure the driver alone.
// ResubmitCapturedFrame fails with E_FAIL when no frame was captured.
void CaptureNextFrame(ID3D11Device* device);
HRESULT ResubmitCapturedFrame(ID3D11Device* device, unsigned times);

// Vulkan objects the device has created so far (images, buffers, views,
// pipelines, memory...): a steady frame adds none.
unsigned VulkanObjectsCreated(ID3D11Device* device);

// Device memory allocated now (the upload arena included), once the device
// has finished the work given to it so far: released resources are given
// back by then. PeakBytes: the most allocated at once since the device was
// made or ResetDeviceMemoryPeak.
struct DeviceMemory {
    uint64_t Allocations = 0;
    uint64_t Bytes = 0;
    uint64_t PeakBytes = 0;
};
DeviceMemory LiveDeviceMemory(ID3D11Device* device);
void ResetDeviceMemoryPeak(ID3D11Device* device);

// Memory released during a load but not yet given back (the GPU still
// using it), with the large uploads, is kept under a budget (128 MiB); tests
// set a smaller one.
void SetStagingBudget(ID3D11Device* device, uint64_t bytes);

} // namespace d3d11host
