// SPDX-License-Identifier: MIT
// Text conversions between the platform's encodings and UTF-8, which the
// host prints.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace host {

inline std::string toUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

// Text in the system's ANSI code page, as plug-ins fill their records.
inline std::string ansiToUtf8(const char* text, size_t bytes) {
  if (bytes == 0) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, text, int(bytes), nullptr, 0);
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, int(bytes), &wide[0], n);
  return toUtf8(wide);
}

// The platform's message for an error code, in English where the system has
// it (the host's own words are English), with `%1` and the like filled in by
// `subject`.
inline std::string systemMessage(DWORD code, const std::wstring& subject = L"") {
  const DWORD_PTR inserts[4] = {DWORD_PTR(subject.c_str()), DWORD_PTR(subject.c_str()),
                                DWORD_PTR(subject.c_str()), DWORD_PTR(subject.c_str())};
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY;
  wchar_t* buffer = nullptr;
  DWORD n = 0;
  for (DWORD language : {DWORD(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), DWORD(0)}) {
    n = FormatMessageW(flags, nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0,
                       reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(inserts)));
    if (n) break;
  }
  std::wstring text = n ? std::wstring(buffer, n) : L"error " + std::to_wstring(code);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return toUtf8(text) + " (error " + std::to_string(code) + ")";
}

inline std::wstring toWide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring out(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &out[0], n);
  return out;
}

// Prints UTF-8 text. A console gets it as UTF-16 in one piece, since a
// console fed bytes may split a character; a file or a pipe gets the bytes.
inline void printUtf8(std::FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) std::vsnprintf(&text[0], size_t(n) + 1, format, again);
  va_end(again);

  HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    std::fflush(stream);
    const std::wstring wide = toWide(text);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), DWORD(wide.size()), &written, nullptr);
  } else {
    std::fwrite(text.data(), 1, text.size(), stream);
  }
}

}  // namespace host
