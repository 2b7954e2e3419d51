#include "Libraries/PDF/Document/Conformance/XmpRules.h"

#include <pugixml.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string_view>

#include "Libraries/PDF/Document/Conformance/PdfConformance.h"
#include "Libraries/PDF/Document/Info/MetadataXMP.h"
#include "Libraries/PDF/Document/Info/XmpNodes.h"

namespace {

constexpr const char* kNsExtension = "http://www.aiim.org/pdfa/ns/extension/";
constexpr const char* kNsSchema = "http://www.aiim.org/pdfa/ns/schema#";
constexpr const char* kNsProperty = "http://www.aiim.org/pdfa/ns/property#";
constexpr const char* kNsType = "http://www.aiim.org/pdfa/ns/type#";
constexpr const char* kNsField = "http://www.aiim.org/pdfa/ns/field#";
constexpr const char* kExifNsTiff = "http://ns.adobe.com/tiff/1.0/";
constexpr const char* kExifNsExif = "http://ns.adobe.com/exif/1.0/";

// The value types of the XMP standard of 2004 and its schemas: a simple kind ("Text" stands for
// every text-like one), "Struct" for a structure, "LangAlt", and arrays as "Bag ", "Seq " or "Alt "
// before the kind of their items.
struct TPredefinedSchema {
  const char* Ns;
  std::map<std::string_view, std::string_view> Properties;
};

const std::vector<TPredefinedSchema>& PredefinedSchemas() {
  static const std::vector<TPredefinedSchema> schemas = {
      {kXmpNsDc,
       {{"contributor", "Bag Text"},
        {"coverage", "Text"},
        {"creator", "Seq Text"},
        {"date", "Seq Date"},
        {"description", "LangAlt"},
        {"format", "Text"},
        {"identifier", "Text"},
        {"language", "Bag Text"},
        {"publisher", "Bag Text"},
        {"relation", "Bag Text"},
        {"rights", "LangAlt"},
        {"source", "Text"},
        {"subject", "Bag Text"},
        {"title", "LangAlt"},
        {"type", "Bag Text"}}},
      {kXmpNsBasic,
       {{"Advisory", "Bag Text"},
        {"BaseURL", "Text"},
        {"CreateDate", "Date"},
        {"CreatorTool", "Text"},
        {"Identifier", "Bag Text"},
        {"MetadataDate", "Date"},
        {"ModifyDate", "Date"},
        {"Nickname", "Text"},
        {"Thumbnails", "Alt Struct"}}},
      {"http://ns.adobe.com/xap/1.0/rights/",
       {{"Certificate", "Text"},
        {"Marked", "Boolean"},
        {"Owner", "Bag Text"},
        {"UsageTerms", "LangAlt"},
        {"WebStatement", "Text"}}},
      {"http://ns.adobe.com/xap/1.0/mm/",
       {{"DerivedFrom", "Struct"},
        {"DocumentID", "Text"},
        {"History", "Seq Struct"},
        {"ManagedFrom", "Struct"},
        {"Manager", "Text"},
        {"ManageTo", "Text"},
        {"ManageUI", "Text"},
        {"ManagerVariant", "Text"},
        {"RenditionClass", "Text"},
        {"RenditionParams", "Text"},
        {"VersionID", "Text"},
        {"Versions", "Seq Struct"},
        {"LastURL", "Text"},
        {"RenditionOf", "Struct"},
        {"SaveID", "Integer"}}},
      {"http://ns.adobe.com/xap/1.0/bj/", {{"JobRef", "Bag Struct"}}},
      {"http://ns.adobe.com/xap/1.0/t/pg/",
       {{"MaxPageSize", "Struct"},
        {"NPages", "Integer"},
        {"Fonts", "Bag Struct"},
        {"Colorants", "Seq Struct"},
        {"PlateNames", "Seq Text"}}},
      {kXmpNsPdf, {{"Keywords", "Text"}, {"PDFVersion", "Text"}, {"Producer", "Text"}}},
      {"http://ns.adobe.com/photoshop/1.0/",
       {{"AuthorsPosition", "Text"},
        {"CaptionWriter", "Text"},
        {"Category", "Text"},
        {"City", "Text"},
        {"Country", "Text"},
        {"Credit", "Text"},
        {"DateCreated", "Date"},
        {"Headline", "Text"},
        {"Instructions", "Text"},
        {"Source", "Text"},
        {"State", "Text"},
        {"SupplementalCategories", "Bag Text"},
        {"TransmissionReference", "Text"},
        {"Urgency", "Integer"}}},
      {"http://ns.adobe.com/camera-raw-settings/1.0/",
       {{"AutoBrightness", "Boolean"},
        {"AutoContrast", "Boolean"},
        {"AutoExposure", "Boolean"},
        {"AutoShadows", "Boolean"},
        {"BlueHue", "Integer"},
        {"BlueSaturation", "Integer"},
        {"Brightness", "Integer"},
        {"CameraProfile", "Text"},
        {"ChromaticAberrationB", "Integer"},
        {"ChromaticAberrationR", "Integer"},
        {"ColorNoiseReduction", "Integer"},
        {"Contrast", "Integer"},
        {"CropTop", "Real"},
        {"CropLeft", "Real"},
        {"CropBottom", "Real"},
        {"CropRight", "Real"},
        {"CropAngle", "Real"},
        {"CropWidth", "Real"},
        {"CropHeight", "Real"},
        {"CropUnits", "Integer"},
        {"Exposure", "Real"},
        {"GreenHue", "Integer"},
        {"GreenSaturation", "Integer"},
        {"HasCrop", "Boolean"},
        {"HasSettings", "Boolean"},
        {"LuminanceSmoothing", "Integer"},
        {"RawFileName", "Text"},
        {"RedHue", "Integer"},
        {"RedSaturation", "Integer"},
        {"Saturation", "Integer"},
        {"Shadows", "Integer"},
        {"ShadowTint", "Integer"},
        {"Sharpness", "Integer"},
        {"Temperature", "Integer"},
        {"Tint", "Integer"},
        {"ToneCurve", "Seq Text"},
        {"ToneCurveName", "Text"},
        {"Version", "Text"},
        {"VignetteAmount", "Integer"},
        {"VignetteMidpoint", "Integer"},
        {"WhiteBalance", "Text"}}},
      // The properties of a picture's TIFF and Exif tags, and the further ones of cameras.
      {kExifNsTiff,
       {{"ImageWidth", "Integer"},
        {"ImageLength", "Integer"},
        {"BitsPerSample", "Seq Integer"},
        {"Compression", "Integer"},
        {"PhotometricInterpretation", "Integer"},
        {"Orientation", "Integer"},
        {"SamplesPerPixel", "Integer"},
        {"PlanarConfiguration", "Integer"},
        {"YCbCrSubSampling", "Seq Integer"},
        {"YCbCrPositioning", "Integer"},
        {"XResolution", "Rational"},
        {"YResolution", "Rational"},
        {"ResolutionUnit", "Integer"},
        {"TransferFunction", "Seq Integer"},
        {"WhitePoint", "Seq Rational"},
        {"PrimaryChromaticities", "Seq Rational"},
        {"YCbCrCoefficients", "Seq Rational"},
        {"ReferenceBlackWhite", "Seq Rational"},
        {"DateTime", "Date"},
        {"ImageDescription", "LangAlt"},
        {"Make", "Text"},
        {"Model", "Text"},
        {"Software", "Text"},
        {"Artist", "Text"},
        {"Copyright", "LangAlt"}}},
      {kExifNsExif,
       {{"ExifVersion", "Text"},
        {"FlashpixVersion", "Text"},
        {"ColorSpace", "Integer"},
        {"ComponentsConfiguration", "Seq Integer"},
        {"CompressedBitsPerPixel", "Rational"},
        {"PixelXDimension", "Integer"},
        {"PixelYDimension", "Integer"},
        {"UserComment", "LangAlt"},
        {"RelatedSoundFile", "Text"},
        {"DateTimeOriginal", "Date"},
        {"DateTimeDigitized", "Date"},
        {"ExposureTime", "Rational"},
        {"FNumber", "Rational"},
        {"ExposureProgram", "Integer"},
        {"SpectralSensitivity", "Text"},
        {"ISOSpeedRatings", "Seq Integer"},
        {"OECF", "Struct"},
        {"ShutterSpeedValue", "Rational"},
        {"ApertureValue", "Rational"},
        {"BrightnessValue", "Rational"},
        {"ExposureBiasValue", "Rational"},
        {"MaxApertureValue", "Rational"},
        {"SubjectDistance", "Rational"},
        {"MeteringMode", "Integer"},
        {"LightSource", "Integer"},
        {"Flash", "Struct"},
        {"FocalLength", "Rational"},
        {"SubjectArea", "Seq Integer"},
        {"FlashEnergy", "Rational"},
        {"SpatialFrequencyResponse", "Struct"},
        {"FocalPlaneXResolution", "Rational"},
        {"FocalPlaneYResolution", "Rational"},
        {"FocalPlaneResolutionUnit", "Integer"},
        {"SubjectLocation", "Seq Integer"},
        {"ExposureIndex", "Rational"},
        {"SensingMethod", "Integer"},
        {"FileSource", "Integer"},
        {"SceneType", "Integer"},
        {"CFAPattern", "Struct"},
        {"CustomRendered", "Integer"},
        {"ExposureMode", "Integer"},
        {"WhiteBalance", "Integer"},
        {"DigitalZoomRatio", "Rational"},
        {"FocalLengthIn35mmFilm", "Integer"},
        {"SceneCaptureType", "Integer"},
        {"GainControl", "Integer"},
        {"Contrast", "Integer"},
        {"Saturation", "Integer"},
        {"Sharpness", "Integer"},
        {"DeviceSettingDescription", "Struct"},
        {"SubjectDistanceRange", "Integer"},
        {"ImageUniqueID", "Text"},
        {"GPSVersionID", "Text"},
        {"GPSLatitude", "Text"},
        {"GPSLongitude", "Text"},
        {"GPSAltitudeRef", "Integer"},
        {"GPSAltitude", "Rational"},
        {"GPSTimeStamp", "Date"},
        {"GPSSatellites", "Text"},
        {"GPSStatus", "Text"},
        {"GPSMeasureMode", "Integer"},
        {"GPSDOP", "Rational"},
        {"GPSSpeedRef", "Text"},
        {"GPSSpeed", "Rational"},
        {"GPSTrackRef", "Text"},
        {"GPSTrack", "Rational"},
        {"GPSImgDirectionRef", "Text"},
        {"GPSImgDirection", "Rational"},
        {"GPSMapDatum", "Text"},
        {"GPSDestLatitude", "Text"},
        {"GPSDestLongitude", "Text"},
        {"GPSDestBearingRef", "Text"},
        {"GPSDestBearing", "Rational"},
        {"GPSDestDistanceRef", "Text"},
        {"GPSDestDistance", "Rational"},
        {"GPSProcessingMethod", "Text"},
        {"GPSAreaInformation", "Text"},
        {"GPSDifferential", "Integer"}}},
      {"http://ns.adobe.com/exif/1.0/aux/", {{"Lens", "Text"}, {"SerialNumber", "Text"}}},
  };
  return schemas;
}

// The namespaces of the fields of the predefined structures (resource references and events,
// versions, jobs, dimensions, thumbnails, fonts, colorants, and the flash, the spatial frequency
// responses, the colour filter pattern and the device settings of a camera, whose fields are Exif's).
const std::set<std::string, std::less<>>& StructureFieldNamespaces() {
  static const std::set<std::string, std::less<>> namespaces = {
      "http://ns.adobe.com/xap/1.0/sType/ResourceRef#",
      "http://ns.adobe.com/xap/1.0/sType/ResourceEvent#",
      "http://ns.adobe.com/xap/1.0/sType/Version#",
      "http://ns.adobe.com/xap/1.0/sType/Job#",
      "http://ns.adobe.com/xap/1.0/sType/Dimensions#",
      "http://ns.adobe.com/xap/1.0/g/img/",
      "http://ns.adobe.com/xap/1.0/sType/Font#",
      "http://ns.adobe.com/xap/1.0/g/",
      kExifNsExif};
  return namespaces;
}

// The value types an extension schema may name without describing them.
const std::set<std::string, std::less<>>& BasicValueTypes() {
  static const std::set<std::string, std::less<>> types = {
      "Boolean",     "Date",    "Integer",  "Real",     "Text",       "AgentName",      "Choice",
      "GUID",        "LangAlt", "Locale",   "MIMEType", "ProperName", "RenditionClass", "ResourceEvent",
      "ResourceRef", "Version", "XPath",    "URI",      "URL",        "Rational",       "Thumbnail",
      "Dimensions",  "Font",    "Colorant", "Job"};
  return types;
}

using xmp_nodes::LocalOf;
using xmp_nodes::PrefixOf;

// The namespace a prefix stands for in the node's scope; empty when it is not declared.
std::string NamespaceOf(pugi::xml_node node, std::string_view prefix) {
  const char* uri = xmp_nodes::ResolvePrefix(node, prefix);
  return uri ? uri : std::string();
}

bool Is(pugi::xml_node node, const char* ns, std::string_view local) {
  return xmp_nodes::IsElement(node, ns, local);
}

// Attributes that are no properties: namespace declarations, RDF's own, the language.
bool IsSyntaxAttribute(pugi::xml_attribute attribute) {
  const std::string_view name = attribute.name();
  return name == "xmlns" || name.starts_with("xmlns:") || name.starts_with("rdf:") || name == "xml:lang";
}

bool HasElementChild(pugi::xml_node node) {
  for (pugi::xml_node child : node.children())
    if (child.type() == pugi::node_element) return true;
  return false;
}

pugi::xml_node FirstElementChild(pugi::xml_node node) {
  for (pugi::xml_node child : node.children())
    if (child.type() == pugi::node_element) return child;
  return {};
}

// The node whose children and attributes are the fields of a structure value: the value itself with
// rdf:parseType="Resource", or the rdf:Description it holds; null for any other value.
pugi::xml_node StructureOf(pugi::xml_node value) {
  if (std::string_view(value.attribute("rdf:parseType").value()) == "Resource") return value;
  const pugi::xml_node inner = FirstElementChild(value);
  return inner && Is(inner, kXmpNsRdf, "Description") ? inner : pugi::xml_node();
}

// A field or property of a node: its qualified name, namespace, and the element holding it (null for
// an attribute, whose value is text); the node it belongs to, and the attribute that is it.
struct TMember {
  std::string Name;
  std::string Ns;
  pugi::xml_node Element;
  std::string Text;
  pugi::xml_node Holder = {};
  pugi::xml_attribute Attribute = {};
};

std::vector<TMember> MembersOf(pugi::xml_node node) {
  std::vector<TMember> members;
  for (pugi::xml_attribute attribute : node.attributes())
    if (!IsSyntaxAttribute(attribute))
      members.push_back({attribute.name(),
                         NamespaceOf(node, PrefixOf(attribute.name())),
                         {},
                         attribute.value(),
                         node,
                         attribute});
  for (pugi::xml_node child : node.children())
    if (child.type() == pugi::node_element)
      members.push_back(
          {child.name(), NamespaceOf(child, PrefixOf(child.name())), child, child.child_value(), node, {}});
  return members;
}

// A rule a packet breaks where it was met: the member to leave out for it (its element, or its attribute
// and the node holding that), and the property of the description that member is or lies in; no member
// for a fault that none stands for.
struct TMetFault {
  int32_t Code;
  std::string Subject;
  bool OfMember = false;
  pugi::xml_node Element = {}, Holder = {};
  pugi::xml_attribute Attribute = {};
  pugi::xml_node Property = {};  // the element of that property; null for one given as an attribute
};

// Whether a member holds a simple value (text, or a resource's address).
bool IsSimple(const TMember& member) {
  return !member.Element || (!HasElementChild(member.Element) &&
                             std::string_view(member.Element.attribute("rdf:parseType").value()).empty());
}

// Whether the text is a number: blanks, a sign, digits with at most one point (none for an integer),
// blanks.
bool IsXmlBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsXmpNumber(std::string_view text, bool integer) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return false;
  text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
  bool digit = false, point = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c == '.' && !point && !integer)
      point = true;
    else
      return false;
  }
  return digit;
}

