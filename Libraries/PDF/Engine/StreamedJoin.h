// The streamed form of a join: the target's file is opened (as a new file beside the output) before the
// first input is read, the objects copied with each page are written to it as soon as the page is done
// and leave memory, and the save pipeline completes the file at the end (page tree, outline, form,
// information dictionary, catalog, cross-reference section) before it replaces the output.
//
// Pages go into the page tree in balanced form (PdfObjPageTree.h), so each has its final /Parent as it
// arrives and is written together with what it refers to; the tree keeps its number, the table its
// offset. The completing save then skips its passes over the pages written: the check and rebalance of
// the tree (balanced as it grew), the write-back of changed content and resources (done for each page
// before it leaves) and the syntax walk (whose one repair of a page, a missing media box, no page here
// needs: every page gets one when it is made).
//
// The file is written on a thread of its own (TWriteBehindStream), so the system's work of writing and
// of copying stream bodies file to file runs beside the reading and copying of the next pages.
//
// Held in memory to the end: the page-tree nodes (at most one for every ten pages), the outline items
// and everything they refer to (later inputs link to the last item, and the save's clean-up reads their
// destinations), the form dictionary with its fields and resources (the clean-up reads them), and what
// the document held before the join. Everything else an input brings is written once, with the first
// page that refers to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "Common/AtomicFile.h"
#include "Common/Stream.h"
#include "Common/WriteBehindStream.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Engine/EngineFiles.h"
#include "Libraries/PDF/File/StreamedSave.h"

class TStreamedJoin {
 public:
  // Whether a join into document with these options can be streamed. Options whose save needs the
  // whole document first keep the in-memory save: object streams, a linearized save and PDF/A-1 (and
  // PDF/X-1a, which the save refuses in its own way), and so does encryption whose method follows the
  // version the join ends with. The document must be a new one (no file behind it), since only a new
  // document's objects are all in memory.
  static bool CanStream(TPdfDocument& document, TPdfSaveOptions options);

  // Creates the new file beside outputFile, to take its name as fileOptions say, and writes the header.
  TStreamedJoin(TPdfDocument& document, const std::string& outputFile, TPdfSaveOptions options,
                const TAtomicWriteOptions& fileOptions = EngineOutputOptions());
  // Without a commit the new file is deleted; a document that had objects written to it no longer
  // holds them and is closed.
  ~TStreamedJoin();
  TStreamedJoin(const TStreamedJoin&) = delete;
  TStreamedJoin& operator=(const TStreamedJoin&) = delete;

  // After pages were copied: writes what count pages from the index first refer to and lets go of it.
  // Objects shared with pages still to come are written once; those pages refer to them by number.
  void WritePages(int32_t first, int32_t count);
  // Completes the file with the save pipeline and starts its sync; False when the save was aborted.
  bool Finish(TPdfSaveOptions options);
  // After Finish: a name under which the completed file can be read before it takes the output's.
  std::string WrittenFile() const { return file_.Stream().DescriptorPath().string(); }
  // Puts the completed file in place of the output; the document reads from it from then on.
  void Commit();
  // Writing the file failed (a full disk): nothing more can go into it.
  bool OutputFailed() const { return buffered_ && buffered_->Failed(); }

 private:
  // Outline items and form objects that appeared since the last input.
  void NoteOutline();
  void NoteForm();
  // Adds the objects reachable from value to the kept ones; pages and page-tree nodes end the walk.
  void KeepGraph(TPdfBaseObject* value);
  bool Keep(int32_t objectId, const TPdfBaseObject& object) const;

  TPdfDocument& document_;
  std::string outputFile_;
  TAtomicFile file_;
  std::unique_ptr<TWriteBehindStream> buffered_;  // writes on a thread of its own
  std::unique_ptr<TPdfStreamedSave> save_;
  std::unordered_set<int32_t> kept_;
  int32_t lastOutlineItem_ = 0;  // the last top-level outline item noted
  // Of each array of the form, the items noted so far.
  struct TNotedItems {
    const TPdfArray* Array = nullptr;
    int32_t Count = 0;
  };
  std::unordered_map<std::string, TNotedItems> notedFormItems_;
  bool committed_ = false;
};
