// Attaching files to a document and taking them out again.
//
// An attachment is an embedded-file stream (/Type /EmbeddedFile, the data Flate-compressed below 50 MiB,
// /Params with size and dates), a filespec dictionary that names it (/UF, /F, /Desc, /EF) and an entry
// "EF<n>" in the catalog's /Names /EmbeddedFiles name tree. The entry goes where the tree's order puts
// it: into the root's /Names when the root is a leaf, else into the leaf below /Kids whose range it
// belongs to, with the /Limits on the way widened.
//
// Extracting writes only into the folder the caller names: the stored name is reduced to its last path
// component, and the file is written through a temporary file renamed into place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Common/Object.h"
#include "Common/Stream.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Progress/PdfProgress.h"

class TPdfDocument;

inline constexpr const char* kEmbeddedFileLoading = "Eingebettete Datei '%s' wird geladen..";
inline constexpr const char* kEmbeddedFileEmbedding = "Datei '%s' wird eingebettet..";
// The name of an attachment whose given name leaves no plain file name.
inline constexpr const char* kEmbeddedFileUnnamed = "Anhang";
// Data of this size and more are stored unfiltered.
inline constexpr int64_t kEmbeddedFileFlateLimit = 52428800;

// Sender; the percentage of the data embedded so far.
using TPercentEvent = std::function<void(TObject* sender, int32_t percent)>;

class TPdfEmbeddedFiles : public TObject {
 public:
  explicit TPdfEmbeddedFiles(TPdfDocument* document) : FDocument(document) {}

  // Embeds the data (read from its start) under PlainFileName of fileName (kEmbeddedFileUnnamed when
  // that leaves nothing), so that no folder, ".." or control character reaches the document. The MIME type
  // is the one registered for the name's extension, the creation date the time of embedding; no file
  // is looked at, whatever the name. Returns the new filespec dictionary, or nullptr when the document
  // is not open or the attachment failed (the reason then in LastError).
  TPdfDictionary* AddEmbeddedFile(TStream& data, const std::string& fileName, const std::string& description);

  TPdfDocument* Document() const { return FDocument; }
  const std::string& LastError() const { return FLastError; }

  TStatusEvent OnStatus;
  TStatusEvent OnError;
  TPercentEvent OnProgress;

 private:
  void Status(const std::string& text);
  void Error(const std::string& text);
  void Progress(int32_t percent);

  TPdfDocument* FDocument;
  int64_t FSize = 0;
  std::string FLastError;
};

// Calls visit(names, i) for every pair (names[i], names[i + 1]) of the name tree below root: depth first,
// kids in their order, each node once, at most kMaxTreeDepth levels and kMaxTreeWalkNodes nodes.
void ForEachNameTreePair(TPdfDictionary& root, const std::function<void(const TPdfArray&, int32_t)>& visit);

// Enters each (key, value) pair into the name tree under treeKey of the document's /Names ("Dests",
// "EmbeddedFiles"), made when there is none, where the sort order of the keys puts it. A key the tree
// holds already, or one given before, becomes the first of "key_2", "key_3", ... that is free, so that no
// entry hides another; a caller whose keys must stay as they are leaves such keys out itself.
void AddNameTreeEntries(TPdfDocument& document, std::string_view treeKey,
                        std::vector<std::pair<std::string, std::unique_ptr<TPdfBaseObject>>> entries);

// Enters each (key, filespec) pair into the document's /Names /EmbeddedFiles name tree, as
// AddNameTreeEntries does: no attachment hides another.
void AddEmbeddedFileEntries(TPdfDocument& document,
                            std::vector<std::pair<std::string, std::unique_ptr<TPdfBaseObject>>> entries);

// The name a filespec dictionary gives its file: /UF, else /F; empty when it has neither.
std::string FileSpecName(const TPdfDictionary& fileSpec);

// Writes the data of the filespec dictionary (its /EF /F or /EF /UF stream, decoded) into the folder
// under PlainFileName of its /UF or /F, through a temporary file renamed into place. Returns the
// path written; raises when the filespec dictionary has no usable name or data, or the write fails.
std::filesystem::path ExtractEmbeddedFile(const TPdfDictionary& fileSpec,
                                          const std::filesystem::path& folder);

// The attachments of an encrypted document whose data cannot be decrypted: their crypt filter's key
// is unknown (attachments with a password of their own, which nobody gave). Their names (/UF, else /F)
// come back, each once, in the order of the document's objects. With leaveOut their data are taken out
// of their filespec dictionaries, so that no copy of the document carries the encrypted bytes as if they
// were the file.
std::vector<std::string> UndecryptableEmbeddedFiles(TPdfDocument& document, bool leaveOut);