bool SimpleOfKind(std::string_view text, std::string_view kind) {
  if (kind == "Date") {
    TPdfDateTime when{};
    return ParseXmpDate(text, when);
  }
  if (kind == "Integer" || kind == "Real") return IsXmpNumber(text, kind == "Integer");
  if (kind == "Boolean") return text == "True" || text == "False";
  return true;
}

class TXmpCheck {
 public:
  TXmpCheck(pugi::xml_node rdf, bool document) : rdf_(rdf), document_(document) {}

  std::vector<TMetFault> Run() {
    std::vector<TMember> properties;
    for (pugi::xml_node description : rdf_.children()) {
      if (description.type() != pugi::node_element) continue;
      if (!Is(description, kXmpNsRdf, "Description")) {
        Fault(kConfXmpUnreadable, description.name());
        continue;
      }
      for (TMember& member : MembersOf(description))
        properties.push_back(std::move(member));
    }
    // The extension schemas first: they tell which further properties and types there are.
    for (const TMember& property : properties)
      if (property.Ns == kNsExtension) CollectTypes(property);
    for (const TMember& property : properties)
      if (property.Ns == kNsExtension) ExtensionContainer(property);
    bool part = false, conformance = false;
    for (const TMember& property : properties) {
      if (property.Ns == kNsExtension) continue;
      property_ = &property;
      if (property.Ns == kXmpNsPdfaId)
        Identification(property, part, conformance);
      else
        Property(property);
      property_ = nullptr;
    }
    if (document_ && (!part || !conformance)) Fault(kConfWrongLevel, "pdfaid");
    return std::move(faults_);
  }

