// A full save written in parts, for a document that grows by whole pieces (a join of many files): the
// objects of each piece go to the output as soon as the piece is complete and leave memory; their table
// entries keep only number and offset. The full save that completes the file (the object manager's
// SaveDocument, called with the context of this class) writes the header line again with the version
// the document has by then, every object still held, and one cross-reference section for all.
//
// Why this form:
// - Memory stays bounded by one piece plus what must be held to the end: the objects the caller keeps
//   (page-tree nodes; outline items and form fields, which later pieces link to), and one small table
//   entry per written object. Pages whose parent is final can be written with their piece.
// - The file is the same document as the in-memory save writes: the same objects under the same
//   numbers, each encrypted with the key of its number as it is written; only their order differs.
//   Objects of a piece that nothing reaches from its pages are never written (as a full save drops
//   unreferenced objects).
// - What needs the whole document before the first byte cannot be streamed: object streams, a
//   linearized file and PDF/A-1. Callers keep the in-memory save for those.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Common/Stream.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Objects/PdfSaveContext.h"

class TPdfObjectManagerImpl;

class TPdfStreamedSave {
 public:
  // Whether an object stays in memory: it is neither written by WritePart nor walked into.
  using TKeepObject = std::function<bool(int32_t objectId, const TPdfBaseObject& object)>;

  // Writes the header line at once (the stream must be empty). The document gets its file identifier
  // now, since encryption keys depend on it. compressStreams gives unfiltered streams a Flate filter as
  // the full save does with CompressUncompressedStreams.
  TPdfStreamedSave(TPdfObjectManager& manager, TStream& stream, bool compressStreams);
  TPdfStreamedSave(const TPdfStreamedSave&) = delete;
  TPdfStreamedSave& operator=(const TPdfStreamedSave&) = delete;

  // Writes every object reachable from starts (the starts themselves are walked, not written) that keep
  // does not hold back, each before the objects it refers to, then lets go of them. Objects the
  // document held before this save began (catalog, information dictionary, page-tree root) are held
  // back in any case: the completing save writes them as they are then.
  void WritePart(const std::vector<TPdfBaseObject*>& starts, const TKeepObject& keep) {
    Write(starts, keep, false);
  }
  // As WritePart, with the pages themselves written first and let go of as well. Their numbers are
  // noted apart, so the completing save counts them among the document's pages without reading them.
  // Tells for each page whether it was written (pages the document held before the save began stay to
  // the end).
  std::vector<bool> WritePages(const std::vector<TPdfBaseObject*>& pages, const TKeepObject& keep);

  // The stream and the context for the completing save (WriteDocumentCore or SaveDocument).
  TStream& Stream() { return stream_; }
  TPdfSaveContext& Context() { return context_; }
  size_t WrittenCount() const { return ahead_.Objects.size(); }

 private:
  // Tells for each start whether it was written.
  std::vector<bool> Write(const std::vector<TPdfBaseObject*>& starts, const TKeepObject& keep,
                          bool writeStarts);

  TPdfObjectManagerImpl& manager_;
  TStream& stream_;
  bool compressStreams_;
  int32_t firstNumber_;  // the first object number made after the save began
  TPdfSaveContext context_;
  TWrittenAhead ahead_;
};
