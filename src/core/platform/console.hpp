#pragma once
// What a console program needs from the OS for its standard streams.

namespace rillo::platform {

// A write to a closed pipe fails with an error instead of ending the process,
// so a program can report the broken connection itself.
void IgnoreBrokenPipe();

// Standard input, output and error pass bytes unchanged (Windows would
// otherwise turn "\n" into "\r\n" and stop reading at Ctrl+Z), for protocols
// over them and for diagnostics that read alike on every system.
void UseBinaryStandardStreams();

} // namespace rillo::platform