 private:
  // A fault of the packet as a whole, or of its extension schemas.
  void Fault(int32_t code, std::string subject) { faults_.push_back({code, std::move(subject)}); }
  // A fault of the member, a property of the description or a field within the property being checked.
  void Fault(int32_t code, const TMember& member) {
    faults_.push_back({code, member.Name, true, member.Element, member.Holder, member.Attribute,
                       property_ ? property_->Element : member.Element});
  }

  // pdfaid:part "1", pdfaid:conformance "A" or "B", pdfaid:amd: under the prefix pdfaid.
  void Identification(const TMember& property, bool& part, bool& conformance) {
    const std::string_view local = LocalOf(property.Name);
    if (local != "part" && local != "conformance" && local != "amd") {
      Fault(kConfXmpUndefinedProperty, property);
      return;
    }
    if (PrefixOf(property.Name) != "pdfaid") Fault(kConfXmpIdentificationPrefix, property);
    if (!IsSimple(property)) {
      Fault(kConfXmpValueType, property);
      return;
    }
    const std::string value = TrimmedText(property.Text);
    if (local == "part") part = value == "1";
    if (local == "conformance") conformance = value == "A" || value == "B";
  }

  static std::string TrimmedText(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  }

  void Property(const TMember& property) {
    const std::string_view local = LocalOf(property.Name);
    for (const TPredefinedSchema& schema : PredefinedSchemas())
      if (property.Ns == schema.Ns) {
        const auto found = schema.Properties.find(local);
        if (found == schema.Properties.end())
          Fault(kConfXmpUndefinedProperty, property);
        else if (!OfType(property, found->second, StructureFieldNamespaces()))
          Fault(kConfXmpValueType, property);
        return;
      }
    const auto described = extensionProperties_.find(property.Ns + std::string(local));
    if (described == extensionProperties_.end()) {
      Fault(kConfXmpUndefinedProperty, property);
      return;
    }
    if (!OfType(property, described->second, extensionFieldNamespaces_)) Fault(kConfXmpValueType, property);
  }

