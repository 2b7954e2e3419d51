// The writer behind the object manager's saves: full save, incremental update, linearized hand-off and
// FDF save, and the encryption hooks that prepare a save. Internal to the object manager (it works on
// the manager's table, trailers and source); callers use TPdfObjectManager.
//
// Safe forms chosen here, and why:
//
// - A cancelled save removes nothing. The walk that finds unreachable objects removes them only when it
//   ran to its end; a cancel there ends the save with False. Object streams made for the save are
//   taken apart again when the body fails or is cancelled, so the table is never left pointing into
//   streams that were not written.
//
// - Large files are streamed. A save into a file (SaveToFile) loads each stream only when it is
//   walked or written and lets go of it again when it was loaded for the save and not changed; its
//   table entry keeps the offset of the source until the new file has replaced the target, so a save
//   that fails leaves a document that still reads its old file. Untouched streams are copied as their
//   raw bytes, never decoded.
//
// - Offsets of an incremental update count from the header signature, like those of the file it
//   extends, also when junk stands before the header.
//
// - The linearizer hand-off: the temporary input and output files are created exclusively in the
//   private temp folder; the owner password is passed only to the OnLinearize handler, never to a log
//   or a status text. Without a handler, or when it fails, the plain file is delivered and the status
//   says that it was not linearized.
//
// - A file identifier made for a save or for encryption is 16 bytes from the cryptographic random
//   source.
//
// - A save whose file does not take the target's place is taken back whole (InvalidateLastUpdate):
//   after an update every object it wrote, from whatever revision, is changed again and points into
//   the source as before; after a full save every object counts as changed. The document stays
//   modified, and the next save writes every change.
//
// - A document of version 2 or later is encrypted with everything the 1.x versions brought: the
//   strongest method, the newer permissions and metadata in clear text are all available.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Libraries/PDF/File/ObjectManagerImpl.h"
#include "Libraries/PDF/File/TableWalk.h"
#include "Libraries/PDF/File/XRefRead.h"

// The status raised when a linearized save delivers the plain file.
inline constexpr const char* kSaveNotLinearized = "Dokument wurde nicht linearisiert.";

class TPdfDocumentWriter {
 public:
  explicit TPdfDocumentWriter(TPdfObjectManagerImpl& manager) : manager_(manager) {}

  // A stream let go after it was written: its table entry keeps the source's offset until the written
  // file becomes the source (ApplyReleased).
  struct TReleasedStream {
    int32_t ObjectID;
    int64_t OutputOffset;
  };

  // With released (a save into a file that becomes the source), streams loaded for the save are let
  // go once written and listed there.
  bool SaveDocument(TStream& stream, TPdfSaveContext& context, std::vector<TReleasedStream>* released);
  bool SaveToFile(const std::string& fileName, TPdfSaveContext& context);
  bool SaveUpdate(TStream& stream, TPdfSaveContext& context);
  void InvalidateLastUpdate();
  bool SaveDocumentLinearized(TStream& stream, TPdfSaveContext& context);
  bool SaveFDFDocument(TStream& stream, TPdfSaveContext& context);
  void AddSecurity(TSecurityParams& securityParams, TPasswordHandler* passwordHandler);
  // Encryption asked for as "compatible" is made again when the version changed since: the method,
  // the permissions and the metadata choice follow the version the file is written with.
  void SettleCompatibleSecurity();
  void GetSecurityParams(TSecurityParams& securityParams);
  void DecryptDocument();
  TEncryptionMethod GetBestEncryptionMethod() const;

 private:
  // The 1.x minor version whose features the document's version includes (7 for version 2 on).
  int32_t FeatureMinorVersion() const;
  TXRefEntries& Table() { return *manager_.entries_; }
  bool Aborted() const { return manager_.progress_ && manager_.progress_->GetAborted(); }
  // Loads what the save cannot read again later: everything, or (for a streamed save) the objects that
  // lie in object streams, which the save takes apart.
  bool LoadForSave(bool streamed);
  void CompressToObjectStreams(TPdfDictTrailer& trailer, bool releaseLoadedStreams);
  void WriteObjects(TPdfDictTrailer& trailer, TStream& stream, TPdfSaveContext& context,
                    std::vector<TReleasedStream>* released);
  void WriteXRef(TPdfDictTrailer& trailer, TStream& stream, TPdfSaveContext& context);
  // The completion of a streamed save (StreamedSave.cpp): the header line written again
  // with the version the document has now, the objects of the output entered as written (they are
  // neither walked nor written again), and then listed in the section with their offsets.
  void RewriteHeader(TStream& stream, const TWrittenAhead& ahead);
  void EnterWrittenAhead(const TWrittenAhead& ahead);
  void ListWrittenAhead(const TWrittenAhead& ahead);
  // Entries that the body did not write leave the table, so it holds exactly what the file holds.
  void DropUnwritten();
  // Undoes CompressToObjectStreams after a failed body.
  void UndoObjectStreams();
  // The entries an update wrote point into the source again and count as changed; its cross-reference
  // stream goes.
  void RestoreWrittenEntries(const TPdfObjectManagerImpl::TLastSave& update);
  // The new source after a streamed save.
  void ApplyReleased(const std::vector<TReleasedStream>& released, const std::string& fileName);

  TPdfObjectManagerImpl& manager_;
  std::unique_ptr<TPdfXRefSection> section_;
  TObjectKeySet written_;
  std::vector<int32_t> objectStreams_;  // numbers of the object streams of this save, in creation order
};
