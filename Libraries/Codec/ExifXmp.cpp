/*
 * Merges the values of an Exif block into an XMP packet. XmpWithExifValues loads the block with
 * libexif, finds or creates the rdf:RDF element and adds one new Description to it. For each tag
 * of the mapping table that the block holds, WriteEntry checks the value, converts it and writes
 * it through TProperties, which logs the name. That log then decides which older values leave the
 * other Descriptions, so removal has to follow writing. If nothing could be written, the caller
 * gets its packet back unchanged.
 */
#include "Libraries/Codec/ExifXmp.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "Common/TextEncoding.h"
#include "Libraries/Codec/ExifLibrary.h"

namespace {

// Namespaces are compared as exact strings with the xmlns values of a packet.
constexpr const char* kRdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// Prefix is used for writing, Uri for recognising the same property in a packet that may have
// chosen another prefix.
struct TSchema {
  const char* Prefix;
  const char* Uri;
};
constexpr TSchema kTiffSchema{"tiff", "http://ns.adobe.com/tiff/1.0/"};
constexpr TSchema kExifSchema{"exif", "http://ns.adobe.com/exif/1.0/"};
constexpr TSchema kXmpSchema{"xmp", "http://ns.adobe.com/xap/1.0/"};
constexpr TSchema kDcSchema{"dc", "http://purl.org/dc/elements/1.1/"};

// How an Exif value is written in XMP.
enum class TKind {
  Text,        // ASCII text
  Integer,     // the first number
  Integers,    // every number, an rdf:Seq
  Rational,    // "numerator/denominator"
  Date,        // "YYYY:MM:DD hh:mm:ss" as "YYYY-MM-DDThh:mm:ss"
  Version,     // four bytes of digits ("0230")
  Creator,     // text, the one item of an rdf:Seq
  LangAlt,     // text, the default item of an rdf:Alt
  Comment,     // the UserComment, an rdf:Alt
  Flash,       // the flash bits as a structure
  GpsVersion,  // four bytes as "2.2.0.0"
  GpsCoordinate,
};

// One row ties a tag in one directory of the Exif block to one XMP property. The order of the rows
// is the order in which the properties are written. RefTag is looked up in the same directory as
// Tag.
struct TMapping {
  ExifIfd Ifd;
  unsigned Tag;
  const TSchema* Schema;
  const char* Name;
  TKind Kind;
  unsigned RefTag = 0;  // GPS coordinates: the tag of their N/S or E/W reference
};

// The Exif tags that have a place in XMP (its tiff: and exif: schemas).
const TMapping kMappings[] = {
    {EXIF_IFD_0, EXIF_TAG_MAKE, &kTiffSchema, "Make", TKind::Text},
    {EXIF_IFD_0, EXIF_TAG_MODEL, &kTiffSchema, "Model", TKind::Text},
    {EXIF_IFD_0, EXIF_TAG_ORIENTATION, &kTiffSchema, "Orientation", TKind::Integer},
    {EXIF_IFD_0, EXIF_TAG_X_RESOLUTION, &kTiffSchema, "XResolution", TKind::Rational},
    {EXIF_IFD_0, EXIF_TAG_Y_RESOLUTION, &kTiffSchema, "YResolution", TKind::Rational},
    {EXIF_IFD_0, EXIF_TAG_RESOLUTION_UNIT, &kTiffSchema, "ResolutionUnit", TKind::Integer},
    {EXIF_IFD_0, EXIF_TAG_SOFTWARE, &kXmpSchema, "CreatorTool", TKind::Text},
    {EXIF_IFD_0, EXIF_TAG_DATE_TIME, &kXmpSchema, "ModifyDate", TKind::Date},
    {EXIF_IFD_0, EXIF_TAG_ARTIST, &kDcSchema, "creator", TKind::Creator},
    {EXIF_IFD_0, EXIF_TAG_COPYRIGHT, &kDcSchema, "rights", TKind::LangAlt},
    {EXIF_IFD_0, EXIF_TAG_IMAGE_DESCRIPTION, &kDcSchema, "description", TKind::LangAlt},
    {EXIF_IFD_EXIF, EXIF_TAG_EXIF_VERSION, &kExifSchema, "ExifVersion", TKind::Version},
    {EXIF_IFD_EXIF, EXIF_TAG_FLASH_PIX_VERSION, &kExifSchema, "FlashpixVersion", TKind::Version},
    {EXIF_IFD_EXIF, EXIF_TAG_COLOR_SPACE, &kExifSchema, "ColorSpace", TKind::Integer},
    {EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, &kExifSchema, "PixelXDimension", TKind::Integer},
    {EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, &kExifSchema, "PixelYDimension", TKind::Integer},
    {EXIF_IFD_EXIF, EXIF_TAG_USER_COMMENT, &kExifSchema, "UserComment", TKind::Comment},
    {EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, &kExifSchema, "DateTimeOriginal", TKind::Date},
    {EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_DIGITIZED, &kExifSchema, "DateTimeDigitized", TKind::Date},
    {EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME, &kExifSchema, "ExposureTime", TKind::Rational},
    {EXIF_IFD_EXIF, EXIF_TAG_FNUMBER, &kExifSchema, "FNumber", TKind::Rational},
    {EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_PROGRAM, &kExifSchema, "ExposureProgram", TKind::Integer},
    {EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS, &kExifSchema, "ISOSpeedRatings", TKind::Integers},
    {EXIF_IFD_EXIF, EXIF_TAG_SHUTTER_SPEED_VALUE, &kExifSchema, "ShutterSpeedValue", TKind::Rational},
    {EXIF_IFD_EXIF, EXIF_TAG_APERTURE_VALUE, &kExifSchema, "ApertureValue", TKind::Rational},
    {EXIF_IFD_EXIF, EXIF_TAG_BRIGHTNESS_VALUE, &kExifSchema, "BrightnessValue", TKind::Rational},
    {EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_BIAS_VALUE, &kExifSchema, "ExposureBiasValue", TKind::Rational},
    {EXIF_IFD_EXIF, EXIF_TAG_MAX_APERTURE_VALUE, &kExifSchema, "MaxApertureValue", TKind::Rational},
    {EXIF_IFD_EXIF, EXIF_TAG_SUBJECT_DISTANCE, &kExifSchema, "SubjectDistance", TKind::Rational},
    {EXIF_IFD_EXIF, EXIF_TAG_METERING_MODE, &kExifSchema, "MeteringMode", TKind::Integer},
    {EXIF_IFD_EXIF, EXIF_TAG_LIGHT_SOURCE, &kExifSchema, "LightSource", TKind::Integer},
    {EXIF_IFD_EXIF, EXIF_TAG_FLASH, &kExifSchema, "Flash", TKind::Flash},
    {EXIF_IFD_EXIF, EXIF_TAG_FOCAL_LENGTH, &kExifSchema, "FocalLength", TKind::Rational},
    {EXIF_IFD_EXIF, EXIF_TAG_FOCAL_PLANE_X_RESOLUTION, &kExifSchema, "FocalPlaneXResolution",
     TKind::Rational},
    {EXIF_IFD_EXIF, EXIF_TAG_FOCAL_PLANE_Y_RESOLUTION, &kExifSchema, "FocalPlaneYResolution",
     TKind::Rational},
    {EXIF_IFD_EXIF, EXIF_TAG_FOCAL_PLANE_RESOLUTION_UNIT, &kExifSchema, "FocalPlaneResolutionUnit",
     TKind::Integer},
    {EXIF_IFD_EXIF, EXIF_TAG_SENSING_METHOD, &kExifSchema, "SensingMethod", TKind::Integer},
    {EXIF_IFD_EXIF, EXIF_TAG_CUSTOM_RENDERED, &kExifSchema, "CustomRendered", TKind::Integer},
    {EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_MODE, &kExifSchema, "ExposureMode", TKind::Integer},
    {EXIF_IFD_EXIF, EXIF_TAG_WHITE_BALANCE, &kExifSchema, "WhiteBalance", TKind::Integer},
    {EXIF_IFD_EXIF, EXIF_TAG_DIGITAL_ZOOM_RATIO, &kExifSchema, "DigitalZoomRatio", TKind::Rational},
    {EXIF_IFD_EXIF, EXIF_TAG_FOCAL_LENGTH_IN_35MM_FILM, &kExifSchema, "FocalLengthIn35mmFilm",
     TKind::Integer},
    {EXIF_IFD_EXIF, EXIF_TAG_SCENE_CAPTURE_TYPE, &kExifSchema, "SceneCaptureType", TKind::Integer},
    {EXIF_IFD_EXIF, EXIF_TAG_GAIN_CONTROL, &kExifSchema, "GainControl", TKind::Integer},
    {EXIF_IFD_EXIF, EXIF_TAG_CONTRAST, &kExifSchema, "Contrast", TKind::Integer},
    {EXIF_IFD_EXIF, EXIF_TAG_SATURATION, &kExifSchema, "Saturation", TKind::Integer},
    {EXIF_IFD_EXIF, EXIF_TAG_SHARPNESS, &kExifSchema, "Sharpness", TKind::Integer},
    {EXIF_IFD_EXIF, EXIF_TAG_SUBJECT_DISTANCE_RANGE, &kExifSchema, "SubjectDistanceRange", TKind::Integer},
    {EXIF_IFD_EXIF, EXIF_TAG_IMAGE_UNIQUE_ID, &kExifSchema, "ImageUniqueID", TKind::Text},
    {EXIF_IFD_GPS, EXIF_TAG_GPS_VERSION_ID, &kExifSchema, "GPSVersionID", TKind::GpsVersion},
    {EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE, &kExifSchema, "GPSLatitude", TKind::GpsCoordinate,
     EXIF_TAG_GPS_LATITUDE_REF},
    {EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE, &kExifSchema, "GPSLongitude", TKind::GpsCoordinate,
     EXIF_TAG_GPS_LONGITUDE_REF},
    {EXIF_IFD_GPS, EXIF_TAG_GPS_ALTITUDE_REF, &kExifSchema, "GPSAltitudeRef", TKind::Integer},
    {EXIF_IFD_GPS, EXIF_TAG_GPS_ALTITUDE, &kExifSchema, "GPSAltitude", TKind::Rational},
};

// Gives up the reference taken by exif_data_new. The entries belong to that data, so pointers to
// them must not outlive it.
struct TExifDataFree {
  void operator()(ExifData* d) const { exif_data_unref(d); }
};

// Text of an Exif string as XML can hold it: UTF-8 as it stands, other bytes taken as the 8-bit code
// page (Exif says ASCII, cameras and programs write what they like); control characters dropped.
std::string XmlText(std::string_view bytes) {
  // Exif strings end at a NUL and may be padded: "ABC  ", a NUL and leftovers give "ABC". Cutting
  // comes before the UTF-8 test, so bytes behind the NUL have no say in the choice of encoding.
  const size_t end = bytes.find('\0');
  bytes = bytes.substr(0, end);
  while (!bytes.empty() && bytes.back() == ' ')
    bytes.remove_suffix(1);
  const std::string utf8 = IsValidUtf8(bytes) ? std::string(bytes) : CodePageToUtf8(bytes);
  std::string out;
  // The cast keeps the bytes of multi-byte characters, which would be negative where char is
  // signed. A carriage return is dropped, so a CR LF pair becomes a plain line feed.
  for (const char c : utf8)
    if (uint8_t(c) >= 0x20 || c == '\t' || c == '\n') out += c;
  return out;
}

// to_chars writes a decimal point whatever the locale, which XMP needs. The buffer must hold the
// whole number, so this is for values of moderate size such as the minutes of a coordinate.
std::string Number(double value, int decimals) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

// The n-th number of an entry of an integer format; false for other formats or beyond its components.
bool IntegerAt(const ExifEntry& e, ExifByteOrder order, unsigned n, int64_t& value) {
  if (n >= e.components) return false;
  // The component count is only what the entry claims; the second test makes sure that its bytes
  // reach as far as the n-th number. On false, value is left as it was.
  const size_t size = exif_format_get_size(e.format);
  if (size == 0 || e.size < (n + 1) * size) return false;
  const unsigned char* at = e.data + n * size;
  // Numbers of more than one byte are stored in the byte order of the block, hence order. The
  // 64-bit result holds unsigned and signed 32-bit numbers alike.
  switch (e.format) {
    case EXIF_FORMAT_BYTE:
      value = *at;
      return true;
    case EXIF_FORMAT_SHORT:
      value = exif_get_short(at, order);
      return true;
    case EXIF_FORMAT_SSHORT:
      value = exif_get_sshort(at, order);
      return true;
    case EXIF_FORMAT_LONG:
      value = exif_get_long(at, order);
      return true;
    case EXIF_FORMAT_SLONG:
      value = exif_get_slong(at, order);
      return true;
    default:
      return false;
  }
}

// The n-th rational of an entry as numerator and denominator; false for other formats.
bool RationalAt(const ExifEntry& e, ExifByteOrder order, unsigned n, int64_t& numerator,
                int64_t& denominator) {
  // A rational is two 32-bit numbers, eight bytes in all. A denominator of 0 is passed on, so
  // callers have to test for it before they divide or write.
  if (n >= e.components || e.size < (n + 1) * 8) return false;
  const unsigned char* at = e.data + n * 8;
  if (e.format == EXIF_FORMAT_RATIONAL) {
    const ExifRational r = exif_get_rational(at, order);
    numerator = r.numerator;
    denominator = r.denominator;
    return true;
  }
  if (e.format == EXIF_FORMAT_SRATIONAL) {
    const ExifSRational r = exif_get_srational(at, order);
    numerator = r.numerator;
    denominator = r.denominator;
    return true;
  }
  return false;
}

// "YYYY:MM:DD hh:mm:ss" as an XMP date; empty for anything else (an unknown date is blanks or colons).
std::string XmpDate(std::string_view text) {
  // Text after the first 19 characters, such as the closing NUL, is ignored.
  if (text.size() < 19) return {};
  for (size_t i = 0; i < 19; ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    // The separator expected at this position, or 0 where a digit has to stand. "2021:05:07
    // 14:03:09" passes and becomes "2021-05-07T14:03:09"; a blank in place of a digit makes the
    // result empty.
    const char separator = i == 4 || i == 7 ? ':' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : 0;
    if (separator ? text[i] != separator : !digit) return {};
  }
  std::string date(text.substr(0, 19));
  date[4] = date[7] = '-';
  date[10] = 'T';
  // A date of zeros has the right form but stands for an unknown one.
  return date == "0000-00-00T00:00:00" ? std::string() : date;
}

// A property of the Description being filled.
class TProperties {
 public:
  // The node is a handle into the document, which has to outlive this object.
  explicit TProperties(pugi::xml_node description) : description_(description) {}