  // Whether the member's value is of the type: "Bag ", "Seq " and "Alt " arrays of their items' kind,
  // "LangAlt", "Struct" or a described type (a structure whose fields are of the namespaces given), and
  // the simple kinds.
  bool OfType(const TMember& member, std::string_view type,
              const std::set<std::string, std::less<>>& fieldNs) {
    for (const char* kind : {"Bag ", "Seq ", "Alt "})
      if (type.starts_with(kind)) {
        if (!member.Element) return false;
        const pugi::xml_node array = FirstElementChild(member.Element);
        if (!array || !Is(array, kXmpNsRdf, std::string_view(kind, 3))) return false;
        for (pugi::xml_node item : array.children()) {
          if (item.type() != pugi::node_element) continue;
          if (!Is(item, kXmpNsRdf, "li")) return false;
          if (!OfType({member.Name, member.Ns, item, item.child_value()}, type.substr(4), fieldNs))
            return false;
        }
        return true;
      }
    if (type == "LangAlt") {
      if (!member.Element) return false;
      const pugi::xml_node array = FirstElementChild(member.Element);
      if (!array || !Is(array, kXmpNsRdf, "Alt")) return false;
      for (pugi::xml_node item : array.children())
        if (item.type() == pugi::node_element &&
            (!Is(item, kXmpNsRdf, "li") || !item.attribute("xml:lang") || HasElementChild(item)))
          return false;
      return true;
    }
    const std::string kind = Normalised(type);
    if (kind == "Struct" || StructureKind(kind)) {
      const pugi::xml_node structure = member.Element ? StructureOf(member.Element) : pugi::xml_node();
      if (!structure) return false;
      const auto described = describedTypes_.find(kind);
      // A field of no schema: the property's type is right, the field is not defined.
      for (const TMember& field : MembersOf(structure))
        if (!fieldNs.contains(field.Ns) &&
            !(described != describedTypes_.end() && field.Ns == described->second))
          Fault(kConfXmpUndefinedProperty, field);
      return true;
    }
    return IsSimple(member) && SimpleOfKind(member.Text, kind);
  }

