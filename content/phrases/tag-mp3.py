#!/usr/bin/python3
"""Writes the ID3v2.4 tag of each phrase recording.

Reads a JSON list of {"path": ..., "title": ..., "spoken": ...} on standard
input. The tag holds the word key as title, the language (ISO 639-2 "por"),
the encoder name and, in a TXXX frame, the exact text the synthesiser was fed,
so a check can tell a recording made before a spoken-text hint changed; any
earlier tag (v1 or v2) is replaced.
"""
import json
import sys

from mutagen.id3 import ID3, TIT2, TLAN, TSSE, TXXX

ENCODER = "Falavia content tools"
SPOKEN_DESC = "spoken-text"


def tag(path, title, spoken):
    tags = ID3()
    tags.add(TIT2(encoding=3, text=[title]))
    tags.add(TLAN(encoding=3, text=["por"]))
    tags.add(TSSE(encoding=3, text=[ENCODER]))
    tags.add(TXXX(encoding=3, desc=SPOKEN_DESC, text=[spoken]))
    # No padding: the files are never edited in place, and it keeps them small.
    tags.save(path, v1=0, v2_version=4, padding=lambda info: 0)


def main():
    for entry in json.load(sys.stdin):
        tag(entry["path"], entry["title"], entry["spoken"])


if __name__ == "__main__":
    main()
