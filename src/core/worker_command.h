#pragma once
// The worker's command line, for a worker that is this executable started
// again, as on Windows: what the console side passes, and how main() knows
// it. main() looks for it on every platform; on Linux, whose worker is a
// fork, nothing passes it.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

/// The arguments that start this executable as the driver side of a run
/// that must end by `deadline` (a point of the system-wide steady clock).
std::vector<std::string> workerArguments(std::chrono::steady_clock::time_point deadline);

/// The deadline given to a driver side, when these are a driver side's
/// arguments. The console side reads no arguments: any others are ignored.
std::optional<std::chrono::steady_clock::time_point> workerDeadline(int argc, char* argv[]);
