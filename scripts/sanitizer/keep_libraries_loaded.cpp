// Sanitizer builds only: keeps every shared library loaded until the process
// ends. The Vulkan loader unloads the driver when the last instance goes, and
// LeakSanitizer's report at exit can then neither name the driver's own
// process-lifetime allocations nor match them against the suppressions;
// with the driver still mapped it can do both.
extern "C" int dlclose(void*) { return 0; }