  // Whether values of the type are structures: the predefined structure types and those described.
  bool StructureKind(const std::string& kind) const {
    static const std::set<std::string, std::less<>> structures = {
        "ResourceEvent", "ResourceRef", "Version", "Thumbnail", "Dimensions", "Font", "Colorant", "Job"};
    return structures.contains(kind) || describedTypes_.contains(kind);
  }

  // A type's name without blanks and without its array or choice words.
  static std::string Normalised(std::string_view type) {
    for (const char* word : {"Bag ", "Seq ", "Alt ", "Open Choice of ", "Closed Choice of ", "Choice of "})
      if (type.starts_with(word)) type.remove_prefix(std::string_view(word).size());
    std::string name;
    for (const char c : type)
      if (c != ' ') name += c;
    return name;
  }

  bool DefinedType(std::string_view type) const {
    const std::string kind = Normalised(type);
    return BasicValueTypes().contains(kind) || describedTypes_.contains(kind);
  }

  // The fields of a structure of the extension schemas: each of the namespace and prefix given and among
  // the names allowed, those required present and simple where they are text. The fields of arrays are
  // returned by name.
  std::map<std::string, TMember> Fields(pugi::xml_node item, const char* ns, std::string_view prefix,
                                        std::initializer_list<std::string_view> names,
                                        std::initializer_list<std::string_view> required,
                                        std::initializer_list<std::string_view> arrays) {
    std::map<std::string, TMember> fields;
    const pugi::xml_node structure = StructureOf(item);
    if (!structure) {
      Fault(kConfXmpExtensionSchema, item.name());
      return fields;
    }
    for (TMember& field : MembersOf(structure)) {
      const std::string_view local = LocalOf(field.Name);
      if (field.Ns != ns || PrefixOf(field.Name) != prefix ||
          std::find(names.begin(), names.end(), local) == names.end()) {
        Fault(kConfXmpExtensionSchema, field.Name);
        continue;
      }
      const bool array = std::find(arrays.begin(), arrays.end(), local) != arrays.end();
      if (!array && !IsSimple(field)) Fault(kConfXmpExtensionSchema, field.Name);
      fields.emplace(std::string(local), std::move(field));
    }
    for (const std::string_view name : required)
      if (!fields.contains(std::string(name)))
        Fault(kConfXmpExtensionSchema, std::string(prefix) + ":" + std::string(name));
    return fields;
  }

