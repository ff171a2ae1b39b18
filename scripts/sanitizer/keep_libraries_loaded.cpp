// Sanitizer builds only: keeps every shared library loaded until the process
// ends. Libraries unloaded before exit (the Vulkan loader SDL opens for a
// window, the drivers it pulls in) leave their process-lifetime allocations
// in "unknown module" code, which LeakSanitizer can neither name nor match
// against the suppressions; with the libraries still mapped it can do both.
extern "C" int dlclose(void*) { return 0; }