  // Creates the element and logs its name, so call it only once the value is known to be good: a
  // logged name makes RemoveOlderValues delete the older value. The log keeps the pointers, which
  // here lead to constants of the program.
  pugi::xml_node Add(const TSchema& schema, const char* name) {
    const std::string qualified = std::string(schema.Prefix) + ":" + name;
    // The first property of a schema declares its prefix on the Description; later ones find the
    // declaration there.
    if (!description_.attribute(("xmlns:" + std::string(schema.Prefix)).c_str()))
      description_.append_attribute(("xmlns:" + std::string(schema.Prefix)).c_str()) = schema.Uri;
    written_.push_back({&schema, name});
    return description_.append_child(qualified.c_str());
  }
  void Text(const TSchema& schema, const char* name, const std::string& value) {
    Add(schema, name).text() = value.c_str();
  }
  // Nests the items as RDF wants them: for a creator, dc:creator holds an rdf:Seq, which holds one
  // rdf:li per item. With language set, the items are marked as the default language.
  void Container(const TSchema& schema, const char* name, const char* kind,
                 const std::vector<std::string>& items, bool language = false) {
    pugi::xml_node container = Add(schema, name).append_child(kind);
    for (const std::string& item : items) {
      pugi::xml_node li = container.append_child("rdf:li");
      if (language) li.append_attribute("xml:lang") = "x-default";
      li.text() = item.c_str();
    }
  }
  // A property written to the new Description, identified by schema and local name.
  struct TWritten {
    const TSchema* Schema;
    const char* Name;
  };
  const std::vector<TWritten>& Written() const { return written_; }

