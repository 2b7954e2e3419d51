// The XMP packet of a picture brought in line with its Exif data: every Exif value that has a place in
// XMP (the tiff: and exif: schemas, and the Dublin Core and basic properties that stand for the image
// description, artist, copyright, software and modification date) is written into the packet, in place
// of what the packet said for it, as a writer that keeps both in step does.
#pragma once

#include <libexif/exif-data.h>

#include <cstdint>
#include <span>
#include <string>

// The packet with the values of the Exif data of an APP1 segment ("Exif\0\0" and a TIFF structure):
// a packet of their own when xmp is empty; xmp as it stands when the segment holds no such value or the
// packet cannot be read as XML; empty when there is neither.
std::string XmpWithExifValues(std::span<const uint8_t> exifSegment, const std::string& xmp);

// The text of an Exif UserComment: its 8-byte character code, then ASCII or UTF-16 text (in the byte
// order of the data); empty for other codes.
std::string ExifUserCommentText(const ExifEntry* entry, ExifByteOrder order);
