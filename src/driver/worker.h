#pragma once

#include "core/deadline.h"

/// The driver side of a run, in a worker process that the console side
/// (Supervisor) starts: the run sequence through the MongoDB driver, under
/// the console side's deadline. Each event goes to the console side as a
/// report; nothing is written here. Once the outcome is reported, waits for
/// the console side to close its standard input (the operator has pressed
/// Enter), then disconnects.
int runDriverSide(Deadline::Clock::time_point deadline);