 private:
  pugi::xml_node description_;
  std::vector<TWritten> written_;
};

// Writes one entry in the form its mapping asks for. A value that is malformed or of the wrong
// format returns before anything is added, so the packet keeps its older value for that property.
void WriteEntry(const TMapping& m, const ExifEntry& e, ExifData& exif, ExifByteOrder order,
                TProperties& out) {
  const std::string_view raw(reinterpret_cast<const char*>(e.data), e.size);
  int64_t value = 0, numerator = 0, denominator = 0;
  switch (m.Kind) {
    case TKind::Text:
    case TKind::Creator:
    case TKind::LangAlt: {
      // Text stored with the undefined format is accepted as well; numeric formats are not read as
      // text.
      if (e.format != EXIF_FORMAT_ASCII && e.format != EXIF_FORMAT_UNDEFINED) return;
      const std::string text = XmlText(raw);
      if (text.empty()) return;
      if (m.Kind == TKind::Text) out.Text(*m.Schema, m.Name, text);
      if (m.Kind == TKind::Creator) out.Container(*m.Schema, m.Name, "rdf:Seq", {text});
      if (m.Kind == TKind::LangAlt) out.Container(*m.Schema, m.Name, "rdf:Alt", {text}, true);
      return;
    }
    case TKind::Comment: {
      // The comment carries a character code of its own, which ExifUserCommentText resolves;
      // XmlText then brings the result into a form that XML can hold.
      const std::string text = ExifUserCommentText(&e, order);
      if (!text.empty()) out.Container(*m.Schema, m.Name, "rdf:Alt", {XmlText(text)}, true);
      return;
    }
    case TKind::Integer:
      if (IntegerAt(e, order, 0, value)) out.Text(*m.Schema, m.Name, std::to_string(value));
      return;
    case TKind::Integers: {
      std::vector<std::string> items;
      // Stops at the first number that cannot be read and keeps those before it.
      for (unsigned n = 0; n < e.components && IntegerAt(e, order, n, value); ++n)
        items.push_back(std::to_string(value));
      if (!items.empty()) out.Container(*m.Schema, m.Name, "rdf:Seq", items);
      return;
    }
    case TKind::Rational:
      // The fraction is written as stored, without reducing it: 720 over 10 gives "720/10".
      if (RationalAt(e, order, 0, numerator, denominator) && denominator != 0)
        out.Text(*m.Schema, m.Name, std::to_string(numerator) + "/" + std::to_string(denominator));
      return;
    case TKind::Date:
      if (const std::string date = XmpDate(raw); !date.empty()) out.Text(*m.Schema, m.Name, date);
      return;
    case TKind::Version:
      // These bytes are digit characters and can be written as they are, unlike the bytes of the
      // GPS version.
      if (e.size == 4 && std::all_of(raw.begin(), raw.end(), [](char c) { return c >= '0' && c <= '9'; }))
        out.Text(*m.Schema, m.Name, std::string(raw));
      return;
    case TKind::GpsVersion:
      if (e.size == 4 && e.format == EXIF_FORMAT_BYTE)
        out.Text(*m.Schema, m.Name,
                 std::to_string(e.data[0]) + "." + std::to_string(e.data[1]) + "." +
                     std::to_string(e.data[2]) + "." + std::to_string(e.data[3]));
      return;
    case TKind::Flash: {
      if (!IntegerAt(e, order, 0, value)) return;
      pugi::xml_node flash = out.Add(*m.Schema, m.Name);
      // This attribute allows the fields to stand directly below exif:Flash without a Description
      // of their own.
      flash.append_attribute("rdf:parseType") = "Resource";
      // The flag fields are Booleans, the others numbers of two bits.
      const struct {
        const char* Name;
        int64_t Value;
        bool Flag;
      } fields[] = {{"exif:Fired", value & 1, true},
                    {"exif:Return", value >> 1 & 3, false},
                    {"exif:Mode", value >> 3 & 3, false},
                    {"exif:Function", value >> 5 & 1, true},
                    {"exif:RedEyeMode", value >> 6 & 1, true}};
      // For a value of 25 (binary 0011001) Fired is True, Return 0, Mode 3, and Function and
      // RedEyeMode are False. The temporary string lives until the end of the statement, long
      // enough for its text to be copied.
      for (const auto& field : fields)
        flash.append_child(field.Name).text() =
            field.Flag ? (field.Value ? "True" : "False") : std::to_string(field.Value).c_str();
      return;
    }
    case TKind::GpsCoordinate: {
      // Degrees, minutes and seconds as "DDD,MM.mmmmmmR".
      double parts[3] = {};
      // A coordinate needs all three parts; with one missing or with a denominator of 0 nothing is
      // written.
      for (unsigned n = 0; n < 3; ++n) {
        if (!RationalAt(e, order, n, numerator, denominator) || denominator == 0) return;
        parts[n] = double(numerator) / double(denominator);
      }
      const ExifEntry* ref = exif_content_get_entry(exif.ifd[m.Ifd], ExifTag(m.RefTag));
      // strchr also finds the NUL that ends its string, so a reference byte of 0 has to be ruled
      // out separately.
      if (!ref || ref->size < 1 || !std::strchr("NSEW", ref->data[0]) || ref->data[0] == 0) return;
      // A fraction in the degrees moves into the minutes, and the seconds follow as sixtieths. 48,
      // 30 and 15.3 with N give 30 + 0.255 minutes and so "48,30.255000N"; 48.5, 0 and 0 give
      // "48,30.000000N".
      const double degrees = std::floor(parts[0]);
      const double minutes = (parts[0] - degrees) * 60 + parts[1] + parts[2] / 60;
      // The direction is told by the letter, so negative degrees are refused. The upper limit also
      // keeps the conversion to int in range.
      if (!std::isfinite(minutes) || degrees > 360 || degrees < 0) return;
      out.Text(*m.Schema, m.Name,
               std::to_string(int(degrees)) + "," + Number(minutes, 6) + char(ref->data[0]));
      return;
    }
  }
}

// The namespace URI of a qualified name at node, from the xmlns attributes of it and its ancestors.
std::string NamespaceOf(pugi::xml_node node, std::string_view qualified) {
  // A name without a prefix is looked up under the default namespace, the plain xmlns attribute.
  const size_t colon = qualified.find(':');
  const std::string attribute =
      colon == std::string_view::npos ? "xmlns" : "xmlns:" + std::string(qualified.substr(0, colon));
  // The walk starts at the node itself, so an inner declaration wins over an outer one for the
  // same prefix. A prefix declared nowhere gives an empty string.
  for (; node; node = node.parent())
    if (const pugi::xml_attribute a = node.attribute(attribute.c_str())) return a.value();
  return {};
}

// The part behind the colon: "tiff:Make" gives "Make", and a name without a colon is returned
// whole.
std::string_view LocalName(std::string_view qualified) {
  const size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// Tells whether a qualified name means the given property, whatever prefix the packet uses for the
// namespace. For an attribute, scope is the element that carries it.
bool Names(pugi::xml_node scope, std::string_view qualified, const char* uri, std::string_view local) {
  return LocalName(qualified) == local && NamespaceOf(scope, qualified) == uri;
}

// Searches below node, depth first, and returns the first match in document order, or a null node.
// The packet's root may be rdf:RDF itself or a wrapper such as x:xmpmeta, so the depth is not
// fixed.
pugi::xml_node FindRdf(pugi::xml_node node) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    if (Names(child, child.name(), kRdfNs, "RDF")) return child;
    if (pugi::xml_node found = FindRdf(child)) return found;
  }
  return {};
}

