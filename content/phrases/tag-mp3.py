#!/usr/bin/python3
"""Writes the ID3v2.4 tag of each phrase recording.

Reads a JSON list of {"path": ..., "title": ...} on standard input. The tag
holds the word key as title, the language (ISO 639-2 "por") and the encoder
name; any earlier tag (v1 or v2) is replaced.
"""
import json
import sys

from mutagen.id3 import ID3, TIT2, TLAN, TSSE

ENCODER = "Falavia content tools"


def tag(path, title):
    tags = ID3()
    tags.add(TIT2(encoding=3, text=[title]))
    tags.add(TLAN(encoding=3, text=["por"]))
    tags.add(TSSE(encoding=3, text=[ENCODER]))
    # No padding: the files are never edited in place, and it keeps them small.
    tags.save(path, v1=0, v2_version=4, padding=lambda info: 0)


def main():
    for entry in json.load(sys.stdin):
        tag(entry["path"], entry["title"])


if __name__ == "__main__":
    main()
