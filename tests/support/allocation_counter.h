// Counts every operator new of the test program between Start and Stop, so a
// test can show that a path allocates nothing on the heap. The program that
// links allocation_counter.cpp has its operator new and delete replaced.
#pragma once

namespace alloccount {

void Start();
// Stops counting and returns the allocations made since Start.
unsigned long Stop();

} // namespace alloccount
