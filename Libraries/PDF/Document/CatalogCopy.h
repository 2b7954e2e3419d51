// Carrying the document-wide parts of one open document's catalog into another that its pages join:
// the attachments of /Names /EmbeddedFiles and /AF, the optional content of /OCProperties, the
// document's settings and extensions, and naming what is not carried. All copy through the same map as
// the pages (PageCopy.h), so a group or a file that a page refers to is one object in the target, and
// what leads to pages not taken stays out.
//
// Optional content keeps what every page showed and hid: the target's default configuration names
// every group it holds in /ON or /OFF as the group's source configuration set it, so that a group hidden
// in one input stays hidden whatever the base state of another.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Common/EnumSet.h"
#include "Libraries/PDF/Document/Catalog/OptionalContentVisibility.h"
#include "Libraries/PDF/File/CopyObjects.h"

class TPdfDocument;
class TPdfDictionary;
class TPdfXMPPacket;

// Enters the attachments of the source's /EmbeddedFiles name tree into the target's (see
// AddEmbeddedFileEntries for the names). Returns the number of attachments carried; carried receives
// the target's object numbers of their file specifications, when given.
int32_t AppendEmbeddedFiles(TPdfDocument& target, TPdfDocument& source, TPdfObjectIdMap& visitedRefs,
                            std::vector<int32_t>* carried = nullptr);

// Appends the associated files of the source's catalog (/AF) to the target's /AF, copied through the
// map (a file also in the attachments' tree is one object in the target). Returns the number carried;
// carried receives the target's object numbers of their file specifications, when given.
int32_t AppendAssociatedFiles(TPdfDocument& target, TPdfDocument& source, TPdfObjectIdMap& visitedRefs,
                              std::vector<int32_t>* carried = nullptr);

// What belongs to a source as a whole rather than to its pages, in parts a target takes whole or not at
// all: the settings (join_keys::kSettingCatalogKeys and /Extensions), the optional content
// (/OCProperties), the attachments (the /EmbeddedFiles tree and the catalog's /AF), and the description
// (the XMP packet of /Metadata).
enum class TDocumentPart { dpSettings, dpOptionalContent, dpAttachments, dpMetadata };
using TDocumentParts = TSet<TDocumentPart>;
inline constexpr TDocumentParts kAllDocumentParts{TDocumentPart::dpSettings, TDocumentPart::dpOptionalContent,
                                                  TDocumentPart::dpAttachments, TDocumentPart::dpMetadata};

// What one copy of the source's part costs a target: a share for every object the part holds, with what
// they refer to but pages, and the bytes of their streams; 0 when the source has none. The walk ends as
// soon as the cost passes stopAbove.
int64_t DocumentPartCopyCost(TPdfDocument& source, TDocumentPart part, int64_t stopAbove);
// The keys of the source's catalog that hold the part, spelled as UncarriedCatalogParts spells them
// ("/OCProperties", "/Lang", "/Names/EmbeddedFiles").
std::vector<std::string> DocumentPartKeys(TPdfDocument& source, TDocumentPart part);

// The document-wide settings of the source's catalog (join_keys::kSettingCatalogKeys) are taken where
// the target has none; the keys of those the target holds with another value go to notCarried
// ("/Lang"). The source's /Extensions join the target's, each developer's at the higher level.
void AppendDocumentSettings(TPdfDocument& target, TPdfDocument& source, TPdfObjectIdMap& visitedRefs,
                            std::vector<std::string>& notCarried);

// Makes a source's description (XMP packet) fit for a new document made of its pages: it claims no
// conformance (PDF/A, PDF/UA, PDF/X) the new document may not meet, and the document and instance ids it
// holds are new ones. The rest stays as it was; the dates and the producer follow the new document's
// information dictionary when it is saved (TPdfMetaData::SyncDocumentInfo).
void PrepareCarriedMetadata(TPdfXMPPacket& packet);

// The source's description (/Metadata) for a target that has none, made fit for it by
// PrepareCarriedMetadata, in a stream of its own; its title, author and subject fill those the target's
// information lacks or holds empty. A description whose packet does not read is not carried, and
// notCarried receives "/Metadata". True when carried.
bool AppendMetadata(TPdfDocument& target, TPdfDocument& source, std::vector<std::string>& notCarried);

// For a target whose save writes a description of its own from its information (PDF/A-1), in place of
// AppendMetadata: the title, author and subject of the source's description fill those the target's
// information lacks or holds empty, as AppendMetadata fills them, so that the description written says
// them too. Nothing when the source has no description that reads.
void TakeMetadataInformation(TPdfDocument& target, TPdfDocument& source);
// What of the source's description such a save does not say again goes to notCarried: "/Metadata" for a
// packet that does not read, the further packets of a stream that holds several, and the properties it
// states beside those the description written restates or makes anew (the dates, tool, producer,
// keywords, a title, author and subject of one item, the format, the document's identity, the source's
// version and claims of conformance): once, as join_keys::kXmpPropertiesPart. Nothing for a source
// without one.
void NoteMetadataNotRestated(TPdfDocument& source, std::vector<std::string>& notCarried);