  // The items of a field that must be an rdf:Seq; none (and a fault) when it is not one.
  std::vector<pugi::xml_node> SeqItems(const TMember& field) {
    std::vector<pugi::xml_node> items;
    const pugi::xml_node array = field.Element ? FirstElementChild(field.Element) : pugi::xml_node();
    if (!array || !Is(array, kXmpNsRdf, "Seq")) {
      Fault(kConfXmpExtensionSchema, field.Name);
      return items;
    }
    for (pugi::xml_node item : array.children())
      if (item.type() == pugi::node_element) items.push_back(item);
    return items;
  }

  // The names of the value types the packet describes, with their namespaces, before anything names one.
  void CollectTypes(const TMember& container) {
    if (!container.Element) return;
    for (pugi::xml_node bag = FirstElementChild(container.Element); pugi::xml_node schema : bag.children())
      if (const pugi::xml_node structure = StructureOf(schema))
        for (const TMember& field : MembersOf(structure))
          if (field.Ns == kNsSchema && LocalOf(field.Name) == "valueType" && field.Element)
            if (const pugi::xml_node seq = FirstElementChild(field.Element))
              for (pugi::xml_node type : seq.children())
                if (const pugi::xml_node described = StructureOf(type)) {
                  std::string name, ns;
                  for (const TMember& part : MembersOf(described)) {
                    if (part.Ns == kNsType && LocalOf(part.Name) == "type") name = TrimmedText(part.Text);
                    if (part.Ns == kNsType && LocalOf(part.Name) == "namespaceURI")
                      ns = TrimmedText(part.Text);
                  }
                  if (!name.empty()) {
                    describedTypes_[Normalised(name)] = ns;
                    extensionFieldNamespaces_.insert(ns);
                  }
                }
  }

