// The record of system primitives (system.hpp) on Windows.
//
// Names travel through brelk as UTF-8 and are turned into UTF-16 here, so
// every name Windows can store in a folder works. Every file is binary: no
// byte is translated and a 0x1A byte ends nothing.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <initializer_list>
#include <new>
#include <string_view>

#include "files/picture_file.hpp"
#include "files/system.hpp"

namespace brelk {

namespace {

// The most one ReadFile or WriteFile call is asked to move.
constexpr DWORD kChunk = DWORD{1} << 30;

std::wstring wide(const std::string& name) {
  if (name.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), result.data(),
                      length);
  return result;
}

HANDLE handle_of(NativeFile file) {
  return reinterpret_cast<HANDLE>(file);
}

NativeFile file_of(HANDLE handle) {
  return reinterpret_cast<NativeFile>(handle);
}

// The longest name Windows takes, in UTF-16 code units.
constexpr int kLongestName = 32767;

// The folder's prefix and `name` as one UTF-16 name, zero-ended, made in
// `into` without allocating: temporary files are removed when memory has
// run out, and from the console handler. False when it does not fit (no
// file of that name can have been made).
bool wide_in_folder(const PictureFolder& folder, std::string_view name,
                    wchar_t (&into)[kLongestName + 1]) {
  int at = 0;
  for (const std::string_view part : {std::string_view(folder.prefix), name}) {
    if (part.empty()) continue;
    const int length = MultiByteToWideChar(CP_UTF8, 0, part.data(), static_cast<int>(part.size()),
                                           into + at, kLongestName - at);
    if (length == 0) return false;
    at += length;
  }
  into[at] = L'\0';
  return true;
}

// A name in the pictures' folder, as Windows takes it; empty (a name no
// file has) when it is longer than Windows takes.
std::wstring in_folder(const PictureFolder& folder, std::string_view name) {
  wchar_t path[kLongestName + 1];
  return wide_in_folder(folder, name, path) ? std::wstring(path) : std::wstring();
}

// The name that opens the folder that `prefix` (the container's name up to
// its last separator, or nothing) names. A "." after the prefix names the
// folder itself: "" gives ".", "C:" gives "C:.", `art\` gives `art\.`. But a
// name beginning `\\?\` is taken as it is, with no "." or ".." read in it:
// there the prefix itself, ending in its separator, names the folder.
std::wstring folder_name(const std::string& prefix) {
  if (prefix.rfind("\\\\?\\", 0) == 0) return wide(prefix);
  return wide(prefix + ".");
}

// The primitives, each written where the record names it.
constexpr System kWindows{
    .open_input = [](const PictureFolder&, const std::string& name) -> NativeFile {
      return file_of(CreateFileW(wide(name).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    },
    .size_of = [](NativeFile input) -> std::int64_t {
      if (GetFileType(handle_of(input)) != FILE_TYPE_DISK) return kUnknownLength;
      LARGE_INTEGER size{};
      if (!GetFileSizeEx(handle_of(input), &size)) return kFailed;
      return size.QuadPart;
    },
    .read = [](NativeFile input, std::uint8_t* into, std::size_t most) -> std::ptrdiff_t {
      DWORD got = 0;
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(most, kChunk));
      if (ReadFile(handle_of(input), into, want, &got, nullptr)) return got;
      return GetLastError() == ERROR_BROKEN_PIPE ? 0 : kFailed;  // a pipe's writer is done
    },
    // Held open without delete sharing: the folder cannot be renamed or removed
    // while the run writes into it.
    .open_folder = [](const std::string& prefix) -> NativeFile {
      return file_of(CreateFileW(folder_name(prefix).c_str(), FILE_LIST_DIRECTORY,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    },
    .close_folder = [](NativeFile folder) { CloseHandle(handle_of(folder)); },
    // CREATE_NEW takes no name where anything stands, a link included.
    // FILE_SHARE_DELETE lets the console handler remove it while it is open.
    .create_new = [](const PictureFolder& folder, const char* name, NativeFile& file) -> Created {
      std::wstring path;
      try {
        path = in_folder(folder, name);
      } catch (const std::bad_alloc&) {
        return Created::failed;
      }
      const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      file = file_of(handle);
      if (handle != INVALID_HANDLE_VALUE) return Created::file;
      const DWORD error = GetLastError();
      return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? Created::name_taken
                                                                         : Created::failed;
    },
    .write = [](NativeFile file, const std::uint8_t* bytes, std::size_t size) -> std::ptrdiff_t {
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, kChunk));
      DWORD put = 0;
      if (!WriteFile(handle_of(file), bytes, want, &put, nullptr)) return kFailed;
      return put;
    },
    .wait_writable = [](NativeFile) { Sleep(1); },
    .close = [](NativeFile file) -> bool { return CloseHandle(handle_of(file)) != 0; },
    .sync_file = [](NativeFile file) -> bool { return FlushFileBuffers(handle_of(file)) != 0; },
    .sync_folder = [](const PictureFolder&) -> bool { return true; },
    // A picture marked read-only is kept, as Windows keeps such files from being
    // deleted or replaced; so is one another program holds open without delete
    // sharing (the move fails on it).
    .rename = [](const PictureFolder& folder, const char* from, const std::string& to) -> bool {
      std::wstring final_name;
      std::wstring temporary;
      try {
        final_name = in_folder(folder, to);
        temporary = in_folder(folder, from);
      } catch (const std::bad_alloc&) {
        return false;
      }
      const DWORD attributes = GetFileAttributesW(final_name.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return false;
      }
      return MoveFileExW(temporary.c_str(), final_name.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    },
    .remove =
        [](const PictureFolder& folder, const char* name) {
          wchar_t path[kLongestName + 1];
          if (wide_in_folder(folder, name, path)) DeleteFileW(path);
        },
    .process_id = []() -> std::uint64_t { return GetCurrentProcessId(); },
    .with_ending_signals_blocked =
        [](void (*step)(void*), void* context) {
          step(context);  // the console handler waits for the step instead
        },
    .with_all_signals_blocked =
        [](void (*step)(void*), void* context) {
          step(context);  // no signals: the console handler has a thread of its own
        },
    .with_signal_stack =
        [](void (*step)(void*), void* context) {
          step(context);  // no signals: the console handler has a thread of its own
        },
    .wait_for_the_end =
        []() {
          for (;;) Sleep(INFINITE);
        },
    .pause_briefly = []() { Sleep(1); },
};

}  // namespace

const System& this_system() {
  return kWindows;
}

}  // namespace brelk
