# SPDX-License-Identifier: MIT
"""Packs a staged folder into a .zip or a .tar.gz that is the same, byte for
byte, wherever and whenever it is made from the same files: entries in name
order under the folder's own name, one fixed time for all, owner root,
modes 755 for programs and 644 for the rest.

Usage: make-archive.py STAGED_DIR ARCHIVE EPOCH
EPOCH is the time every entry gets, in seconds (the last commit's time).
"""
import gzip
import io
import os
import stat
import sys
import tarfile
import tempfile
import time
import zipfile


def entries(root):
    """(path in the archive, path on disk, is a folder), folders first, in
    byte order of their names."""
    top = os.path.basename(os.path.normpath(root))
    out = [(top + "/", root, True)]
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        rel = os.path.relpath(folder, root)
        prefix = top + "/" + ("" if rel == "." else rel.replace(os.sep, "/") + "/")
        for d in dirs:
            out.append((prefix + d + "/", os.path.join(folder, d), True))
        for f in files:
            out.append((prefix + f, os.path.join(folder, f), False))
    return sorted(out, key=lambda e: e[0].encode())


def mode_of(path, is_dir):
    return 0o755 if is_dir or os.stat(path).st_mode & stat.S_IXUSR else 0o644


def make_tar(root, archive, epoch):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for name, path, is_dir in entries(root):
            info = tarfile.TarInfo(name.rstrip("/"))
            info.mtime, info.uid, info.gid, info.uname, info.gname = epoch, 0, 0, "root", "root"
            info.mode = mode_of(path, is_dir)
            if is_dir:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                info.size = os.path.getsize(path)
                with open(path, "rb") as f:
                    tar.addfile(info, f)
    with open(archive, "wb") as out:
        with gzip.GzipFile(filename="", fileobj=out, mode="wb", compresslevel=9, mtime=epoch) as gz:
            gz.write(raw.getvalue())


def make_zip(root, archive, epoch):
    when = time.gmtime(max(epoch, 315532800))[:6]  # zip times start in 1980
    with zipfile.ZipFile(archive, "w") as z:
        for name, path, is_dir in entries(root):
            info = zipfile.ZipInfo(name, when)
            info.create_system = 3  # Unix, so that the modes below are read
            info.external_attr = ((stat.S_IFDIR if is_dir else stat.S_IFREG) | mode_of(path, is_dir)) << 16
            if is_dir:
                info.external_attr |= 0x10  # MS-DOS folder flag
                z.writestr(info, b"")
            else:
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as f:
                    z.writestr(info, f.read(), compresslevel=9)


def main():
    root, archive, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
    # Written under a name of its own beside the archive, put in place whole.
    fd, partial = tempfile.mkstemp(dir=os.path.dirname(os.path.abspath(archive)), prefix=".archive.")
    os.close(fd)
    try:
        (make_zip if archive.endswith(".zip") else make_tar)(root, partial, epoch)
        os.chmod(partial, 0o644)
        os.replace(partial, archive)
    finally:
        if os.path.exists(partial):
            os.remove(partial)
    print(archive)


if __name__ == "__main__":
    main()
