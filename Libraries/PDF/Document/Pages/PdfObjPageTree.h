// The page tree of a document as one flat, 0-based list of pages in reading order.
//
// On first use the tree is walked once: every /Pages node and page dictionary in the object table is
// replaced by its typed object (TPdfDictPageNode, TPdfObjPageAttributes), the /Resources, /MediaBox and
// /CropBox that nodes pass down are given to the pages that lack them, the rotation in effect is noted
// per page, and repeated or direct kids are repaired.
//
// Hostile trees, and what is done about them:
// - The walk keeps an explicit stack instead of recursing, so a tree nested thousands deep costs
//   memory in proportion, never the thread's stack. The checks of validity and balance do the same.
// - A kid that leads back to one of its own ancestors (the root included) is a loop: it is removed from
//   /Kids and the document is marked repaired, so every walk ends.
// - A page that /Kids names a second time, on the same or another path, is shown at every place: the
//   repeat becomes a copy of its own in the table (its /Kids entry points to the copy, its /Parent to
//   the node that lists it), taking what the nodes above this place pass down. Every page can then be
//   changed and written apart, and no object is the kid of two nodes. Past kMaxRepeatCopies copies,
//   or once the copies hold kMaxRepeatWeight objects and annotation entries in all (a page of many
//   annotations costs each copy that many), further repeats are removed instead.
// - A /Pages node that /Kids names a second time is damage: the repeat is removed from /Kids and the
//   document marked repaired. Each node is expanded once, so the pages found never outnumber the kids
//   the file lists (a tree whose nodes each name the next twice would otherwise double at every level).
// - A kid whose object is missing or cannot be read (a damaged file) keeps its place as an empty page
//   of the size passed down or of its nearest readable neighbour, marked IsStandIn, so that the pages
//   after it keep their numbers and whoever takes it over can say what was lost. Stand-ins share the
//   budget of copies.
// - A node that lost kids (the end of the file cut its /Kids, or a kid stood in for what may have been a
//   node of many pages) has the pages its /Count announces beyond those found below it stand in at its
//   end, and so has a damaged linearized file the pages its parameters claim beyond those of its tree:
//   every page the file announced is then there or named. Such claims are believed only as far as the
//   bytes held can pay for them (one stand-in for every few bytes), so that a count of a billion in a
//   file of a few bytes makes no document of a billion pages.
// - When the tree gives no page although it should (no usable /Pages, a broken one, a cut loop), the
//   objects of /Type /Page are taken in the order they stand in the file, with what their /Parent
//   chains pass down, and given a tree of their own; the document is marked repaired.
// - /Parent chains followed upwards (counting after an insertion) stop at a node met before.
// - A page that inherits its /Rotate from a node gets it written into its own dictionary when the tree
//   is rebuilt, because the old nodes no longer pass it down.
//
// Balanced appending (a document that grows by thousands of pages written out as they come): pages
// appended at the end go into nodes of at most 10 kids with every page at the same depth, so
// each page has its final /Parent on arrival and can leave memory at once. When the root is full, its
// kids move down into a new node (all nodes stay in memory; a page never moves). A page written out
// keeps only its object number in the list; it is read again from the document's file on use once the
// document has one.
//
// Pointers: the list holds the table's typed objects. A generic object is replaced only after the table
// is seen to hold exactly it, and is never touched afterwards; objects already typed are kept as they
// are, so nothing handed out earlier is freed by a second walk.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Libraries/PDF/Document/Pages/PdfObjPageAttributes.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageNode.h"
#include "Libraries/PDF/Objects/PdfFactories.h"
#include "Libraries/PDF/Progress/PdfProgress.h"

class TPdfObjectManager;

// The copies of repeated pages and the stand-ins that the walks of several page trees make together
// (the inputs of one join): each walk draws on it, so that the bounds hold for all of them at once.
struct TPageRepeatBudget {
  int32_t Copies = 0;
  int64_t Weight = 0;
};