// Takes the properties that were written out of every other Description of the packet, both the
// element and the attribute forms.
void RemoveOlderValues(pugi::xml_node rdf, pugi::xml_node fresh,
                       const std::vector<TProperties::TWritten>& written) {
  for (pugi::xml_node description : rdf.children()) {
    // The new Description holds the same names and would lose its values if it were not skipped.
    if (description == fresh || !Names(description, description.name(), kRdfNs, "Description")) continue;
    for (const auto& w : written) {
      for (pugi::xml_node child = description.first_child(); child;) {
        // The successor is fetched first, because a removed node can no longer lead to it. The
        // attribute loop below does the same.
        const pugi::xml_node next = child.next_sibling();
        if (child.type() == pugi::node_element && Names(child, child.name(), w.Schema->Uri, w.Name))
          description.remove_child(child);
        child = next;
      }
      for (pugi::xml_attribute a = description.first_attribute(); a;) {
        const pugi::xml_attribute next = a.next_attribute();
        // An attribute without a prefix belongs to no namespace, not even the default one, so it
        // is kept from Names, which would look up the default.
        if (std::string_view(a.name()).find(':') != std::string_view::npos &&
            Names(description, a.name(), w.Schema->Uri, w.Name))
          description.remove_attribute(a);
        a = next;
      }
    }
  }
}

