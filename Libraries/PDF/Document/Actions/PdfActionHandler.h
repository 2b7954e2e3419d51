// Reads action dictionaries and destinations of a document into the action objects of PdfActions.h, and
// runs actions with their /Next chains.
//
// Parsing never raises for malformed input: wrong kinds are skipped. /Next chains are read each action
// dictionary once (a chain that returns to an action already read ends there) and no deeper than
// kMaxActionDepth; named destinations are followed a few steps only; hide targets nest at most
// kMaxActionDepth arrays deep.
#pragma once

#include <functional>
#include <memory>
#include <unordered_set>

#include "Common/Object.h"
#include "Libraries/PDF/Document/Actions/PdfActions.h"

class TPdfDocument;
class TPdfStream;

inline constexpr int32_t kMaxActionDepth = 64;

// Sender (the handler), the action, and Handled, which the handler sets to keep the action from
// running itself.
using TActionEvent = std::function<void(TObject* sender, TPdfCustomAction& action, bool& handled)>;

class TPdfActionHandler : public TObject {
 public:
  TPdfActionHandler() = default;

  TPdfDocument* Document() const { return FDocument; }
  void SetDocument(TPdfDocument* document) { FDocument = document; }
  bool InOpenAction() const { return FInOpenAction; }
  TActionEvent OnAction;
  // What running an action may do; the default environment (every effect off) unless set.
  void SetEnvironment(TPdfActionEnvironment* environment) { FEnvironment = environment; }
  TPdfActionEnvironment& Environment() const {
    return FEnvironment ? *FEnvironment : DefaultActionEnvironment();
  }

  // A new action for an action dictionary (or a reference to one); nullptr for anything else.
  std::unique_ptr<TPdfCustomAction> ParseActionObject(const TPdfBaseObject* actionObj);
  // Fills the destination from an explicit destination, a name or a string (named destinations).
  void ParseDestination(TPdfDestination& destination, const TPdfBaseObject* destinationObj);
  void ParseSoundAction(TPdfSoundAction& action, const TPdfDictionary& actionDict);
  void ParseSoundAction(TPdfSoundAction& action, TPdfStream& soundStream);
  void ParseHideAction(TPdfHideAnnotAction& action, const TPdfDictionary& actionDict);

  // Parses and runs the action with its chain.
  void Execute(const TPdfBaseObject* actionObj);
  // Runs the action with its chain: each action is offered to OnAction and otherwise runs itself.
  void Execute(TPdfCustomAction* action);

  // The file name of an action's filespec dictionary (/F or /UF, or of its /Win or /DOS dictionary).
  static std::string ParseFileSpecification(const TPdfDictionary& dictionary);

 private:
  std::unique_ptr<TPdfCustomAction> ParseAction(const TPdfBaseObject* actionObj,
                                                std::unordered_set<const TPdfDictionary*>& seen,
                                                int32_t depth);
  void ParseSetOCGStateAction(TPdfSetOCGAction& action, const TPdfDictionary& dictionary);
  void ParseRenditionAction(TPdfRenditionAction& action, const TPdfDictionary& dictionary);
  void ExecuteActionChain(TPdfCustomAction* action, int32_t depth);

  TPdfDocument* FDocument = nullptr;
  bool FInOpenAction = false;
  TPdfActionEnvironment* FEnvironment = nullptr;
};
