# SPDX-License-Identifier: MIT
"""Clips, profiles and frames for the tests that run melt: lossless RGB
clips written from raw frames, a profile of an exact size, and a rendered
sequence read back as raw RGB frames. Also puts the shared test helpers
(checks, the Python model) on the path."""
import os
import subprocess
import sys

_here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_here, ".."))
sys.path.insert(0, os.path.join(_here, "..", "model"))

FFMPEG = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"]


def write_profile(path, width, height):
    """An MLT profile of exactly this size, square pixels, 25 frames a second."""
    with open(path, "w") as f:
        subprocess.run([os.path.join(_here, "..", "..", "scripts", "mlt-profile"), str(width), str(height)],
                       stdout=f, check=True)


def write_clip(path, frames, width, height):
    """Frames of packed RGB as a lossless RGB clip (FFV1, no chroma subsampling)."""
    subprocess.run([*FFMPEG, "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", f"{width}x{height}", "-r", "25",
                    "-i", "-", "-c:v", "ffv1", "-pix_fmt", "bgr0", path], input=b"".join(frames), check=True)


def read_frames(pattern, width, height):
    """A rendered image sequence as a list of packed RGB frames."""
    raw = subprocess.run([*FFMPEG, "-i", pattern, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         stdout=subprocess.PIPE, check=True).stdout
    size = width * height * 3
    return [raw[i:i + size] for i in range(0, len(raw), size)]


def module_env(module_dir, system_modules, system_data, folder):
    """The environment in which melt finds the built MLT module beside the
    system's: MLT reads its modules from one folder (MLT_REPOSITORY replaces
    it) and their metadata from one data folder (MLT_DATA), so both are made
    in `folder` of links to the system's and the built module's files."""
    module_dir, system_modules, system_data, folder = map(os.path.abspath,
                                                          (module_dir, system_modules, system_data, folder))
    repo, data = f"{folder}/modules", f"{folder}/data"
    os.makedirs(repo)
    os.makedirs(data)
    for name in os.listdir(system_modules):
        if name != "libmltdapple.so":
            os.symlink(os.path.join(system_modules, name), f"{repo}/{name}")
    os.symlink(os.path.join(module_dir, "libmltdapple.so"), f"{repo}/libmltdapple.so")
    for name in os.listdir(system_data):
        if name != "dapple":
            os.symlink(os.path.join(system_data, name), f"{data}/{name}")
    os.symlink(os.path.join(module_dir, "dapple"), f"{data}/dapple")
    return dict(os.environ, MLT_REPOSITORY=repo, MLT_DATA=data)
