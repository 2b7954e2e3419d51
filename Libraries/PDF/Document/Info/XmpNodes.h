// Names and namespaces of the nodes of an XMP packet as pugixml holds it: what both the packet model
// (MetadataXMP.cpp) and the archival rules of packets (Conformance/XmpRules.cpp) read.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <string_view>

namespace xmp_nodes {

inline std::string_view PrefixOf(std::string_view qualifiedName) {
  const size_t colon = qualifiedName.find(':');
  return colon == std::string_view::npos ? std::string_view() : qualifiedName.substr(0, colon);
}

inline std::string_view LocalOf(std::string_view qualifiedName) {
  const size_t colon = qualifiedName.find(':');
  return colon == std::string_view::npos ? qualifiedName : qualifiedName.substr(colon + 1);
}

// The namespace URI the prefix stands for in the element's scope; nullptr when it is not declared.
inline const char* ResolvePrefix(pugi::xml_node node, std::string_view prefix) {
  if (prefix == "xml") return "http://www.w3.org/XML/1998/namespace";
  const std::string declaration = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
  for (; node && node.type() == pugi::node_element; node = node.parent()) {
    const pugi::xml_attribute attribute = node.attribute(declaration.c_str());
    if (attribute) return attribute.value();
  }
  return nullptr;
}

inline bool InNamespace(pugi::xml_node scope, std::string_view qualifiedName, std::string_view ns) {
  const char* uri = ResolvePrefix(scope, PrefixOf(qualifiedName));
  return uri && ns == uri;
}

inline bool IsElement(pugi::xml_node node, std::string_view ns, std::string_view local) {
  return node.type() == pugi::node_element && LocalOf(node.name()) == local &&
         InNamespace(node, node.name(), ns);
}

// Deeper trees are refused when loading, so no walk over a packet (ours or pugixml's freeing of a
// removed subtree) can be driven deep by its input.
inline constexpr int kMaxXmpTreeDepth = 128;

// Depth of the deepest node below the document, counting stops past limit.
inline int TreeDepth(const pugi::xml_document& document, int limit) {
  int depth = 0;
  int deepest = 0;
  pugi::xml_node node = document.first_child();
  if (node) depth = 1;
  while (node) {
    if (depth > deepest) deepest = depth;
    if (deepest > limit) break;
    if (node.first_child()) {
      node = node.first_child();
      ++depth;
      continue;
    }
    while (node && !node.next_sibling()) {
      node = node.parent();
      --depth;
      if (node == document) return deepest;
    }
    if (!node) break;
    node = node.next_sibling();
  }
  return deepest;
}

}  // namespace xmp_nodes