class TPdfPageTree : public TObject {
 public:
  // The catalog whose /Pages the tree rebuilds; the object manager's working copy unless the document
  // gives its own.
  using TCatalogProvider = std::function<TPdfDictionary*()>;

  TPdfPageTree(TPdfObjectManager* objectManager, TFontManagerPtr fontManager, TObject* document = nullptr);
  ~TPdfPageTree() override;
  TPdfPageTree(const TPdfPageTree&) = delete;
  TPdfPageTree& operator=(const TPdfPageTree&) = delete;

  void SetCatalogProvider(TCatalogProvider provider) { catalogProvider_ = std::move(provider); }
  // Receives the open and close actions of every page (the document passes them to its action handler).
  TPageActionEvent OnPageAction;

  // Forgets the pages and the root (when the document is closed).
  void Clear();
  // Walks the tree once; errors become "Fehler bei Seiteninitialisierung: %s".
  void InitPageTree();
  bool Initialized() const { return initialized_; }
  // The typed root; nullptr when the document has no usable /Pages.
  TPdfDictPageNode* RootNode();

  int32_t PageCount();
  // The places in the tree left without a page: past the budget of copies, kids that repeat a page or
  // stand for an unreadable one are removed (a damaged or hostile file), and counted here.
  int32_t PagesLeftOut() const { return pagesLeftOut_; }
  // Shares the bounds of copies and stand-ins with other trees: set before the first walk. A tree walked
  // again gives back what its last walk drew.
  void SetRepeatBudget(std::shared_ptr<TPageRepeatBudget> budget) { repeatBudget_ = std::move(budget); }
  // What the last walk drew on the shared budget.
  const TPageRepeatBudget& RepeatsDrawn() const { return repeatDrawn_; }
  // The page at the 0-based index (the tree is not walked here).
  TPdfObjPageAttributes* GetPageAttributes(int32_t index) const;
  TPdfObjPageAttributes* Page(int32_t index) const { return GetPageAttributes(index); }
  // The index a PDF object stands for: a number (a destination naming its page by number), a page
  // object or a reference to one; -1 for anything else.
  int32_t FindPage(const TPdfBaseObject* object);

  // A new page of 595 x 842 at the index.
  TPdfObjPageAttributes* InsertPage(int32_t pageNumber);
  // A page already registered in the object table (a copied page).
  void InsertExistingPage(int32_t pageNumber, TPdfObjPageAttributes* page);
  void RemoveSignatures();

  // From now on pages appended at the end keep the parent they get (see above). Pages the document holds
  // already are hung into the balanced form first.
  void BeginBalancedAppend();
  bool AppendsBalanced() const { return !appendPath_.empty(); }
  // Pages may go anywhere again (pages written out are read back where that needs them).
  void EndBalancedAppend();
  // Brings the page's changed content and resources into its dictionary (what PrepareWriting does for
  // every page), before it is written out on its own.
  void PreparePageWriting(int32_t index);
  // The page at the index, object objectId, was written out and its object freed: the list keeps its
  // number only.
  void PageWritten(int32_t index, int32_t objectId);
  bool IsWritten(int32_t index) const {
    return index >= 0 && size_t(index) < pageList_.size() && !pageList_[size_t(index)];
  }
  bool HasWrittenPages() const { return writtenCount_ > 0; }

  // The object numbers of the pages, and of the annotations that pages list in /Annots with the pages
  // that list them: what a copy of some of the pages must not pull in through references to the others.
  // Read once after the list last changed (walked, inserted into, rebuilt); the /Annots arrays as they
  // stood then.
  struct TPageReferences {
    std::unordered_set<int32_t> Pages;
    // An annotation and the first page that lists it; further pages that list it are in
    // MoreAnnotationPages.
    std::unordered_map<int32_t, int32_t> AnnotationPage;
    std::unordered_multimap<int32_t, int32_t> MoreAnnotationPages;
  };
  const TPageReferences& PageReferences();