  void ExtensionContainer(const TMember& container) {
    if (LocalOf(container.Name) != "schemas" || PrefixOf(container.Name) != "pdfaExtension") {
      Fault(kConfXmpExtensionSchema, container.Name);
      return;
    }
    const pugi::xml_node bag = container.Element ? FirstElementChild(container.Element) : pugi::xml_node();
    if (!bag || !Is(bag, kXmpNsRdf, "Bag")) {
      Fault(kConfXmpExtensionSchema, container.Name);
      return;
    }
    for (pugi::xml_node schema : bag.children()) {
      if (schema.type() != pugi::node_element) continue;
      std::map<std::string, TMember> fields = Fields(
          schema, kNsSchema, "pdfaSchema", {"schema", "namespaceURI", "prefix", "property", "valueType"},
          {"schema", "namespaceURI", "prefix"}, {"property", "valueType"});
      const std::string ns = fields.contains("namespaceURI") ? TrimmedText(fields["namespaceURI"].Text) : "";
      if (fields.contains("property"))
        for (pugi::xml_node item : SeqItems(fields["property"])) {
          std::map<std::string, TMember> property =
              Fields(item, kNsProperty, "pdfaProperty", {"name", "valueType", "category", "description"},
                     {"name", "valueType", "category", "description"}, {});
          const std::string category =
              property.contains("category") ? TrimmedText(property["category"].Text) : "";
          if (property.contains("category") && category != "external" && category != "internal")
            Fault(kConfXmpExtensionSchema, property["category"].Name);
          const std::string type =
              property.contains("valueType") ? TrimmedText(property["valueType"].Text) : "";
          if (property.contains("valueType") && !DefinedType(type))
            Fault(kConfXmpExtensionSchema, property["valueType"].Name);
          if (property.contains("name") && !ns.empty())
            extensionProperties_[ns + TrimmedText(property["name"].Text)] = TypeOfDescription(type);
        }
      if (fields.contains("valueType"))
        for (pugi::xml_node item : SeqItems(fields["valueType"])) {
          std::map<std::string, TMember> type =
              Fields(item, kNsType, "pdfaType", {"type", "namespaceURI", "prefix", "description", "field"},
                     {"type", "namespaceURI", "prefix", "description"}, {"field"});
          if (type.contains("field"))
            for (pugi::xml_node fieldItem : SeqItems(type["field"])) {
              std::map<std::string, TMember> field =
                  Fields(fieldItem, kNsField, "pdfaField", {"name", "valueType", "description"},
                         {"name", "valueType", "description"}, {});
              if (field.contains("valueType") && !DefinedType(TrimmedText(field["valueType"].Text)))
                Fault(kConfXmpExtensionSchema, field["valueType"].Name);
            }
        }
    }
  }

  // A described property's type as OfType reads it: arrays keep their word, "Lang Alt" is LangAlt.
  std::string TypeOfDescription(const std::string& type) {
    if (Normalised(type) == "LangAlt") return "LangAlt";
    for (const char* kind : {"Bag ", "Seq ", "Alt "})
      if (type.starts_with(kind)) return kind + Normalised(type);
    return Normalised(type);
  }

  pugi::xml_node rdf_;
  bool document_;
  std::vector<TMetFault> faults_;
  const TMember* property_ = nullptr;                  // the property of the description being checked
  std::map<std::string, std::string> describedTypes_;  // a described type's name and its fields' namespace
  std::set<std::string, std::less<>> extensionFieldNamespaces_;
  std::map<std::string, std::string> extensionProperties_;  // namespace + name, and the type
};

pugi::xml_node FindRdfElement(const pugi::xml_document& document) {
  // rdf:RDF is the root or lies below x:xmpmeta.
  for (pugi::xml_node node : document.children()) {
    if (Is(node, kXmpNsRdf, "RDF")) return node;
    if (node.type() == pugi::node_element)
      for (pugi::xml_node child : node.children())
        if (Is(child, kXmpNsRdf, "RDF")) return child;
  }
  return {};
}

// The rules the packet breaks, each where it was met; xml and rdf hold the packet as parsed (rdf null when
// it could not be).
std::vector<TMetFault> MetFaults(std::span<const uint8_t> packet, bool document, pugi::xml_document& xml,
                                 pugi::xml_node& rdf) {
  std::vector<TMetFault> faults;
  if (packet.empty() || packet.size() > kMaxXmpPacketSize) return {{kConfXmpUnreadable, {}}};
  // The packet's header names neither its length nor its encoding.
  const std::string_view text(reinterpret_cast<const char*>(packet.data()), packet.size());
  if (const size_t begin = text.find("<?xpacket"); begin != std::string_view::npos) {
    const std::string_view header = text.substr(begin, text.find("?>", begin) - begin);
    const auto attribute = [&](std::string_view name) {
      for (size_t at = header.find(name); at != std::string_view::npos; at = header.find(name, at + 1)) {
        const size_t after = header.find_first_not_of(" \t\r\n", at + name.size());
        if (IsXmlBlank(header[at - 1]) && after != std::string_view::npos && header[after] == '=')
          return true;
      }
      return false;
    };
    if (!header.starts_with("<?xpacket end") && (attribute("bytes") || attribute("encoding")))
      faults.push_back({kConfXmpPacketHeader, {}});
  }
  if (!xml.load_buffer(packet.data(), packet.size(), pugi::parse_default, pugi::encoding_auto) ||
      !(rdf = FindRdfElement(xml))) {
    faults.push_back({kConfXmpUnreadable, {}});
    return faults;
  }
  for (TMetFault& fault : TXmpCheck(rdf, document).Run())
    faults.push_back(std::move(fault));
  return faults;
}

