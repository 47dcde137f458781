// The file and process layer on Windows.
//
// Names travel through brelk as UTF-8 and are turned into UTF-16 here, so
// every name Windows can store in a folder works; the arguments come from
// the UTF-16 command line. Every file and standard output are binary: no
// byte is translated and a 0x1A byte ends nothing.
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
#include <atomic>
#include <cwchar>

#include "container/limits.hpp"
#include "driver/messages.hpp"
#include "driver/platform.hpp"

namespace brelk {

namespace {

// Closes the handle when the scope ends, unless it was closed already.
struct Handle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

// The most one ReadFile or WriteFile call is asked to move.
constexpr DWORD kChunk = DWORD{1} << 30;
constexpr std::size_t kReadChunk = std::size_t{1} << 20;

std::wstring wide(const std::string& name) {
  if (name.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), result.data(),
                      length);
  return result;
}

std::string utf8(const wchar_t* text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string result(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), length, nullptr, nullptr);
  result.pop_back();  // the terminating zero
  return result;
}

bool write_all(HANDLE handle, std::span<const std::uint8_t> bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, kChunk));
    DWORD put = 0;
    if (!WriteFile(handle, bytes.data() + written, want, &put, nullptr) || put == 0) return false;
    written += put;
  }
  return true;
}

// The temporary picture being written, for the Ctrl+C handler to remove. The
// handler runs on a thread of its own: the flag says when the name is whole.
wchar_t g_temporary_name[32768];
std::atomic<bool> g_temporary_exists{false};

BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    if (g_temporary_exists.exchange(false)) DeleteFileW(g_temporary_name);
  }
  return FALSE;  // then the default handler ends the process
}

// Creates a new temporary file ".brelk-PROCESS-COUNT.tmp" in the folder of
// `final_name`, never opening one that exists; its name goes into
// g_temporary_name.
HANDLE create_temporary(const std::wstring& final_name) {
  static unsigned counter = 0;
  const std::size_t slash = final_name.find_last_of(L"/\\");
  std::wstring folder = slash == std::wstring::npos ? L"" : final_name.substr(0, slash + 1);
  if (slash == std::wstring::npos && final_name.size() >= 2 && final_name[1] == L':') {
    folder = final_name.substr(0, 2);  // "C:name": the current folder of drive C
  }
  const unsigned long process = GetCurrentProcessId();
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t name[64];
    std::swprintf(name, 64, L".brelk-%lu-%u.tmp", process, counter++);
    const std::wstring path = folder + name;
    if (path.size() >= std::size(g_temporary_name)) return INVALID_HANDLE_VALUE;
    g_temporary_exists = false;
    std::wmemcpy(g_temporary_name, path.c_str(), path.size() + 1);
    // FILE_SHARE_DELETE lets the Ctrl+C handler remove it while it is open.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      g_temporary_exists = true;
      return handle;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

void remove_temporary() {
  if (g_temporary_exists.exchange(false)) DeleteFileW(g_temporary_name);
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

std::vector<std::uint8_t> read_container_file(const std::string& input_name) {
  const Failure cannot_open{FailureKind::file_open, input_name};
  const Failure too_large{FailureKind::file_too_large, input_name};
  Handle input{CreateFileW(wide(input_name).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (input.handle == INVALID_HANDLE_VALUE) throw cannot_open;
  // A disk file is read in one go (one byte more than its size shows that
  // it grew meanwhile); anything else in chunks up to the limit.
  std::size_t capacity = kReadChunk;
  if (GetFileType(input.handle) == FILE_TYPE_DISK) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(input.handle, &size)) throw cannot_open;
    if (size.QuadPart > kMaxContainerBytes) throw too_large;
    capacity = static_cast<std::size_t>(size.QuadPart) + 1;
  }
  const auto most = static_cast<std::size_t>(kMaxContainerBytes) + 1;
  std::vector<std::uint8_t> bytes(std::min(capacity, most));
  std::size_t length = 0;
  for (;;) {
    if (length == bytes.size()) {
      if (length >= most) throw too_large;
      bytes.resize(std::min(bytes.size() * 2, most));
    }
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - length, kChunk));
    DWORD got = 0;
    if (!ReadFile(input.handle, bytes.data() + length, want, &got, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) break;  // a pipe's writer is done
      throw cannot_open;
    }
    if (got == 0) break;
    length += got;
    if (length > static_cast<std::size_t>(kMaxContainerBytes)) throw too_large;
  }
  bytes.resize(length);
  return bytes;
}

void write_picture_file(const std::string& output_name, std::span<const std::uint8_t> bitmap) {
  const std::wstring final_name = wide(output_name);
  // A picture marked read-only is kept, as Windows keeps such files from
  // being deleted or replaced (the move below would fail on it).
  const DWORD attributes = GetFileAttributesW(final_name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    throw Failure{FailureKind::file_create, output_name};
  }
  Handle output{create_temporary(final_name)};
  if (output.handle == INVALID_HANDLE_VALUE) throw Failure{FailureKind::file_create, output_name};
  const bool written = write_all(output.handle, bitmap);
  const bool closed = CloseHandle(output.handle) != 0;
  output.handle = INVALID_HANDLE_VALUE;
  if (!written || !closed) {
    remove_temporary();
    throw Failure{FailureKind::file_write, output_name};
  }
  if (!MoveFileExW(g_temporary_name, final_name.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    remove_temporary();
    throw Failure{FailureKind::file_create, output_name};
  }
  g_temporary_exists = false;
}

bool write_standard_output(std::string_view text) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return text.empty();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return write_all(out, {bytes, text.size()});
}

}  // namespace brelk