// The given parts of what belongs to the source as a whole, for a target that takes its pages: the
// attachments and associated files (see AppendEmbeddedFiles for carriedFiles), the optional content,
// the description (see AppendMetadata) and the document's settings and extensions (see
// AppendDocumentSettings for notCarried).
void AppendDocumentParts(TPdfDocument& target, TPdfDocument& source, TPdfObjectIdMap& visitedRefs,
                         TDocumentParts parts, std::vector<std::string>& notCarried,
                         std::vector<int32_t>* carriedFiles = nullptr);

// The named destinations of a document made of pages of others (a join): the names of each source, in its
// catalog's /Dests dictionary and its /Names /Dests tree, lead to the copied pages under the names they
// had, so that a reader opening the joined file at a name from outside finds its page (links and
// bookmarks inside lead there by explicit destinations). A name the target holds already, its own or an
// earlier source's, and one whose page was not taken stay out. The names are entered once, after the
// last source: entering each source's would sort the growing tree again for every one.
class TNamedDestinationCopy {
 public:
  // Starts over with the names the target holds now.
  void Begin(TPdfDocument& target);
  // Takes the source's names whose pages are in visitedRefs, each as an explicit destination on the
  // copied page; returns the names left out, in the source's order (its /Dests dictionary's first). A
  // name the source holds twice is taken once.
  std::vector<std::string> Add(TPdfDocument& source, TPdfDocument& target, TPdfObjectIdMap& visitedRefs);
  // Enters the names taken since Begin into the target's /Names /Dests tree, made when there is none.
  void WriteTo(TPdfDocument& target);

 private:
  std::unordered_set<std::string> taken_;
  std::vector<std::pair<std::string, std::unique_ptr<TPdfBaseObject>>> entries_;
};

// The named destinations of a source read once for the many parts of a split: which name leads to which
// page, so that each part takes the names of its own pages (a burst of a long book would otherwise look
// at every name for every page). The source must stay open and unchanged while the index is used.
class TNamedDestinationIndex {
 public:
  // The names of the catalog's /Dests dictionary, then those of the /Names /Dests tree; a name held twice
  // counts once.
  explicit TNamedDestinationIndex(TPdfDocument& source);
  // Enters the names whose pages the map holds into the target's /Names /Dests tree, each as an explicit
  // destination on the copied page, in the source's order.
  void WriteTo(TPdfDocument& target, TPdfDocument& source, TPdfObjectIdMap& visitedRefs) const;
  // The names that lead to no page of the source, in its order: no part takes them.
  const std::vector<std::string>& LeadingNowhere() const { return nowhere_; }

 private:
  struct TName {
    std::string Key;  // the name's bytes
    const TPdfBaseObject* Value;
  };
  std::vector<TName> names_;
  std::unordered_multimap<int32_t, size_t> byPage_;  // source page object number -> name
  std::vector<std::string> nowhere_;
};

// The parts of the source's catalog and of its /Names dictionary that a join does not carry
// (JoinCarriedKeys.h), in the order the source holds them.
std::vector<std::string> UncarriedCatalogParts(TPdfDocument& source);
// Adds the keys of the page that a copy leaves behind ("/Page/AA") to parts.
void AddUncarriedPageParts(const TPdfDictionary& page, std::vector<std::string>& parts);

// A part not carried in words: what it is, with its key; a key not known here as it stands. Parts of
// one thing (the structure tree and the pages' places in it) give the same words.
std::string CatalogPartText(std::string_view part);
// The words of each part, once for the parts of one thing, in the order of the parts.
std::vector<std::string> CatalogPartTexts(const std::vector<std::string>& parts);

// Adds the source's optional content groups to the target's /OCProperties (made when it has none):
// /OCGs, the default configuration's /ON, /OFF, /Order, /RBGroups, /AS and /Locked, and the other
// configurations of /Configs. True when groups were carried.
bool AppendOptionalContent(TPdfDocument& target, TPdfDocument& source, TPdfObjectIdMap& visitedRefs);

// A source's optional content groups, read once for the many targets that take its pages without its
// whole optional content: each group's object number with its place in /OCGs, and the groups the
// default configuration hides.
struct TOptionalContentGroups {
  std::unordered_map<int32_t, int32_t> Places;
  std::unordered_set<int32_t> Hidden;
};
TOptionalContentGroups ReadOptionalContentGroups(TPdfDocument& source);

// Gives the target the groups of the source that its copies so far hold (in visitedRefs: those its pages
// draw in), in the source's order, each in the default configuration's /ON or /OFF as the source had it:
// what the source hid stays hidden without the rest of its configuration. The work is in the size of
// visitedRefs, not of the source's groups. True when groups were carried.
bool AppendReachedOptionalContent(TPdfDocument& target, const TPdfObjectIdMap& visitedRefs,
                                  const TOptionalContentGroups& groups);

// The 0-based indexes of the pages whose resources or annotations refer to a hidden group, directly or
// through a form, or to a membership dictionary that hides or cannot be evaluated: content that would
// show if the optional content were dropped.
// A document too large to look through whole counts every page not looked at.
std::vector<int32_t> PagesWithHiddenContent(TPdfDocument& document);
