/* SPDX-License-Identifier: MIT */
/* The iconv calls MLT's framework makes on Windows (between UTF-8 and the
   ANSI code page, named "CPnnn"), for its test build (Debian ships no iconv
   for mingw-w64): over MultiByteToWideChar and WideCharToMultiByte, in
   windows_shim.c. */
#ifndef DAPPLE_TEST_ICONV_H
#define DAPPLE_TEST_ICONV_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
typedef struct dapple_iconv *iconv_t;
iconv_t iconv_open(const char *to, const char *from);
size_t iconv(iconv_t cd, char **in, size_t *in_left, char **out, size_t *out_left);
int iconv_close(iconv_t cd);
#ifdef __cplusplus
}
#endif
#endif
