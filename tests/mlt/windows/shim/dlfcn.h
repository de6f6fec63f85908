/* SPDX-License-Identifier: MIT */
/* The few dlfcn calls MLT's framework makes, for the test build of MLT for
   Windows (Debian ships no dlfcn for mingw-w64): over LoadLibrary and
   GetProcAddress, in windows_shim.c. */
#ifndef DAPPLE_TEST_DLFCN_H
#define DAPPLE_TEST_DLFCN_H
#ifdef __cplusplus
extern "C" {
#endif
#define RTLD_LAZY 0x1
#define RTLD_NOW 0x2
#define RTLD_GLOBAL 0x100
#define RTLD_LOCAL 0
void *dlopen(const char *file, int flags);
void *dlsym(void *handle, const char *name);
int dlclose(void *handle);
char *dlerror(void);
#ifdef __cplusplus
}
#endif
#endif
