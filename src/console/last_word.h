#pragma once
// The console process's last word: what it writes when it crashes itself
// (platform::onCrash), so that the operator still reads a ❌ line, the
// failure summary and the prompt. Every byte is made ready here, as the run
// goes; the crash only picks and writes.

#include <cstddef>
#include <string_view>

#include "console/run_end.h"

namespace last_word {

/// What the console writes once the run has ended, and its wait for Enter.
inline constexpr std::string_view kSuccessSummary = "\n程式執行完成。\n";
inline constexpr std::string_view kFailureSummary = "\n程式執行發生錯誤，請查看上方錯誤訊息。\n";
inline constexpr std::string_view kPrompt = "按 Enter 鍵結束程式...\n";
/// The wait for Enter gives up on a line longer than this.
inline constexpr std::size_t kMaxLineBytes = std::size_t{64} * 1024;

/// Where the console side stands, for what a crash still has to write.
enum class Stage {
  kRunning,         // A ❌ line of the step in progress, the failure summary, the prompt.
  kSucceeded,       // ✅ written: a ❌ line after every step, the failure summary, the prompt.
  kFailed,          // ❌ written: the failure summary and the prompt; no second ❌ line.
  kSummaryWritten,  // The prompt.
  kPromptWritten,   // Nothing more.
};

/// Makes the last words ready and gives them to platform::onCrash: from
/// here on, a crash of this process writes them and waits for Enter.
void begin();

/// Where the run stands now.
void track(Stage stage, const Progress& progress = {});

/// Test builds only (a fault planted in the console side): called after
/// each track().
using Watcher = void (*)(Stage stage, const Progress& progress);
void watch(Watcher watcher);

}  // namespace last_word