// The most names of what breaks a rule a fault lists; further ones are left unnamed.
constexpr size_t kMaxNamedSubjects = 32;

// Each code of the faults once, in the order met, with the distinct subjects met for it.
std::vector<TXmpFault> NamedFaults(const std::vector<TMetFault>& met) {
  std::vector<TXmpFault> faults;
  std::vector<std::set<std::string, std::less<>>> named;
  for (const TMetFault& fault : met) {
    auto found = std::find_if(faults.begin(), faults.end(),
                              [&](const TXmpFault& known) { return known.Code == fault.Code; });
    if (found == faults.end()) {
      faults.push_back({fault.Code, {}});
      named.emplace_back();
      found = faults.end() - 1;
    }
    std::set<std::string, std::less<>>& names = named[size_t(found - faults.begin())];
    if (fault.Subject.empty() || names.size() > kMaxNamedSubjects || !names.insert(fault.Subject).second)
      continue;
    found->Subject += found->Subject.empty() ? "" : ", ";
    found->Subject += names.size() > kMaxNamedSubjects ? "\u2026" : fault.Subject;
  }
  return faults;
}

// Whether the fault is a property of the description itself, not a field within one.
bool IsProperty(const TMetFault& fault) {
  return fault.Element ? fault.Element == fault.Property : !fault.Property;
}

}  // namespace

std::vector<TXmpFault> PdfAXmpFaults(std::span<const uint8_t> packet, bool document) {
  pugi::xml_document xml;
  pugi::xml_node rdf;
  std::vector<TXmpFault> faults;
  for (const TMetFault& fault : MetFaults(packet, document, xml, rdf))
    if (std::none_of(faults.begin(), faults.end(),
                     [&](const TXmpFault& known) { return known.Code == fault.Code; }))
      faults.push_back({fault.Code, fault.Subject});
  return faults;
}

TXmpKept PdfAXmpKept(std::span<const uint8_t> packet) {
  TXmpKept kept;
  pugi::xml_document xml;
  pugi::xml_node rdf;
  const std::vector<TMetFault> met = MetFaults(packet, false, xml, rdf);
  kept.Faults = NamedFaults(met);
  // Only what a member stands for is left out alone (the header is written anew); and a tree deeper than
  // a packet's is not changed, whose removed parts would be freed level by level.
  if (met.empty() || !rdf ||
      xmp_nodes::TreeDepth(xml, xmp_nodes::kMaxXmpTreeDepth) > xmp_nodes::kMaxXmpTreeDepth ||
      !std::all_of(met.begin(), met.end(), [](const TMetFault& fault) {
        return fault.OfMember || fault.Code == kConfXmpPacketHeader;
      }))
    return kept;
  // The properties first; a field goes alone where its property stays. A member met twice goes once.
  std::set<const void*> removed;
  for (const bool properties : {true, false})
    for (const TMetFault& fault : met) {
      if (!fault.OfMember || IsProperty(fault) != properties ||
          (!properties && removed.contains(fault.Property.internal_object())))
        continue;
      const void* node = fault.Element ? static_cast<const void*>(fault.Element.internal_object())
                                       : static_cast<const void*>(fault.Attribute.internal_object());
      if (!removed.insert(node).second) continue;
      if (fault.Element) {
        pugi::xml_node parent = fault.Element.parent();
        parent.remove_child(fault.Element);
      } else {
        pugi::xml_node holder = fault.Holder;
        holder.remove_attribute(fault.Attribute);
      }
    }
  // A description left without properties goes too; nothing is kept of a packet that describes nothing
  // any more.
  std::vector<pugi::xml_node> emptied;
  size_t descriptions = 0;
  for (pugi::xml_node description : rdf.children()) {
    if (description.type() != pugi::node_element) continue;
    ++descriptions;
    if (MembersOf(description).empty()) emptied.push_back(description);
  }
  if (emptied.size() == descriptions) return kept;
  for (pugi::xml_node description : emptied)
    rdf.remove_child(description);
  const pugi::xml_node root = rdf.parent().type() == pugi::node_element ? rdf.parent() : rdf;
  std::ostringstream text;
  root.print(text, "", pugi::format_raw, pugi::encoding_utf8);
  kept.Packet = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>" + text.str() +
                "<?xpacket end=\"w\"?>";
  return kept;
}
