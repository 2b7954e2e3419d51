/*
 * Reads a glyph program into a tree of operator nodes. LoadFromStream resets the counters and
 * starts Read, which stacks numbers and passes operators to DoOperator; that moves the arguments
 * into a node on the target list. A subroutine call re-enters Read with the same list and stack,
 * an accented character with a separate list and fresh stack per component, and both share the
 * nesting counter and the byte budget. Malformed input returns false up the call chain, while
 * stack underflow and overflow throw. Loading appends to the operator list, so a reused object
 * needs Clear first.
 */
#include "Libraries/Font/Type1Charstring.h"

#include "Libraries/Font/PostScriptInterpreter.h"
#include "Libraries/Font/Type1CharstringParser.h"

namespace {

constexpr int32_t kMaxSubrNesting = 10;
// Two literals, because a hex escape swallows the hex digits after it: joined, the b and e of the
// second half would belong to the escape.
const char* const kOverflow =
    "Type1 Charstring Argumentstack\xC3\xBC"
    "berlauf";
const char* const kUnderflow = "Type1 Charstring Argumentstackunterlauf";

bool ReadByte(TStream& stream, uint8_t& b) {
  return stream.Read(&b, 1) == 1;
}

}  // namespace

int32_t TType1Node::IntValue() const {
  RaiseAssertion("Assertion fehlgeschlagen");
}

// Arguments lie in the order they were popped, so argument 0 is the divisor: 7 2 div holds 2, 7
// and yields 3, cut towards zero. An operator other than div asserts; a zero divisor or a wrong
// argument count gives 0.
int32_t TType1Op::IntValue() const {
  KV_ASSERT(MyOperator == 3084);
  if (args_.size() != 2) return 0;
  const int32_t divisor = args_[0]->IntValue();
  if (divisor == 0) return 0;
  // Divided in 64 bits, since -2147483648 / -1 does not fit in 32.
  return int32_t(int64_t(args_[1]->IntValue()) / divisor);
}

void TType1ArgumentStack::Push(std::unique_ptr<TType1Node> node) {
  if (Count() >= kSize) throw TType1CharstringException(kOverflow);
  items_.push_back(std::move(node));
}

std::unique_ptr<TType1Node> TType1ArgumentStack::Pop() {
  if (items_.empty()) throw TType1CharstringException(kUnderflow);
  auto node = std::move(items_.back());
  items_.pop_back();
  return node;
}

TType1Node* TType1ArgumentStack::GetItem(int32_t i) const {
  if (i < 1) throw TType1CharstringException(kUnderflow);
  if (i > Count()) throw TType1CharstringException(kOverflow);
  return items_[size_t(i - 1)].get();
}

// Moves the item out but keeps its empty slot, so the other indexes hold while a caller takes
// several. The stack has to be cleared afterwards.
std::unique_ptr<TType1Node> TType1ArgumentStack::Take(int32_t i) {
  GetItem(i);
  return std::move(items_[size_t(i - 1)]);
}

void TType1Charstring::Clear() {
  psOperandStack_.clear();
  opList_.Clear();
}

// Looks at the top-level list: a lone endchar (14), or hsbw (13) and endchar. A subroutine call
// adds a node of its own, so a glyph with one does not count as a space.
bool TType1Charstring::IsSpaceCharacter() const {
  auto op = [&](int32_t i) {
    auto* o = dynamic_cast<TType1Op*>(opList_.GetOperator(i));
    return o ? int32_t(o->MyOperator) : -1;
  };
  if (opList_.Count() == 1) return op(0) == 14;
  if (opList_.Count() == 2) return op(0) == 13 && op(1) == 14;
  return false;
}

void TType1Charstring::LoadFromStream(TStream& charStream,
                                      const std::vector<const TMemoryStream*>& type1Charstrings,
                                      const std::vector<std::string>& type1Charnames,
                                      const TStreamArray& subrs) {
  charstrings_ = &type1Charstrings;
  charnames_ = &type1Charnames;
  subrs_ = &subrs;
  nestedCallCount_ = 0;
  parsed_ = 0;
  TType1ArgumentStack stack;
  isValid_ = Read(charStream, opList_, stack);
}

bool TType1Charstring::Read(TStream& stream, TType1OpList& target, TType1ArgumentStack& stack) {
  const size_t size = size_t(stream.GetSize());
  // parsed_ stays at or below WorkBudget, so the unsigned subtraction does not wrap. The full size
  // is charged before reading, and again for a second call of the same subroutine: with 90 of 100
  // bytes used, a stream of 11 is refused.
  if (size > WorkBudget - parsed_) return false;
  parsed_ += size;
  stream.SetPosition(0);
  uint8_t b = 0;
  while (ReadByte(stream, b)) {
    if (b >= 32) {
      int32_t value = 0;
      if (!ReadType1Number(b, stream, value)) return false;
      stack.Push(std::make_unique<TType1Arg>(value));
      continue;
    }
    uint16_t op = b;
    // 12 introduces a two-byte operator; 12 12 becomes 3072 + 12 = 3084.
    if (b == 12) {
      uint8_t escape = 0;
      if (!ReadByte(stream, escape)) return false;
      op = uint16_t(3072 + escape);
    }
    if (!DoOperator(op, stream, target, stack)) return false;
  }
  return true;
}

// Takes the n lowest arguments and drops the rest: of three values before an hstem the first two
// are used. With too few, no node is added and the stack stays as it was.
bool TType1Charstring::Take(uint16_t op, int32_t n, TType1OpList& target, TType1ArgumentStack& stack) {
  if (stack.Count() < n) return false;
  auto node = std::make_unique<TType1Op>(op);
  for (int32_t i = 1; i <= n; ++i)
    node->AddArg(stack.Take(i));
  target.AddOp(std::move(node));
  stack.Clear();
  return true;
}

