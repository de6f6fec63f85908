# SPDX-License-Identifier: MIT
"""Checks the built plug-in file itself: what a host on any 32-bit Windows
needs of the module, read from its headers, tables and resources.

Usage: /usr/bin/python3 check_module.py DAPPLE.EFP VERSION
VERSION is the project's, as four numbers (2.0.0.0).
Prints one line per check and ends with 'N passed, N failed'.
"""
import os
import struct
import sys

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import checks  # noqa: E402


def check(ok, what, expected=None, got=None):
    return checks.check(ok, what, "" if expected is None else f"expected {expected!r}, got {got!r}")


def equal(what, expected, got):
    check(expected == got, what, expected, got)


STRINGS = {
    101: "馬賽克-散磚",
    102: "散磚",
    103: "以畫格內隨機放置的磚形，用Vb 取代掉 Va。",
}
def version_strings(version):
    short = ".".join(str(n) for n in version[:2])
    return {
        "CompanyName": "DAPPLE contributors",
        "FileDescription": "效果外掛式 DLL",
        "FileVersion": short,
        "InternalName": "DAPPLE",
        "OriginalFilename": "DAPPLE.EFP",
        "ProductName": "DAPPLE transition effects",
        "ProductVersion": short,
    }
LANG_ZH_TW = 0x0404


def check_headers(pe):
    fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    equal("machine is i386", 0x14C, fh.Machine)
    equal("optional header is PE32", 0x10B, oh.Magic)
    check(fh.Characteristics & 0x2000, "file is a DLL")
    equal("header time stamp", 0, fh.TimeDateStamp)
    # The README promises that Windows 4.0 loads it.
    equal("operating-system version", (4, 0), (oh.MajorOperatingSystemVersion, oh.MinorOperatingSystemVersion))
    equal("subsystem version", (4, 0), (oh.MajorSubsystemVersion, oh.MinorSubsystemVersion))
    for flag, name in ((0x40, "DYNAMIC_BASE"), (0x100, "NX_COMPAT"), (0x400, "NO_SEH")):
        check(oh.DllCharacteristics & flag, f"DllCharacteristics has {name}", hex(flag), hex(oh.DllCharacteristics))
    relocs = oh.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    check(relocs.Size > 0 and getattr(pe, "DIRECTORY_ENTRY_BASERELOC", None), "base relocations present")
    tls = oh.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_TLS"]]
    equal("no TLS directory", (0, 0), (tls.VirtualAddress, tls.Size))
    for s in pe.sections:
        name = s.Name.rstrip(b"\0").decode()
        writable = s.Characteristics & 0x80000000
        executable = s.Characteristics & 0x20000000
        check(not (writable and executable), f"section {name} is not both writable and executable")
    entry = oh.AddressOfEntryPoint
    text = [s for s in pe.sections if s.Characteristics & 0x20000000]
    check(entry and any(s.contains_rva(entry) for s in text), "entry point lies in code", "in .text", hex(entry))


def check_exports(pe):
    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    if not check(exports is not None, "export directory present"):
        return
    equal("export directory names the module", b"DAPPLE.dll", pe.get_string_at_rva(exports.struct.Name))
    equal("export directory time stamp", 0, exports.struct.TimeDateStamp)
    equal("exports by name and ordinal",
          [(1, b"feDLLApplyEffect"), (2, b"feDLLGetEffInfo")],
          [(e.ordinal, e.name) for e in exports.symbols])


def check_imports(pe):
    imports = [(i.dll.upper(), [f.name for f in i.imports]) for i in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    equal("imports USER32's LoadStringA and nothing else", [(b"USER32.DLL", [b"LoadStringA"])], imports)


def resource_entries(pe):
    """(type id, name id, language id, data) for every resource."""
    found = []
    for rtype in getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None) and pe.DIRECTORY_ENTRY_RESOURCE.entries or []:
        for name in rtype.directory.entries:
            for lang in name.directory.entries:
                d = lang.data.struct
                found.append((rtype.id, name.id, lang.id, pe.get_data(d.OffsetToData, d.Size)))
    return found


def decode_string_block(data):
    strings = []
    at = 0
    for _ in range(16):
        (n,) = struct.unpack_from("<H", data, at)
        strings.append(data[at + 2 : at + 2 + 2 * n].decode("utf-16-le"))
        at += 2 + 2 * n
    return strings


def check_resources(pe, version):
    entries = resource_entries(pe)
    equal("resource types, names and languages",
          [(pefile.RESOURCE_TYPE["RT_STRING"], 101 // 16 + 1, LANG_ZH_TW),
           (pefile.RESOURCE_TYPE["RT_VERSION"], 1, LANG_ZH_TW)],
          sorted((t, n, l) for t, n, l, _ in entries))
    for t, n, l, data in entries:
        if t != pefile.RESOURCE_TYPE["RT_STRING"]:
            continue
        block = decode_string_block(data)
        for index, text in enumerate(block):
            sid = (n - 1) * 16 + index
            equal(f"string {sid}", STRINGS.get(sid, ""), text)

    file_info = getattr(pe, "FileInfo", [])
    tables = [st for fi in file_info for entry in fi if entry.Key == b"StringFileInfo" for st in entry.StringTable]
    equal("one string block, keyed 080404E4", [b"080404E4"], [st.LangID for st in tables])
    if tables:
        got = {k.decode(): v.decode() for k, v in tables[0].entries.items()}
        equal("version strings", version_strings(version), got)
    translations = [v for fi in file_info for entry in fi if entry.Key == b"VarFileInfo" for var in entry.Var
                    for v in var.entry.values()]
    equal("translation", ["0x0804 0x04e4"], translations)
    if not check(hasattr(pe, "VS_FIXEDFILEINFO"), "version block present"):
        return
    ffi = pe.VS_FIXEDFILEINFO[0]
    ms, ls = version[0] << 16 | version[1], version[2] << 16 | version[3]
    equal("fixed version part",
          dict(FileVersionMS=ms, FileVersionLS=ls, ProductVersionMS=ms, ProductVersionLS=ls,
               FileFlagsMask=0x3F, FileFlags=0, FileOS=0x10001, FileType=2, FileSubtype=0, FileDateMS=0,
               FileDateLS=0),
          {k: getattr(ffi, k) for k in ("FileVersionMS", "FileVersionLS", "ProductVersionMS", "ProductVersionLS",
                                        "FileFlagsMask", "FileFlags", "FileOS", "FileType", "FileSubtype",
                                        "FileDateMS", "FileDateLS")})


def main():
    pe = pefile.PE(sys.argv[1])
    version = [int(n) for n in sys.argv[2].split(".")]
    check_headers(pe)
    check_exports(pe)
    check_imports(pe)
    check_resources(pe, version)
    return checks.summary()


if __name__ == "__main__":
    sys.exit(main())
