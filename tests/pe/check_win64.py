# SPDX-License-Identifier: MIT
"""Checks the 64-bit Windows files as files: dapple.dll is an AMD64 DLL that
exports the frei0r functions by name and nothing else, the OpenFX binary
dapple.ofx one that exports the two OpenFX entry points alone, and they and
dapple-luma.exe import nothing but Windows' own DLLs (no compiler runtime,
no C++ library), carry no time stamp, and ask for ASLR and DEP.

The MLT module libmltdapple.dll (after --mlt) is an AMD64 DLL that exports
mlt_register alone and imports Windows' own DLLs alone: nothing of MLT's
framework by a file name, as it finds the framework at run time.

The OBS module (optional arguments) is an AMD64 DLL that exports the OBS
module entry points alone and imports Windows' own DLLs and obs.dll, and
every name it takes from obs.dll is one that libobs exports.

Usage: /usr/bin/python3 check_win64.py DAPPLE_DLL DAPPLE_LUMA_EXE DAPPLE_OFX [--mlt MLT_DLL] [OBS_DLL LIBOBS_SO]
Prints one line per check and ends with 'N passed, N failed'.
"""
import os
import subprocess
import sys

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from checks import check, summary  # noqa: E402

FREI0R_EXPORTS = sorted([
    "f0r_construct", "f0r_deinit", "f0r_destruct", "f0r_get_param_info", "f0r_get_param_value",
    "f0r_get_plugin_info", "f0r_init", "f0r_set_param_value", "f0r_update", "f0r_update2",
])
# Every 64-bit Windows has these; a DLL beyond them may be missing.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}


def check_file(path, want_dll, allowed=frozenset()):
    name = os.path.basename(path)
    pe = pefile.PE(path)
    fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    check(fh.Machine == 0x8664, f"{name}: machine is AMD64", hex(fh.Machine))
    check(oh.Magic == 0x20B, f"{name}: optional header is PE32+", hex(oh.Magic))
    check(bool(fh.Characteristics & 0x2000) == want_dll, f"{name}: {'a DLL' if want_dll else 'a program'}",
          hex(fh.Characteristics))
    check(fh.TimeDateStamp == 0, f"{name}: no time stamp", str(fh.TimeDateStamp))
    for flag, what in ((0x40, "DYNAMIC_BASE"), (0x100, "NX_COMPAT")):
        check(oh.DllCharacteristics & flag, f"{name}: DllCharacteristics has {what}", hex(oh.DllCharacteristics))
    imports = sorted(e.dll.decode().lower() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
    dlls = SYSTEM_DLLS | allowed
    check(set(imports) <= dlls and "kernel32.dll" in imports,
          f"{name}: imports only {', '.join(sorted(dlls))}", f"imports {imports}")
    print(f"      {name} imports {', '.join(imports)}")
    return pe


OFX_EXPORTS = ["OfxGetNumberOfPlugins", "OfxGetPlugin"]


def check_exports(pe, name, expected, what):
    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    names = sorted(s.name.decode() for s in exports.symbols if s.name) if exports else []
    check(names == expected, f"{name} exports exactly {what}, by name", f"exports {names}")
    check(exports is not None and all(s.name for s in exports.symbols), f"{name} exports nothing by ordinal alone")
    check(exports is not None and pe.get_string_at_rva(exports.struct.Name) == name.encode(),
          f"{name}'s export directory names it {name}")
    print(f"      {name} exports {', '.join(names)}")


OBS_EXPORTS = sorted(["obs_module_free_locale", "obs_module_get_string", "obs_module_load", "obs_module_set_locale",
                      "obs_module_set_pointer", "obs_module_ver"])


def check_obs(path, libobs):
    pe = check_file(path, True, frozenset({"obs.dll"}))
    check_exports(pe, "dapple.dll", OBS_EXPORTS, "the OBS module entry points")
    wanted = sorted(i.name.decode() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) if e.dll.lower() == b"obs.dll"
                    for i in e.imports)
    nm = subprocess.run(["nm", "-D", "--defined-only", libobs], stdout=subprocess.PIPE, check=True).stdout.decode()
    exported = {line.split()[-1].split("@")[0] for line in nm.splitlines() if line.strip()}
    missing = [n for n in wanted if n not in exported]
    check(wanted and not missing, f"every one of the {len(wanted)} names it takes from obs.dll is exported by "
          f"{os.path.basename(libobs)}", f"missing {missing}")


def main():
    args = sys.argv[1:]
    mlt = None
    if "--mlt" in args:
        at = args.index("--mlt")
        mlt = args[at + 1]
        del args[at:at + 2]
    dll, exe, ofx = args[0:3]
    check_exports(check_file(dll, True), "dapple.dll", FREI0R_EXPORTS, "the frei0r functions")
    check_file(exe, False)
    check_exports(check_file(ofx, True), "dapple.ofx", OFX_EXPORTS, "the OpenFX entry points")
    if mlt:
        check_exports(check_file(mlt, True), "libmltdapple.dll", ["mlt_register"], "MLT's module entry point")
    if len(args) > 4:
        check_obs(args[3], args[4])
    return summary()


if __name__ == "__main__":
    sys.exit(main())
