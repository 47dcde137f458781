// The file and process layer's primitives on Windows.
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
#include <new>

#include "driver/file_layer.hpp"
#include "driver/temporary_files.hpp"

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

// A name in the pictures' folder, as Windows takes it.
std::wstring in_folder(const PictureFolder& folder, std::string_view name) {
  std::string whole = folder.prefix;
  whole += name;
  return wide(whole);
}

}  // namespace

namespace native {

NativeFile open_input(const std::string& name) {
  return file_of(CreateFileW(wide(name).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::int64_t size_of(NativeFile input) {
  if (GetFileType(handle_of(input)) != FILE_TYPE_DISK) return kUnknownLength;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_of(input), &size)) return kFailed;
  return size.QuadPart;
}

std::ptrdiff_t read(NativeFile input, std::uint8_t* into, std::size_t most) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(most, kChunk));
  if (ReadFile(handle_of(input), into, want, &got, nullptr)) return got;
  return GetLastError() == ERROR_BROKEN_PIPE ? 0 : kFailed;  // a pipe's writer is done
}

// Held open without delete sharing: the folder cannot be renamed or removed
// while the run writes into it.
NativeFile open_folder(const std::string& prefix) {
  return file_of(CreateFileW(wide(prefix + ".").c_str(), FILE_LIST_DIRECTORY,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

void close_folder(NativeFile folder) {
  CloseHandle(handle_of(folder));
}

// CREATE_NEW takes no name where anything stands, a link included.
// FILE_SHARE_DELETE lets the console handler remove it while it is open.
Created create_new(const PictureFolder& folder, const char* name, NativeFile& file) {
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
}

std::ptrdiff_t write(NativeFile file, const std::uint8_t* bytes, std::size_t size) {
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, kChunk));
  DWORD put = 0;
  if (!WriteFile(handle_of(file), bytes, want, &put, nullptr)) return kFailed;
  return put;
}

void wait_writable(NativeFile) {
  Sleep(1);
}

bool close(NativeFile file) {
  return CloseHandle(handle_of(file)) != 0;
}

// A picture marked read-only is kept, as Windows keeps such files from being
// deleted or replaced; so is one another program holds open without delete
// sharing (the move fails on it).
bool rename(const PictureFolder& folder, const char* from, const std::string& to) {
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
}

void remove(const PictureFolder& folder, const char* name) {
  try {
    DeleteFileW(in_folder(folder, name).c_str());
  } catch (const std::bad_alloc&) {
    // The name cannot even be made: the file stays.
  }
}

std::uint64_t process_id() {
  return GetCurrentProcessId();
}

}  // namespace native

void with_ending_signals_blocked(void (*step)(void*), void* context) {
  step(context);  // the console handler waits for the step instead
}

void wait_for_the_end() {
  for (;;) Sleep(INFINITE);
}

void pause_briefly() {
  Sleep(1);
}

void remove_at_the_end(const PictureFolder& folder, const char* name) {
  native::remove(folder, name);
}

void with_all_signals_blocked(void (*step)(void*), void* context) {
  step(context);  // no signals: the console handler has a thread of its own
}

}  // namespace brelk