  bool CheckTreeIsValid();
  bool CheckTreeIsBalanced();
  // Rebuilds the tree from the list: nodes of at most 10 kids, every page at the same depth.
  void RebuildPageTree();
  // Gives unnamed annotations of pages with several annotations a /NM, and every annotation a /Rect.
  void Add_NM_Enties();
  // Writes changed content and resources of the pages back into their dictionaries.
  void PrepareWriting();

  const std::shared_ptr<IPdfProgress>& Progress() const { return progress_; }
  void SetProgress(std::shared_ptr<IPdfProgress> progress) { progress_ = std::move(progress); }

 private:
  struct TInherited {
    const TPdfBaseObject* Resources = nullptr;
    const TPdfBaseObject* MediaBox = nullptr;
    const TPdfBaseObject* CropBox = nullptr;
    int32_t Rotate = 0;
  };
  struct TWalkFrame {
    TPdfDictPageNode* Node;
    TPdfArray* Kids;
    int32_t Index;
    TInherited Inherited;
    uint64_t Key;          // number and generation of the node; 0 for none
    size_t FirstPage = 0;  // the size of the page list when the node was entered
    bool LostKid = false;  // a kid stood in for an object that could not be read
  };
  struct TWalkState {
    std::unordered_set<uint64_t> Reached;    // every reference met so far
    std::unordered_set<uint64_t> Ancestors;  // the nodes on the stack
    // The keys a page received from the nodes above it (bits of kInheritedKeys).
    std::unordered_map<const TPdfDictionary*, uint8_t> InheritedKeys;
    int32_t Copies = 0;  // copies of repeated pages and stand-ins for unreadable ones
    bool Cut = false;    // a kid was removed
    int64_t Weight = 0;  // what the copies hold and list (RepeatWeight), stand-ins one each
    // The weight of a copy of each page repeated.
    std::unordered_map<const TPdfDictionary*, int64_t> Weights;
    bool StandIns = false;
    // The kids removed stand in their arrays as these placeholders until the walk ends.
    std::unordered_set<const TPdfBaseObject*> Placeholders;
    std::vector<TPdfArray*> Shortened;
    std::unordered_set<const TPdfArray*> ShortenedSet;
    // Stand-ins that announced counts may still make (see the top of this file).
    int64_t ClaimsLeft = 0;
  };

