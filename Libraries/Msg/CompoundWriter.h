// Writing a compound file: a tree of storages and streams, given flat (each node names its parent), as
// a file of 512-byte sectors in the layout every reader of the format takes - small streams in the
// root's small-sector container, the children of each storage as a balanced red-black tree in the
// format's name order. Nothing here recurses, however deep the tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TCompoundNode {
  std::string Name;  // UTF-8; at most 31 UTF-16 units are written
  bool Storage = false;
  std::vector<uint8_t> Data;  // a stream's bytes
  uint32_t Parent = 0;        // the storage it lies in (node 0, the root, has none)
};

// The file whose root is nodes[0] (its name is written as "Root Entry"); every other node's parent is a
// storage that comes before it.
std::vector<uint8_t> WriteCompoundFile(const std::vector<TCompoundNode>& nodes);
