/* SPDX-License-Identifier: MIT */
/* dlfcn and iconv for the test build of MLT for Windows, over the Windows
   calls that do the same (see dlfcn.h and iconv.h). */
#include <windows.h>

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dlfcn.h"
#include "iconv.h"

/* dlerror's text: the last failure's, once. */
static char last_error[512];

static void *failed(const char *what, const char *name) {
  const DWORD code = GetLastError();
  char text[256] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, 0, text, sizeof text, NULL);
  snprintf(last_error, sizeof last_error, "%s %s: error %lu %s", what, name ? name : "", (unsigned long) code, text);
  return NULL;
}

void *dlopen(const char *file, int flags) {
  (void) flags;
  if (!file) return GetModuleHandleA(NULL);
  /* A module's own folder is searched for the DLLs it needs, as a shared
     object's run path would be. */
  HMODULE module = LoadLibraryExA(file, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
  return module ? (void *) module : failed("LoadLibrary", file);
}

void *dlsym(void *handle, const char *name) {
  FARPROC symbol = GetProcAddress((HMODULE) handle, name);
  return symbol ? (void *) symbol : failed("GetProcAddress", name);
}

int dlclose(void *handle) {
  if (handle == (void *) GetModuleHandleA(NULL)) return 0;
  if (FreeLibrary((HMODULE) handle)) return 0;
  failed("FreeLibrary", NULL);
  return -1;
}

char *dlerror(void) {
  static char shown[sizeof last_error];
  if (!last_error[0]) return NULL;
  memcpy(shown, last_error, sizeof shown);
  last_error[0] = '\0';
  return shown;
}

/* A conversion between two code pages, through UTF-16. */
struct dapple_iconv {
  UINT from, to;
};

static int code_page_of(const char *name, UINT *page) {
  if (!_stricmp(name, "UTF-8") || !_stricmp(name, "UTF8")) {
    *page = CP_UTF8;
    return 1;
  }
  if ((name[0] == 'C' || name[0] == 'c') && (name[1] == 'P' || name[1] == 'p')) {
    char *end;
    const unsigned long n = strtoul(name + 2, &end, 10);
    if (end != name + 2 && !*end && n > 0 && n < 65536) {
      *page = (UINT) n;
      return 1;
    }
  }
  return 0;
}

iconv_t iconv_open(const char *to, const char *from) {
  struct dapple_iconv cd;
  if (!code_page_of(to, &cd.to) || !code_page_of(from, &cd.from)) {
    errno = EINVAL;
    return (iconv_t) -1;
  }
  iconv_t made = malloc(sizeof *made);
  if (!made) {
    errno = ENOMEM;
    return (iconv_t) -1;
  }
  *made = cd;
  return made;
}

/* Converts the whole input at once (MLT passes whole strings): on success
   the input is used up and the output advanced past what was written. */
size_t iconv(iconv_t cd, char **in, size_t *in_left, char **out, size_t *out_left) {
  if (!in || !*in || !*in_left) return 0;
  if (*in_left > INT_MAX || *out_left > INT_MAX) {
    errno = E2BIG;
    return (size_t) -1;
  }
  const int wide = MultiByteToWideChar(cd->from, MB_ERR_INVALID_CHARS, *in, (int) *in_left, NULL, 0);
  if (wide <= 0) {
    errno = EILSEQ;
    return (size_t) -1;
  }
  WCHAR *text = malloc(sizeof(WCHAR) * (size_t) wide);
  if (!text) {
    errno = ENOMEM;
    return (size_t) -1;
  }
  MultiByteToWideChar(cd->from, 0, *in, (int) *in_left, text, wide);
  const int bytes = WideCharToMultiByte(cd->to, 0, text, wide, NULL, 0, NULL, NULL);
  if (bytes <= 0 || (size_t) bytes > *out_left) {
    free(text);
    errno = bytes <= 0 ? EILSEQ : E2BIG;
    return (size_t) -1;
  }
  WideCharToMultiByte(cd->to, 0, text, wide, *out, bytes, NULL, NULL);
  free(text);
  *in += *in_left;
  *in_left = 0;
  *out += bytes;
  *out_left -= (size_t) bytes;
  return 0;
}

int iconv_close(iconv_t cd) {
  free(cd);
  return 0;
}
