#!/usr/bin/python3
"""Writes two versions of one TrueType face, made from an installed face, and a fontconfig file that
adds them to the system's fonts:

    make_face_versions.py SOURCE.ttf FOLDER

FOLDER/old.ttf (version 1.0) and FOLDER/new.ttf (version 2.0) are both "Kvtest Sans" with the
PostScript name KvtestSans; the old one reaches no glyph through the characters U+1EBF, U+1EB5, U+1EDB
and the Hebrew letters (its character map lacks them). FOLDER/fonts.conf includes the system's
configuration and FOLDER, with a cache of its own there."""
import os
import sys

from fontTools.ttLib import TTFont

source, folder = sys.argv[1], sys.argv[2]
os.makedirs(folder, exist_ok=True)
DROPPED = {0x1EBF, 0x1EB5, 0x1EDB} | set(range(0x05D0, 0x05EB))

for name, version, drop in (("old.ttf", 1.0, True), ("new.ttf", 2.0, False)):
    font = TTFont(source)
    font["head"].fontRevision = version
    table = font["name"]
    for record in list(table.names):
        if record.nameID in (1, 16):
            table.setName("Kvtest Sans", record.nameID, record.platformID, record.platEncID, record.langID)
        elif record.nameID in (4, 18):
            table.setName("Kvtest Sans", record.nameID, record.platformID, record.platEncID, record.langID)
        elif record.nameID == 6:
            table.setName("KvtestSans", record.nameID, record.platformID, record.platEncID, record.langID)
        elif record.nameID == 3:
            table.setName("KvtestSans-%.1f" % version, record.nameID, record.platformID, record.platEncID,
                          record.langID)
        elif record.nameID == 5:
            table.setName("Version %.3f" % version, record.nameID, record.platformID, record.platEncID,
                          record.langID)
    if drop:
        for subtable in font["cmap"].tables:
            for code in DROPPED:
                subtable.cmap.pop(code, None)
    font.save(os.path.join(folder, name))

with open(os.path.join(folder, "fonts.conf"), "w") as f:
    f.write('<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>'
            '<include ignore_missing="yes">/etc/fonts/fonts.conf</include>'
            '<dir>%s</dir><cachedir>%s</cachedir></fontconfig>\n' % (folder, os.path.join(folder, "cache")))
