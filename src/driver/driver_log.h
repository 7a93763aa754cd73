#pragma once

#include <string>
#include <vector>

/// Keeps the driver's own log output off the console: its default handler
/// would write warnings to standard error and debug lines to standard output,
/// unmasked and in a form of its own. Warnings and errors are kept instead,
/// so that one that explains a failure can join that failure's message. The
/// driver logs from its monitoring threads too, so what is kept is guarded.
class DriverLog {
 public:
  /// Takes over the driver's log handler for the life of this object.
  DriverLog();
  ~DriverLog();
  DriverLog(const DriverLog&) = delete;
  DriverLog& operator=(const DriverLog&) = delete;

  /// Forgets what was kept so far; call before an operation.
  static void clear();

  /// The lines kept since the last clear(), oldest first, each once.
  static std::vector<std::string> take();
};
