// A flat grid facing the start-up camera in two subsets, left and right
// half, each over its own vertices reached through a base vertex, with 16-bit
// indices. Simplified with its borders kept, it still covers exactly the same
// pixels.
#pragma once

#include "tests/support/sdkmesh_writer.h"

sdkmeshtest::Model TwoSubsetGrid();
