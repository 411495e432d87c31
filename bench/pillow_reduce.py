"""The same job done with Pillow, for the benchmark to compare against:
every input's palette cut to 4 bits per channel, written into a folder.

    python3 bench/pillow_reduce.py IN... FOLDER
"""
import os
import sys

from PIL import Image


def main() -> None:
    # The bench's own inputs are trusted, the 268 MB one included, which is
    # past Pillow's guard against decompression bombs.
    Image.MAX_IMAGE_PIXELS = None
    *inputs, folder = sys.argv[1:]
    for path in inputs:
        with Image.open(path) as image:
            image.putpalette([value & 0xF0 for value in image.getpalette()])
            image.save(os.path.join(folder, os.path.basename(path)))


if __name__ == "__main__":
    main()
