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
