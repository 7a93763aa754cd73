/* Test builds only: runs the command line that follows its own name and
 * ends with its exit code; a nonzero one it also tells, whole, on stderr,
 * and it writes the code in decimal to the Linux path that
 * WINE_RUN_EXIT_CODE_FILE names, if set. Under Wine a Linux exit status is
 * the low byte of a Windows exit code (0xC0000005 reads as 5, and any code
 * whose low byte is 0 as 1): cmake/wine-run runs programs through this to
 * tell the real code. */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

static const wchar_t* afterFirstArgument(const wchar_t* line) {
  if (*line == L'"') {
    ++line;
    while (*line != L'\0' && *line != L'"') ++line;
    if (*line == L'"') ++line;
  } else {
    while (*line != L'\0' && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

int main(void) {
  /* A Linux path, which Wine's drive Z: holds. */
  wchar_t codeFile[MAX_PATH] = L"Z:";
  const DWORD named =
      GetEnvironmentVariableW(L"WINE_RUN_EXIT_CODE_FILE", codeFile + 2, MAX_PATH - 2);
  SetEnvironmentVariableW(L"WINE_RUN_EXIT_CODE_FILE", NULL); /* not the program's business */

  const wchar_t* rest = afterFirstArgument(GetCommandLineW());
  wchar_t* line = _wcsdup(rest);
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  BOOL started = FALSE;
  DWORD error = 0;
  /* Once more if the system refused: under Wine a process start can fail now
   * and then (Windows error 1359) and work at once after, as
   * platform::Worker::start meets it too. */
  for (int attempt = 0; attempt < 2 && !started; ++attempt) {
    started = CreateProcessW(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &info);
    if (!started) error = GetLastError();
  }
  if (!started) {
    fprintf(stderr, "wine-exit-code: the program could not be started: Windows error %lu\n",
            error);
    return 126;
  }
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(info.hProcess, &code)) {
    fprintf(stderr, "wine-exit-code: no exit code: Windows error %lu\n", GetLastError());
    return 126;
  }
  if (code != 0) fprintf(stderr, "wine-exit-code: Windows exit code 0x%08lX\n", code);
  if (named > 0 && named < MAX_PATH - 2) {
    FILE* out = _wfopen(codeFile, L"wb");
    if (out != NULL) {
      fprintf(out, "%lu\n", code);
      fclose(out);
    }
  }
  return (int)code;
}