// Collects what pugixml saves. The document arrives in pieces, which are appended, so text put in
// beforehand stays in front.
class TStringWriter : public pugi::xml_writer {
 public:
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
  std::string text;
};

}  // namespace

std::string ExifUserCommentText(const ExifEntry* entry, ExifByteOrder order) {
  // The first eight bytes name the character code, so an entry of eight bytes or fewer has no
  // text.
  if (!entry || entry->size <= 8) return {};
  const auto* text = entry->data + 8;
  const size_t size = entry->size - 8;
  std::string out;
  // The NUL is part of the code, hence a comparison of bytes over the full eight.
  if (std::memcmp(entry->data, "UNICODE\0", 8) == 0) {
    // Takes two bytes at a time and leaves out a single byte at the end. The bytes 00 41 are "A"
    // in Motorola order, 41 00 in Intel order.
    for (size_t i = 0; i + 1 < size; i += 2) {
      const unsigned c = order == EXIF_BYTE_ORDER_MOTOROLA ? unsigned(text[i] << 8 | text[i + 1])
                                                           : unsigned(text[i] | text[i + 1] << 8);
      if (c == 0) break;
      // Surrogates are not joined: each becomes a replacement character, so a character outside
      // the 16-bit range gives two of them.
      AppendUtf8(out, c >= 0xD800 && c < 0xE000 ? U'\uFFFD' : char32_t(c));
    }
  } else {
    // Under any other code the bytes are handed on undecoded, so the result need not be UTF-8. If
    // the text is nothing but NULs and blanks, the search gives npos, npos + 1 is 0, and the whole
    // string is erased.
    out.assign(reinterpret_cast<const char*>(text), size);
    out.erase(out.find_last_not_of(std::string_view("\0 ", 2)) + 1);
  }
  return out;
}

