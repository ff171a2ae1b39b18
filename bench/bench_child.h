// The measuring side of zivivev-bench: each mode runs in a process of its
// own, in the current directory the driver prepared, and prints its figures
// on standard output as "name value" lines.
#pragma once

namespace zvbench {

// Headless start-up at N x N, warm-up, then F frames (RenderFrame plus the
// wait for the GPU) interleaved with F resubmissions of one captured frame's
// command buffers: frame_ms, limit_ms, counter0..3.
int FrameChild(int argc, char** argv);

// Headless start-up at N x N, warm-up, then F program frames (RenderFrame
// plus the wait for the GPU) interleaved with F sweep steps at the start
// view (the camera placed, the frame, the read-back and the triangle
// measure): frame_ms, sweep_step_ms, sweep_frame_ms (the frame_ms the
// sweep's rows report).
int SweepChild(int argc, char** argv);

// The start-up stages one by one, the first frame, then each of the five
// compilations on its own (not with --no-compiles).
int StartupChild(int argc, char** argv);

// CSdkMesh::LoadFromFile against reading the file and creating its two
// buffers, alternating, on one device.
int LoadChild(int argc, char** argv);

// The image file's decode alone (stb_image to RGBA, as the loader decodes
// it), repeated: decode_ms.
int DecodeChild(int argc, char** argv);

} // namespace zvbench
