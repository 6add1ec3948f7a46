#!/usr/bin/env python3
"""OpenCV peers of the merge benchmark: read, merge, tone-map, write an 8-bit JPEG.

usage: opencv_peer.py debevec|mertens|mtb-mertens|mtb-debevec OUT.jpg FILE...
Exposure times come from EXIF (exiftool); without them the files are taken as 2-stop steps.
"""
import subprocess
import sys

import cv2
import numpy as np


def exposure_times(files):
    try:
        out = subprocess.run(["exiftool", "-s3", "-n", "-ExposureTime"] + files, capture_output=True, text=True,
                             check=True).stdout.split()
        times = [float(v) for v in out if v.replace(".", "", 1).replace("e-", "", 1).isdigit()]
        if len(times) == len(files):
            return np.array(times, np.float32)
    except (OSError, subprocess.CalledProcessError, ValueError):
        pass
    return np.array([2.0 ** (2 * i) for i in range(len(files))], np.float32)


def read8(path):
    img = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    if img is None:
        sys.exit("cannot read %s" % path)
    if img.dtype != np.uint8:
        img = (img >> 8).astype(np.uint8)
    return img


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    mode, out, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    imgs = [read8(f) for f in files]
    if mode.startswith("mtb-"):
        cv2.createAlignMTB().process(imgs, imgs)
        mode = mode[4:]
    if mode == "debevec":
        times = exposure_times(files)
        hdr = cv2.createMergeDebevec().process(imgs, times)
        ldr = cv2.createTonemapReinhard(2.2).process(hdr)
    elif mode == "mertens":
        ldr = cv2.createMergeMertens().process(imgs)
    else:
        sys.exit("unknown mode %s" % mode)
    cv2.imwrite(out, np.clip(np.nan_to_num(ldr) * 255, 0, 255).astype(np.uint8), [cv2.IMWRITE_JPEG_QUALITY, 92])


if __name__ == "__main__":
    main()