// A component gets a stack of its own, so it cannot disturb the caller's arguments. Index 0 reads
// nothing and leaves the list empty.
bool TType1Charstring::ReadComponent(int32_t index, TType1OpList& target) {
  if (index <= 0) return true;
  TType1ArgumentStack fresh;
  TMemoryStream copy((*charstrings_)[size_t(index)]->Bytes());
  return Read(copy, target, fresh);
}

bool TType1Charstring::DoOperator(uint16_t op, TStream& stream, TType1OpList& target,
                                  TType1ArgumentStack& stack) {
  switch (op) {
    case 1:
    case 3:
    case 5:
    case 21:
    case 3072 + 33:
      return Take(op, 2, target, stack);
    case 4:
    case 22:
    case 6:
    case 7:
      return Take(op, 1, target, stack);
    case 8:
    case 3072 + 1:
    case 3072 + 2:
      return Take(op, 6, target, stack);
    case 9:
    case 14:
    case 3072 + 0:
      return Take(op, 0, target, stack);
    case 30:
    case 31:
      return Take(op, 4, target, stack);
    case 13:
      // Has to come before Take, which empties the stack.
      if (stack.Count() >= 2) width_ = stack.GetItem(2)->IntValue();
      return Take(op, 2, target, stack);
    case 3072 + 7:
      if (stack.Count() >= 4) width_ = stack.GetItem(3)->IntValue();
      return Take(op, 4, target, stack);
    case 11:
      // The stack is left alone, so values a subroutine computed reach its caller.
      target.AddOp(std::make_unique<TType1Op>(op));
      return true;
    case 0:
    case 15:
      stack.Clear();
      return false;
    case 10: {
      if (stack.Count() == 0) return false;
      const int32_t index = stack.Pop()->IntValue();
      if (!subrs_ || index < 0 || index >= subrs_->Count()) return false;
      if (++nestedCallCount_ > kMaxSubrNesting) return false;
      TMemoryStream subr(subrs_->GetItem(index).Bytes());
      // Same list and same stack: the subroutine's operators land in line, followed by the node of
      // the call itself.
      const bool ok = Read(subr, target, stack);
      --nestedCallCount_;
      target.AddOp(std::make_unique<TType1Op>(op));
      return ok;
    }
    case 3072 + 12: {
      if (stack.Count() < 2) return false;
      auto node = std::make_unique<TType1Op>(op);
      // The divisor is popped first and becomes argument 0, as IntValue expects. The quotient
      // stays on the stack unevaluated.
      node->AddArg(stack.Pop());
      node->AddArg(stack.Pop());
      stack.Push(std::move(node));
      return true;
    }
    case 3072 + 16: {
      psOperandStack_.clear();
      auto node = std::make_unique<TType1Op>(op);
      const int32_t number = stack.GetItem(stack.Count())->IntValue();
      node->AddArg(stack.Pop());
      // Hint replacement: the argument is dropped and 3 is left for the next pop, so a callsubr
      // after it runs subroutine 3 instead of the one named.
      if (number == 3) {
        const int32_t n = stack.Pop()->IntValue();
        KV_ASSERT(n == 1);
        stack.Pop();
        psOperandStack_.push_back(std::make_unique<TType1Arg>(3));
      } else {
        const int32_t n = stack.Pop()->IntValue();
        // Popping from the top puts the first argument last here, so it is returned first: for a b
        // c, the next pop gives a.
        for (int32_t i = 0; i < n; ++i)
          psOperandStack_.push_back(stack.Pop());
      }
      target.AddOp(std::move(node));
      return true;
    }
    case 3072 + 17:
      target.AddOp(std::make_unique<TType1Op>(op));
      if (psOperandStack_.empty()) return false;
      stack.Push(std::move(psOperandStack_.back()));
      psOperandStack_.pop_back();
      return true;
    case 3072 + 6: {
      if (stack.Count() < 5) return false;
      const int32_t bchar = stack.GetItem(4)->IntValue();
      const int32_t achar = stack.GetItem(5)->IntValue();
      if (bchar < 0 || bchar > 255 || achar < 0 || achar > 255) return false;
      // Maps a code to a glyph index through its StandardEncoding name; an index without a
      // charstring counts as not found.
      auto find = [&](int32_t code) -> int32_t {
        const std::string& name = StandardEncodingName(code);
        for (size_t i = 0; i < charnames_->size(); ++i)
          if ((*charnames_)[i] == name) return i < charstrings_->size() ? int32_t(i) : -1;
        return -1;
      };
      const int32_t base = find(bchar), accent = find(achar);
      if (base < 0 || accent < 0) return false;
      auto node = std::make_unique<TType1Op>(op);
      // The first three arguments stay numbers; the two character codes are replaced by the
      // operator lists of accent and base, as arguments 3 and 4.
      for (int32_t i = 1; i <= 3; ++i)
        node->AddArg(stack.Take(i));
      stack.Clear();
      auto accentList = std::make_unique<TType1OpList>();
      auto baseList = std::make_unique<TType1OpList>();
      // A component that is itself an accented character leads back here; the nesting bound ends
      // such a chain.
      if (++nestedCallCount_ > kMaxSubrNesting) return false;
      // The base is read last, so the width set by its hsbw or sbw is the one that remains.
      const bool ok = ReadComponent(accent, *accentList) && ReadComponent(base, *baseList);
      --nestedCallCount_;
      if (!ok) return false;
      node->AddArg(std::move(accentList));
      node->AddArg(std::move(baseList));
      target.AddOp(std::move(node));
      return true;
    }
    default:
      stack.Clear();
      RaiseAssertion("Invalid type1 operator: " + std::to_string(op));
  }
}