  void Walk();
  void WalkStep(TWalkState& state, std::vector<TWalkFrame>& stack);
  // Takes a kid of parent (any kind but "Pages" is a page); a /Pages node is pushed onto the stack.
  void VisitKid(TPdfDictionary* kid, bool isPage, int32_t objectId, int32_t generationId, uint64_t key,
                TPdfDictPageNode* parent, const TInherited& inherited, TWalkState& state,
                std::vector<TWalkFrame>& stack);
  // The kid at the frame's index leaves /Kids (when the walk ends); the document counts as repaired.
  void RemoveKid(TWalkFrame& frame, TWalkState& state);
  // The node of the frame, which the walk leaves now: when it lost kids, the pages its /Count announces
  // beyond those found below it stand in at its end.
  void StandInForCount(const TWalkFrame& frame, TWalkState& state, std::vector<TWalkFrame>& stack);
  // The pages a damaged linearized file claims beyond those its tree gave stand in at the end.
  void StandInForLinearizedClaim(TWalkState& state);
  // count stand-ins appended to the page list, each below parent (none: below no node); fewer when the
  // claims or the copies run out (those left out are counted in pagesLeftOut_).
  void AppendClaimedStandIns(int64_t count, TPdfDictPageNode* parent, const TInherited& inherited,
                             TWalkState& state, std::vector<TWalkFrame>& stack);
  // The kid at the frame's index, whose object is missing or cannot be read, is replaced by an empty
  // page (IsStandIn); the document counts as repaired.
  void StandIn(TWalkFrame& frame, TWalkState& state, std::vector<TWalkFrame>& stack);
  // Gives stand-ins without a box of their own or from above that of their nearest readable neighbour.
  void SizeStandIns();
  // The kid at the frame's index is replaced by the reference (to a new indirect object), which is
  // then walked.
  void ReplaceKid(TWalkFrame& frame, std::unique_ptr<TPdfReference> reference, TWalkState& state,
                  std::vector<TWalkFrame>& stack);
  // Whether a walk that found no page met a tree that should have had some.
  bool TreeMayHoldPages(const TWalkState& state);
  // The page objects of the file in the order they stand there (a linearized file's first page first),
  // given a tree of their own; the pages a linearized file claims beyond them stand in at the end.
  void CollectLoosePages(TWalkState& state);
  // A new empty page (IsStandIn) below parent, registered in the table; counted as a copy.
  std::unique_ptr<TPdfReference> NewStandIn(TPdfDictPageNode* parent, TWalkState& state);
  // What the page's /Parent chain would pass down to it.
  void InheritAlongParents(TPdfObjPageAttributes& page);
  // The typed object of the table entry (objectId, generationId), which must hold generic; nullptr when
  // it does not.
  template <class T>
  T* Typify(TPdfDictionary* generic, int32_t objectId, int32_t generationId, std::unique_ptr<T> typed);
  std::unique_ptr<TPdfObjPageAttributes> NewPage() const;
  void PreparePage(TPdfObjPageAttributes& page);
  void InsertPageObject(int32_t pageNumber, TPdfObjPageAttributes* page,
                        std::unique_ptr<TPdfReference> reference);
  void CheckPageNumber(int32_t pageNumber);
  // Forgets what was built from the list (after every change of it).
  void ListChanged();
  TPdfDictionary* Catalog();
  std::unique_ptr<TPdfReference> ReferenceTo(const TPdfBaseObject& object) const;
  void WriteBackContent(TPdfObjPageAttributes& page);
  // Hangs the page below the last node of the balanced form, making nodes as needed.
  void AppendBalanced(TPdfObjPageAttributes& page, std::unique_ptr<TPdfReference> reference);
  // A new empty /Pages node in the table, hung below parent when one is given.
  TPdfDictPageNode* NewNode(TPdfDictPageNode* parent);
  // Appends node to the parent's kids and names the parent in it.
  void HangNode(TPdfDictPageNode& node, TPdfDictPageNode& parent);
  // The typed page read again for a page written out; raises when it cannot be read.
  TPdfObjPageAttributes* ReloadWrittenPage(size_t index) const;
  // Every written page read again (before walks that need them all).
  void LoadWrittenPages();
  void WriteBackResources(TPdfObjPageAttributes& page);

  TPdfObjectManager* objectManager_;
  TFontManagerPtr fontManager_;
  TObject* document_;
  // nullptr for a page written out, whose number is then in writtenIds_.
  mutable std::vector<TPdfObjPageAttributes*> pageList_;
  std::vector<int32_t> writtenIds_;
  mutable int32_t writtenCount_ = 0;
  // The balanced form's root and its last node on every level down to the node pages go into.
  std::vector<TPdfDictPageNode*> appendPath_;
  std::unordered_map<const TPdfBaseObject*, int32_t> pageIndex_;  // built on demand by FindPage
  std::unique_ptr<TPageReferences> pageReferences_;               // built on demand by PageReferences
  bool initialized_ = false;
  int32_t pagesLeftOut_ = 0;
  std::shared_ptr<TPageRepeatBudget> repeatBudget_;
  TPageRepeatBudget repeatDrawn_;  // what the last walk drew on repeatBudget_
  TPdfDictPageNode* rootNode_ = nullptr;
  std::shared_ptr<IPdfProgress> progress_;
  TCatalogProvider catalogProvider_;
};
