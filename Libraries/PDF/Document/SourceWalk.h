// What a copy of a source's pages and document parts takes from its file, walked once for all of them.
//
// The walk follows what a copy follows from a page (its content, resources, annotations and the other
// keys a copy keeps) or from a value of the catalog (the outline, the form, ...), each indirect object
// once however many pages share it; it never goes into another page or the page tree, which a copy
// does not take along either. For every start it tells whether what it reaches holds data the file
// lost:
// - a reference to an object the table lists in use that cannot be found or read, or to a number the
//   table does not list at all in a document whose table was rebuilt (in a sound file such a reference
//   stands for null, which is no loss);
// - a stream the end of its file cut off (TPdfStream::BodyCut), an array or dictionary it cut off, or an
//   object whose newer version an update cut short lost, so that its older version stands;
// - a stream whose data turn bad before their end: its data are decoded to their end (after decryption,
//   whatever the security handler) and what they lost is marked on it (TPdfStream::DataBroken), so that
//   a copy keeps what reads of it. So are the data of every stream in a file whose reader had to mend it,
//   and in a sound file those whose raw bytes hold a block of zeros (what a storage that lost a block
//   leaves, in encrypted data as in plain ones). The bytes read and decoded for this are bounded by
//   multiples of the file's size; streams beyond these bounds are not judged.
// Of a page counts what it draws and shows: its content and the resources the content uses (forms,
// patterns and glyph procedures followed into, ContentUse.h), its annotations, and for a page with
// fields the form dictionary they belong to; a resource its dictionary lists and nothing uses does not.
// Whatever keeps the content from being followed whole counts every resource listed.
// Objects that lead to each other (an annotation and its pop-up, a field and its widgets) are judged
// together, strongly connected parts at a time, so that the answer for a page is the same whichever
// page was walked first. The work over a whole source is linear in what it reaches: every object is
// read once and its references are counted (TallyWork).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

class TContentParseCache;
class TPdfBaseObject;
class TPdfStream;
class TPdfDictionary;
class TPdfDocument;
class TPdfObjPageAttributes;
class IPdfObjectResolver;

class TSourceWalk {
 public:
  explicit TSourceWalk(TPdfDocument& source);
  ~TSourceWalk();
  TSourceWalk(const TSourceWalk&) = delete;
  TSourceWalk& operator=(const TSourceWalk&) = delete;

  // Called once for every dictionary the walk meets in the objects it reads (a stream's with isStream).
  std::function<void(const TPdfDictionary& dictionary, bool isStream)> OnDictionary;

  // Whether what a copy takes of the page reaches data its file lost.
  bool PageLosesData(const TPdfObjPageAttributes& page);
  // Whether the value (an entry of the catalog) reaches data its file lost.
  bool ValueLosesData(const TPdfBaseObject* value);

 private:
  struct TTarget {
    int32_t ObjectId;
    int32_t GenerationId;
    IPdfObjectResolver* Resolver;
  };
  struct TNode {
    int64_t Index = 0;
    int64_t Low = 0;
    bool OnStack = true;
    bool Lost = false;
  };
  struct TFrame {
    size_t Node;
    std::vector<TTarget> Targets;
    size_t Next = 0;
  };

  // The references in the direct objects of root (not followed into), and whether root itself holds
  // lost data; a page's own /Parent and the keys a copy leaves behind are passed over, and so is root's
  // entry skipKey.
  bool Gather(const TPdfBaseObject* root, bool pageRoot, std::vector<TTarget>& targets,
              std::string_view skipKey = {});
  // Whether what the lists of targets and the root's own lost data lead to hold lost data.
  bool AnyLosesData(bool rootLost, const std::vector<TTarget>& targets);
  // Whether the resources the page's content uses (ContentUse.h) hold lost data; true also when the
  // content cannot be followed whole.
  bool UsedResourcesLoseData(const TPdfObjPageAttributes& page);
  // Whether the object (a resource drawn) holds lost data in what is its own: all of it but its
  // /Resources, whose entries count as far as they are used.
  bool OwnPartsLoseData(const TPdfBaseObject& object);
  // Whether the page shows fields (widget annotations) of a form whose dictionary, or its default
  // resources, lost data.
  bool FieldsLoseData(const TPdfObjPageAttributes& page);
  // Whether the stream's data turn bad before their end (see the top); marks it so.
  bool DataBroken(TPdfStream& stream);
  // Whether the object the target names, and what it reaches, hold lost data.
  bool TargetLosesData(const TTarget& target);
  // Makes the node of a target not met before and puts its frame on the walk.
  void Enter(const TTarget& target, std::vector<TFrame>& frames);
  // Whether a reference that gave nothing stands for data the file lost.
  bool Missing(const TTarget& target);
  // Whether the file lost a part of the object a reference gave (TPdfObjectManager::TListing::lsPartly).
  bool PartlyLost(const TTarget& target);

  TPdfDocument& source_;
  std::unique_ptr<TContentParseCache> parseCache_;  // made on first need
  std::optional<bool> formLost_;                    // FieldsLoseData's verdict on the form, once known
  int64_t dataBudget_ = -1;                         // bytes the data check may still decode; -1: not set
  int64_t zeroScanBudget_ = 0;                      // raw bytes the look for zero blocks may still read
  std::unordered_map<int32_t, size_t> nodeOf_;      // object number -> node
  std::vector<TNode> nodes_;
  std::vector<size_t> stack_;  // nodes of the parts not yet judged
  int64_t nextIndex_ = 0;
};
