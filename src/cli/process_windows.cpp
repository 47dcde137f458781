// The command's process on Windows: the console events, the arguments from
// the UTF-16 command line, the line. Standard output is written as bytes
// (no byte is translated and a 0x1A byte ends nothing) unless it is a
// console, which is given UTF-16.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <algorithm>
#include <new>
#include <string>

#include "brelk.h"
#include "cli/process.hpp"

namespace brelk_cli {

namespace {

// The console handler runs on a thread of its own while the others go on:
// it stops every new temporary file and rename, removes the temporary files,
// and ends the process with the status Windows' own default handler gives an
// interrupted program, so that `if errorlevel 1` sees the interruption.
BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  brelk_remove_temporary_files();
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

std::string utf8(const wchar_t* text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string result(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), length, nullptr, nullptr);
  result.pop_back();  // the terminating zero
  return result;
}

// The line as UTF-16 characters into a console, in pieces small enough for
// any console to take at once. A byte that is not UTF-8 shows as U+FFFD.
bool write_to_console(HANDLE console, std::string_view text) {
  if (text.empty()) return true;
  std::wstring characters;
  try {
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return false;
    characters.resize(static_cast<std::size_t>(length));
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), characters.data(),
                        length);
  } catch (const std::bad_alloc&) {
    return false;
  }
  constexpr std::size_t kPiece = 8192;
  std::size_t written = 0;
  while (written < characters.size()) {
    const DWORD want = static_cast<DWORD>(std::min(characters.size() - written, kPiece));
    DWORD put = 0;
    if (!WriteConsoleW(console, characters.data() + written, want, &put, nullptr) || put == 0) {
      return false;
    }
    written += put;
  }
  return true;
}

}  // namespace

void prepare_process() {
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

std::vector<std::string> command_arguments(int, char**) {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (words == nullptr) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(utf8(words[i]));
  LocalFree(words);
  return arguments;
}

// A console shows what it is given in UTF-16 whatever its code page, so
// there the line is converted; a file or a pipe gets the UTF-8 bytes as they
// are, the same as on Linux.
bool write_line(std::string_view text) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return text.empty();
  DWORD mode = 0;
  if (GetConsoleMode(output, &mode)) return write_to_console(output, text);
  std::size_t written = 0;
  while (written < text.size()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size() - written, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(output, text.data() + written, want, &put, nullptr) || put == 0) return false;
    written += put;
  }
  return true;
}

}  // namespace brelk_cli