// Returns xmp as it came when there is no Exif block, when the packet is no well-formed XML or has
// no RDF element, and when no tag gives a value. A libexif that cannot be loaded raises from the
// first call.
std::string XmpWithExifValues(std::span<const uint8_t> exifSegment, const std::string& xmp) {
  if (exifSegment.empty()) return xmp;
  const std::unique_ptr<ExifData, TExifDataFree> exif(exif_data_new());
  if (!exif) return xmp;
  // The tags as they stand: none made up where the file has none.
  exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(exif.get(), exifSegment.data(), unsigned(exifSegment.size()));
  // Known only after the block is loaded, since the block itself states its byte order.
  const ExifByteOrder order = exif_data_get_byte_order(exif.get());

  pugi::xml_document document;
  pugi::xml_node rdf;
  // Without a packet a minimal one is built, so that the code below finds an RDF element in both
  // cases.
  if (xmp.empty()) {
    pugi::xml_node meta = document.append_child("x:xmpmeta");
    meta.append_attribute("xmlns:x") = "adobe:ns:meta/";
    rdf = meta.append_child("rdf:RDF");
    rdf.append_attribute("xmlns:rdf") = kRdfNs;
  } else {
    // The default parsing leaves out processing instructions, so an old xpacket wrapper disappears
    // here and is not doubled by the one written at the end.
    if (!document.load_buffer(xmp.data(), xmp.size(), pugi::parse_default)) return xmp;
    rdf = FindRdf(document);
    if (!rdf) return xmp;
  }
  // The packet may bind another prefix to the RDF namespace, while the new elements are written
  // with a literal "rdf:". In that case the Description declares the prefix itself. An element
  // named just "RDF" yields "RDF" here and gets the declaration too.
  const std::string rdfPrefix = std::string(rdf.name()).substr(0, std::string_view(rdf.name()).find(':'));
  pugi::xml_node description = rdf.append_child("rdf:Description");
  if (rdfPrefix != "rdf") description.append_attribute("xmlns:rdf") = kRdfNs;
  description.append_attribute("rdf:about") = "";
  TProperties properties(description);
  // A tag that the block lacks gives a null entry and is passed over.
  for (const TMapping& m : kMappings)
    if (const ExifEntry* entry = exif_content_get_entry(exif->ifd[m.Ifd], ExifTag(m.Tag)))
      WriteEntry(m, *entry, *exif, order, properties);
  // Returns the text it was given, not a newly saved one; the empty Description goes away with the
  // document.
  if (properties.Written().empty()) return xmp;
  RemoveOlderValues(rdf, description, properties.Written());

  TStringWriter out;
  // The wrapper is put around the saved text by hand. The bytes in begin are the UTF-8 byte order
  // mark, which matches the encoding used for saving.
  out.text = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
  // An XML declaration may stand only at the very start of a document, where the xpacket line
  // already is, so it is suppressed.
  document.save(out, " ", pugi::format_default | pugi::format_no_declaration, pugi::encoding_utf8);
  out.text += "<?xpacket end=\"w\"?>";
  return out.text;
}
