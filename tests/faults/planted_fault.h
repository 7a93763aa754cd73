#pragma once
// Test builds only (ensure-indexes-faults): a crash planted in the console
// side, where ENSURE_INDEXES_FAULT says: "PLACE KIND", PLACE one of start,
// client, step N (once N steps are done), succeeded, failed, summary, prompt;
// KIND one of access (a write through a null pointer), abort, throw (an
// exception nothing catches), thread (access, on a thread of its own), and
// on POSIX a signal raised (SIGBUS, SIGFPE, SIGILL), on Windows exception
// (RaiseException 0xE0000023).

/// Call once last_word::begin() has run.
void plantFaults();
