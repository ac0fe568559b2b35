#pragma once
// The program's start-up sequence.

namespace tw::startup {

// Brings the service up from the executable's folder and serves until the process ends.
// Returns the exit status for the rare case that serving ends by itself.
int Run();

}  // namespace tw::startup
