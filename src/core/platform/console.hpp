#pragma once
// What a console program needs from the OS for its standard streams.

namespace rillo::platform {

// A write to a closed pipe fails with an error instead of ending the process,
// so a program can report the broken connection itself.
void IgnoreBrokenPipe();

} // namespace rillo::platform
