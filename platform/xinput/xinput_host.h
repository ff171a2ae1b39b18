// The built-in "xinput1_3.dll": XInput over SDL2 game controllers, offered
// to LoadLibraryW / GetProcAddress through win32host::RegisterModule.
#pragma once

namespace xinputhost {

// Registers the built-in module, replacing whatever was registered under its
// name (a test module, for instance).
void RegisterBuiltinModule();

// Registers the built-in module the first time it is called in the process
// and does nothing afterwards, so a module a test registered later stays.
// The gamepad poll calls it before its first load: a static registrar in a
// static library would be dropped by the linker when nothing references it.
void EnsureBuiltinModule();

// Tests: while on, loading the module fails as it does when SDL's
// game-controller subsystem cannot start.
void SimulateStartFailure(bool on);

} // namespace xinputhost
