#include "Libraries/Codec/JpegProgressiveScans.h"

// jpeglib.h needs FILE declared before it, and comes before jerror.h, whose codes depend on the
// library's configuration.
#include <cstdio>
#include <jpeglib.h>
// clang-format off
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>

#include "Libraries/Codec/JpegSegments.h"
#include "Libraries/Codec/RasterFormatError.h"

// A namespace of its own: the unity build joins this file with the other readers of JPEG segments.
namespace jpeg_progressive {
namespace {

// What one fill of the library's bit buffer tops it up to: its width (64 bits) less 7.
constexpr int kMinGetBits = 57;
// The bits the library's decoding tables look up at once.
constexpr int kLookahead = 8;
// The library's limits on a scan: components in it, blocks in one of its units.
constexpr int kMaxCompsInScan = 4;
constexpr int kMaxBlocksInMcu = 10;

constexpr uint8_t kSOF0 = 0xC0, kSOF1 = 0xC1, kSOF2 = 0xC2, kSOF9 = 0xC9, kSOF10 = 0xCA, kDHT = 0xC4,
                  kDAC = 0xCC, kRST0 = 0xD0, kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kDQT = 0xDB, kDNL = 0xDC,
                  kDRI = 0xDD, kAPP0 = 0xE0, kCOM = 0xFE, kTEM = 0x01;

// A Huffman table made ready for decoding as the library makes it: the largest code of each length, the
// offset from a code to its symbol, and the lookup of the first eight bits.
struct TDecodeTable {
  int32_t MaxCode[18] = {};
  int32_t ValOffset[18] = {};
  uint16_t Lookup[1 << kLookahead] = {};  // length << 8 | symbol; 9 << 8 for codes longer than 8 bits
  uint8_t Values[256] = {};
};

// A table as its segment defines it.
struct TTableDefinition {
  bool Defined = false;
  uint8_t Bits[17] = {};
  uint8_t Values[256] = {};
};

struct TComponent {
  int Id = 0;
  int H = 1, V = 1;
  int QuantTable = 0;
  bool QuantLatched = false;
  uint32_t WidthInBlocks = 0, HeightInBlocks = 0;
  int DcTable = 0, AcTable = 0;
  int CoefBits[64];  // the last bit sent of each coefficient; -1 while none was
  // One word a block, bit k set where the coefficient at zig-zag position k is not zero; made with the
  // component's first scan of AC coefficients.
  std::vector<uint64_t> NonZero;
};

// Ends the reading; the outcome stands in the reader's result.
struct TStop {};

class TProgressiveReader {
 public:
  TProgressiveReader(std::span<const uint8_t> file, const std::vector<std::pair<size_t, size_t>>& gaps,
                     uint64_t memoryLimit, uint64_t passLimit)
      : file_(file), gaps_(gaps), memoryLimit_(memoryLimit), passLimit_(passLimit) {}

  TJpegScansReading Read() {
    try {
      ReadMarkers();
      result_.Outcome = TJpegScansReading::jsoWhole;
      result_.AllRefined = !components_.empty();
      for (const TComponent& component : components_)
        for (const int bits : component.CoefBits)
          if (bits != 0) result_.AllRefined = false;
    } catch (const TStop&) {
    }
    result_.DataEnded = dataEnded_;
    return result_;
  }

 private:
  // The bytes as the library's memory source gives them: the file, then an end marker for every read
  // past its end (each noted as the data ending).
  uint8_t NextByte() {
    if (position_ < file_.size()) return file_[position_++];
    const bool first = (position_ - file_.size()) % 2 == 0;
    ++position_;
    if (first) dataEnded_ = true;
    return first ? 0xFF : kEOI;
  }
  uint32_t NextTwoBytes() {
    const uint32_t high = NextByte();
    return high << 8 | NextByte();
  }
  void Skip(uint64_t count) {
    if (count > file_.size() - std::min<uint64_t>(position_, file_.size())) dataEnded_ = true;
    position_ += count;
  }

  [[noreturn]] void Stop(TJpegScansReading::TOutcome outcome, int code, int first = 0, int second = 0) {
    result_.Outcome = outcome;
    result_.Code = code;
    result_.Parameters[0] = first;
    result_.Parameters[1] = second;
    throw TStop();
  }
  [[noreturn]] void Refuse(int code, int first = 0, int second = 0) {
    Stop(TJpegScansReading::jsoRefused, code, first, second);
  }
  [[noreturn]] void Lose(int code, int first = 0, int second = 0) {
    Stop(TJpegScansReading::jsoLoss, code, first, second);
  }
  [[noreturn]] void TooMuch(bool memory, uint64_t bytes) {
    result_.MemoryBound = memory;
    result_.MemoryNeeded = bytes;
    Stop(TJpegScansReading::jsoTooMuch, 0);
  }

  // Whether bytes stepped over up to at stand between segments (after one other than a scan header).
  bool BetweenSegments(size_t at) const {
    return at != 0 && at <= file_.size() && InJpegSegmentGap(gaps_, at);
  }

  // The next marker, stepping over other bytes as the library does (next_marker): those it steps over, and
  // whole bytes its bit buffer held at a restart, are reported once a marker is found; after the first
  // scan header that is a loss, unless they stand between segments.
  int NextMarker() {
    size_t synced = position_;
    int c = 0;
    for (;;) {
      c = NextByte();
      while (c != 0xFF) {
        ++discarded_;
        synced = position_;
        c = NextByte();
      }
      do {
        c = NextByte();
      } while (c == 0xFF);
      if (c != 0) break;
      discarded_ += 2;
      synced = position_;
    }
    if (discarded_ != 0) {
      const uint64_t count = discarded_;
      discarded_ = 0;
      if (scans_ > 0 && !BetweenSegments(synced))
        Lose(JWRN_EXTRANEOUS_DATA, int(std::min<uint64_t>(count, INT_MAX)), c);
    }
    return c;
  }

  void ReadMarkers() {
    if (NextByte() != 0xFF || NextByte() != kSOI) Refuse(JERR_NO_SOI);
    int marker = 0;
    for (;;) {
      if (marker == 0) marker = NextMarker();
      switch (marker) {
        case kSOI:
          Refuse(JERR_SOI_DUPLICATE);
        case kSOF0:
        case kSOF1:
        case kSOF2:
        case kSOF9:
        case kSOF10:
          if (sawFrame_) Refuse(JERR_SOF_DUPLICATE);
          ReadFrame();
          break;
        case kDHT:
          ReadTables();
          break;
        case kDAC:
          ReadArithmeticConditioning();
          break;
        case kDQT:
          ReadQuantTables();
          break;
        case kDRI:
          if (NextTwoBytes() != 4) Refuse(JERR_BAD_LENGTH);
          restartInterval_ = NextTwoBytes();
          break;
        case kSOS:
          ReadScanHeader();
          marker = ReadScan();
          continue;
        case kEOI:
          return;
        case kDNL:
          SkipSegment();
          break;
        case kTEM:
          break;
        default:
          if (marker >= kAPP0 && marker <= kAPP0 + 15) {
            SkipSegment();
          } else if (marker == kCOM) {
            SkipSegment();
          } else if (marker >= kRST0 && marker <= kRST0 + 7) {
            // A restart marker outside a scan is stepped over.
          } else if (marker >= kSOF0 && marker <= 0xCF) {
            Refuse(JERR_SOF_UNSUPPORTED, marker);
          } else {
            Refuse(JERR_UNKNOWN_MARKER, marker);
          }
          break;
      }
      marker = 0;
    }
  }

  void SkipSegment() {
    const uint32_t length = NextTwoBytes();
    if (length > 2) Skip(length - 2);
  }

  void ReadFrame() {
    sawFrame_ = true;
    const uint32_t length = NextTwoBytes();
    NextByte();  // the precision: the header read told it
    imageHeight_ = NextTwoBytes();
    imageWidth_ = NextTwoBytes();
    const int count = NextByte();
    if (imageHeight_ == 0 || imageWidth_ == 0 || count == 0) Refuse(JERR_EMPTY_IMAGE);
    if (length < 8 || length - 8 != uint32_t(count) * 3) Refuse(JERR_BAD_LENGTH);
    if (count > MAX_COMPONENTS) Refuse(JERR_COMPONENT_COUNT, count, MAX_COMPONENTS);
    components_.assign(size_t(count), TComponent());
    for (TComponent& component : components_) {
      component.Id = NextByte();
      const int sampling = NextByte();
      component.H = sampling >> 4 & 15;
      component.V = sampling & 15;
      component.QuantTable = NextByte();
      if (component.H < 1 || component.H > 4 || component.V < 1 || component.V > 4) Refuse(JERR_BAD_SAMPLING);
      std::fill(std::begin(component.CoefBits), std::end(component.CoefBits), -1);
      maxH_ = std::max(maxH_, component.H);
      maxV_ = std::max(maxV_, component.V);
    }
    uint64_t blocks = 0;
    for (TComponent& component : components_) {
      component.WidthInBlocks = uint32_t((uint64_t(imageWidth_) * component.H + maxH_ * 8 - 1) / (maxH_ * 8));
      component.HeightInBlocks =
          uint32_t((uint64_t(imageHeight_) * component.V + maxV_ * 8 - 1) / (maxV_ * 8));
      blocks += uint64_t(component.WidthInBlocks) * component.HeightInBlocks;
    }
    workLimit_ = JpegScanWorkLimit(blocks, passLimit_);
  }

  void ReadTables() {
    int64_t length = int64_t(NextTwoBytes()) - 2;
    while (length > 16) {
      int index = NextByte();
      TTableDefinition table;
      table.Defined = true;
      int count = 0;
      for (int i = 1; i <= 16; ++i) {
        table.Bits[i] = NextByte();
        count += table.Bits[i];
      }
      length -= 1 + 16;
      if (count > 256 || count > length) Refuse(JERR_BAD_HUFF_TABLE);
      for (int i = 0; i < count; ++i)
        table.Values[i] = NextByte();
      length -= count;
      const bool ac = index & 0x10;
      if (ac) index -= 0x10;
      if (index < 0 || index >= NUM_HUFF_TBLS) Refuse(JERR_DHT_INDEX, index);
      (ac ? acTables_ : dcTables_)[index] = table;
    }
    if (length != 0) Refuse(JERR_BAD_LENGTH);
  }

  void ReadArithmeticConditioning() {
    int64_t length = int64_t(NextTwoBytes()) - 2;
    while (length > 0) {
      const int index = NextByte(), value = NextByte();
      length -= 2;
      if (index < 0 || index >= 2 * NUM_ARITH_TBLS) Refuse(JERR_DAC_INDEX, index);
      if (index < NUM_ARITH_TBLS ? (value & 0x0F) > (value >> 4) : value < 1 || value > 63)
        Refuse(JERR_DAC_VALUE, value);
    }
    if (length != 0) Refuse(JERR_BAD_LENGTH);
  }

  void ReadQuantTables() {
    int64_t length = int64_t(NextTwoBytes()) - 2;
    while (length > 0) {
      --length;
      const int n = NextByte();
      const int precision = n >> 4, index = n & 0x0F;
      if (index >= NUM_QUANT_TBLS) Refuse(JERR_DQT_INDEX, index);
      const int64_t values = std::min<int64_t>(DCTSIZE2, std::max<int64_t>(0, length / (precision ? 2 : 1)));
      Skip(uint64_t(values) * (precision ? 2 : 1));
      quantDefined_[index] = true;
      length -= values * (precision ? 2 : 1);
    }
    if (length != 0) Refuse(JERR_BAD_LENGTH);
  }

  void ReadScanHeader() {
    if (!sawFrame_) Refuse(JERR_SOS_NO_SOF);
    const uint32_t length = NextTwoBytes();
    const int count = NextByte();
    if (length != uint32_t(count) * 2 + 6 || count < 1 || count > kMaxCompsInScan) Refuse(JERR_BAD_LENGTH);
    scanComponents_.clear();
    for (int i = 0; i < count; ++i) {
      int id = NextByte();
      const int tables = NextByte();
      // An id the scan named before stands for a component of its own, as the library takes it.
      for (size_t before = 0; before < scanComponents_.size(); ++before) {
        if (id != components_[scanComponents_[before]].Id) continue;
        id = components_[scanComponents_[0]].Id;
        for (size_t other = 1; other < scanComponents_.size(); ++other)
          id = std::max(id, components_[scanComponents_[other]].Id);
        ++id;
        break;
      }
      const auto found = std::find_if(components_.begin(), components_.end(),
                                      [id](const TComponent& component) { return component.Id == id; });
      if (found == components_.end()) Refuse(JERR_BAD_COMPONENT_ID, id);
      found->DcTable = tables >> 4 & 15;
      found->AcTable = tables & 15;
      scanComponents_.push_back(size_t(found - components_.begin()));
    }
    ss_ = NextByte();
    se_ = NextByte();
    const int approximation = NextByte();
    ah_ = approximation >> 4 & 15;
    al_ = approximation & 15;
    nextRestart_ = 0;
    ++scans_;
  }

  // The table of a scan, made ready as the library makes it (jpeg_make_d_derived_tbl).
  void MakeTable(bool dc, int index, TDecodeTable& out) {
    const TTableDefinition& table = (dc ? dcTables_ : acTables_)[index];
    // Tables the file never defined are the library's standard ones, which are not checked here.
    if (!table.Defined) Refuse(JERR_NO_HUFF_TABLE, index);
    uint8_t sizes[257];
    uint32_t codes[257];
    int p = 0;
    for (int l = 1; l <= 16; ++l) {
      const int count = table.Bits[l];
      if (p + count > 256) Refuse(JERR_BAD_HUFF_TABLE);
      for (int i = 0; i < count; ++i)
        sizes[p++] = uint8_t(l);
    }
    sizes[p] = 0;
    const int symbols = p;
    uint32_t code = 0;
    int size = sizes[0];
    p = 0;
    while (sizes[p]) {
      while (sizes[p] == size) {
        codes[p++] = code;
        ++code;
      }
      if (code >= (uint32_t(1) << size)) Refuse(JERR_BAD_HUFF_TABLE);
      code <<= 1;
      ++size;
    }
    p = 0;
    for (int l = 1; l <= 16; ++l) {
      if (table.Bits[l]) {
        out.ValOffset[l] = p - int32_t(codes[p]);
        p += table.Bits[l];
        out.MaxCode[l] = int32_t(codes[p - 1]);
      } else {
        out.MaxCode[l] = -1;
      }
    }
    out.ValOffset[17] = 0;
    out.MaxCode[17] = 0xFFFFF;
    std::fill(std::begin(out.Lookup), std::end(out.Lookup), uint16_t((kLookahead + 1) << kLookahead));
    p = 0;
    for (int l = 1; l <= kLookahead; ++l)
      for (int i = 1; i <= table.Bits[l]; ++i, ++p) {
        int bits = int(codes[p]) << (kLookahead - l);
        for (int n = 1 << (kLookahead - l); n > 0; --n)
          out.Lookup[bits++] = uint16_t(l << kLookahead | table.Values[p]);
      }
    std::copy(std::begin(table.Values), std::end(table.Values), out.Values);
    if (dc)
      for (int i = 0; i < symbols; ++i)
        if (table.Values[i] > 15) Refuse(JERR_BAD_HUFF_TABLE);
  }

  // --- The bit buffer, as the library's (jpeg_fill_bit_buffer and its macros). ---

  void Fill(int bits) {
    if (unreadMarker_ == 0) {
      while (bitsLeft_ < kMinGetBits) {
        int c = NextByte();
        if (c == 0xFF) {
          do {
            c = NextByte();
          } while (c == 0xFF);
          if (c == 0) {
            c = 0xFF;
          } else {
            unreadMarker_ = c;
            break;
          }
        }
        buffer_ = buffer_ << 8 | uint64_t(c);
        bitsLeft_ += 8;
      }
      if (unreadMarker_ == 0) return;
    }
    // The data of the segment ended at a marker: bits beyond them are lost data.
    if (bits > bitsLeft_) Lose(JWRN_HIT_MARKER);
  }
  void Need(int bits) {
    if (bitsLeft_ < bits) Fill(bits);
  }
  uint32_t Peek(int bits) const {
    return uint32_t(buffer_ >> (bitsLeft_ - bits)) & ((uint32_t(1) << bits) - 1);
  }
  uint32_t Take(int bits) {
    const uint32_t value = Peek(bits);
    bitsLeft_ -= bits;
    return value;
  }
  // Steps over so many single bits, each one read as the library reads one.
  void SkipBits(uint64_t count) {
    while (count > 0) {
      if (bitsLeft_ < 1) Fill(1);
      const int taken = int(std::min<uint64_t>(count, uint64_t(bitsLeft_)));
      bitsLeft_ -= taken;
      count -= uint64_t(taken);
    }
  }
  int DecodeSymbol(const TDecodeTable& table) {
    int length = 1;
    if (bitsLeft_ < kLookahead) {
      Fill(0);
      if (bitsLeft_ < kLookahead) return SlowDecode(table, 1);
    }
    const uint32_t look = Peek(kLookahead);
    length = table.Lookup[look] >> kLookahead;
    if (length <= kLookahead) {
      bitsLeft_ -= length;
      return table.Lookup[look] & 0xFF;
    }
    return SlowDecode(table, length);
  }
  int SlowDecode(const TDecodeTable& table, int length) {
    Need(length);
    int32_t code = int32_t(Take(length));
    while (code > table.MaxCode[length]) {
      code <<= 1;
      Need(1);
      code |= int32_t(Take(1));
      ++length;
    }
    if (length > 16) Lose(JWRN_HUFF_BAD_CODE);
    return table.Values[std::clamp(code + table.ValOffset[length], 0, 255)];
  }
  static int Extend(uint32_t value, int size) {
    const int v = int(value);
    return v < (1 << (size - 1)) ? v + int(~0u << size) + 1 : v;
  }

  void Work(uint64_t blocks) {
    work_ += blocks;
    if (work_ > workLimit_) TooMuch(false, 0);
  }

  // The bits of a component's coefficients, made the first time a scan reaches its AC coefficients.
  std::vector<uint64_t>& NonZeroOf(TComponent& component) {
    if (component.NonZero.empty()) {
      const uint64_t bytes = uint64_t(component.WidthInBlocks) * component.HeightInBlocks * sizeof(uint64_t);
      if (memory_ + bytes > memoryLimit_) {
        uint64_t all = 0;
        for (const TComponent& c : components_)
          all += uint64_t(c.WidthInBlocks) * c.HeightInBlocks * sizeof(uint64_t);
        TooMuch(true, all);
      }
      memory_ += bytes;
      ReserveRasterWork(memory_);
      component.NonZero.assign(size_t(bytes / sizeof(uint64_t)), 0);
    }
    return component.NonZero;
  }

  // --- One scan (start_pass_phuff_decoder, then its units as the coefficient controller takes them). ---

  int ReadScan() {
    const bool dc = ss_ == 0;
    const int count = int(scanComponents_.size());
    bool bad = dc ? se_ != 0 : ss_ > se_ || se_ >= DCTSIZE2 || count != 1;
    if (ah_ != 0 && al_ != ah_ - 1) bad = true;
    if (al_ > 13) bad = true;
    // The layout of its units first (per_scan_setup), then its quantization tables (latch_quant_tables).
    uint64_t unitsPerRow = 0, unitRows = 0;
    std::vector<size_t> membership;  // the scan's component of each block of a unit
    if (count == 1) {
      const TComponent& component = components_[scanComponents_[0]];
      unitsPerRow = component.WidthInBlocks;
      unitRows = component.HeightInBlocks;
      membership.push_back(0);
    } else {
      unitsPerRow = (uint64_t(imageWidth_) + maxH_ * 8 - 1) / (maxH_ * 8);
      unitRows = (uint64_t(imageHeight_) + maxV_ * 8 - 1) / (maxV_ * 8);
      for (int ci = 0; ci < count; ++ci) {
        const TComponent& component = components_[scanComponents_[size_t(ci)]];
        const int blocks = component.H * component.V;
        if (int(membership.size()) + blocks > kMaxBlocksInMcu) Refuse(JERR_BAD_MCU_SIZE);
        membership.insert(membership.end(), size_t(blocks), size_t(ci));
      }
    }
    for (const size_t index : scanComponents_) {
      TComponent& component = components_[index];
      if (component.QuantLatched) continue;
      if (component.QuantTable < 0 || component.QuantTable >= NUM_QUANT_TBLS ||
          !quantDefined_[component.QuantTable])
        Refuse(JERR_NO_QUANT_TABLE, component.QuantTable);
      component.QuantLatched = true;
    }
    if (bad) Refuse(JERR_BAD_PROGRESSION, ss_, se_);
    for (const size_t index : scanComponents_) {
      TComponent& component = components_[index];
      if (!dc && component.CoefBits[0] < 0) Lose(JWRN_BOGUS_PROGRESSION, int(index), 0);
      for (int k = ss_; k <= se_; ++k) {
        const int expected = std::max(component.CoefBits[k], 0);
        if (ah_ != expected) Lose(JWRN_BOGUS_PROGRESSION, int(index), k);
        component.CoefBits[k] = al_;
      }
    }
    TDecodeTable tables[NUM_HUFF_TBLS];
    bool made[NUM_HUFF_TBLS] = {};
    for (const size_t index : scanComponents_) {
      const TComponent& component = components_[index];
      const int table = dc ? component.DcTable : component.AcTable;
      if (dc && ah_ != 0) continue;  // a refinement of DC values reads plain bits
      if (table < 0 || table >= NUM_HUFF_TBLS) Refuse(JERR_NO_HUFF_TABLE, table);
      if (made[table]) continue;
      MakeTable(dc, table, tables[table]);
      made[table] = true;
    }
    bitsLeft_ = 0;
    buffer_ = 0;
    eobRun_ = 0;
    int64_t lastDc[kMaxCompsInScan] = {};
    uint32_t restartsToGo = restartInterval_;
    Work(1);

    const uint64_t units = unitsPerRow * unitRows;
    TComponent& first = components_[scanComponents_[0]];
    std::vector<uint64_t>* nonZero = dc ? nullptr : &NonZeroOf(first);
    const TDecodeTable* acTable = dc ? nullptr : &tables[first.AcTable];
    for (uint64_t unit = 0; unit < units;) {
      if (restartInterval_) {
        if (restartsToGo == 0) {
          Restart();
          std::fill(std::begin(lastDc), std::end(lastDc), 0);
          restartsToGo = restartInterval_;
        }
      }
      if (!dc && ah_ == 0 && eobRun_ > 0) {
        // Blocks of a run of empty bands: nothing is read for them.
        uint64_t run = std::min<uint64_t>(eobRun_, units - unit);
        if (restartInterval_) run = std::min<uint64_t>(run, restartsToGo);
        eobRun_ -= uint32_t(run);
        unit += run;
        restartsToGo -= uint32_t(run);
        Work(1);
        continue;
      }
      if (dc) {
        Work(membership.size());
        for (const size_t ci : membership) {
          if (ah_ != 0) {
            Need(1);
            Take(1);
            continue;
          }
          int s = DecodeSymbol(tables[components_[scanComponents_[ci]].DcTable]);
          if (s) {
            Need(s);
            s = Extend(Take(s), s);
          }
          lastDc[ci] += s;
          if (lastDc[ci] > INT_MAX || lastDc[ci] < INT_MIN) Refuse(JERR_BAD_DCT_COEF);
        }
      } else {
        Work(1);
        uint64_t& block = (*nonZero)[size_t(unit)];
        if (ah_ == 0)
          FirstAcBand(*acTable, block);
        else
          RefineAcBand(*acTable, block);
      }
      ++unit;
      --restartsToGo;
    }
    if (unreadMarker_ != 0) {
      const int marker = unreadMarker_;
      unreadMarker_ = 0;
      return marker;
    }
    return 0;
  }

  // The first bits of a band of AC coefficients of one block (decode_mcu_AC_first).
  void FirstAcBand(const TDecodeTable& table, uint64_t& block) {
    for (int k = ss_; k <= se_; ++k) {
      const int symbol = DecodeSymbol(table);
      int r = symbol >> 4;
      const int s = symbol & 15;
      if (s) {
        k += r;
        Need(s);
        const int value = Extend(Take(s), s);
        // The coefficient as the library stores it (16 bits): a shift past them leaves it zero.
        if (int16_t(uint16_t(unsigned(value) << al_)) != 0) block |= uint64_t(1) << std::min(k, 63);
      } else if (r == 15) {
        k += 15;
      } else {
        eobRun_ = uint32_t(1) << r;
        if (r) {
          Need(r);
          eobRun_ += Take(r);
        }
        --eobRun_;
        break;
      }
    }
  }

  // A further bit of a band of AC coefficients of one block (decode_mcu_AC_refine).
  void RefineAcBand(const TDecodeTable& table, uint64_t& block) {
    int k = ss_;
    if (eobRun_ == 0) {
      for (; k <= se_; ++k) {
        const int symbol = DecodeSymbol(table);
        int r = symbol >> 4;
        const int s = symbol & 15;
        if (s) {
          if (s != 1) Lose(JWRN_HUFF_BAD_CODE);
          Need(1);
          Take(1);
        } else if (r != 15) {
          eobRun_ = uint32_t(1) << r;
          if (r) {
            Need(r);
            eobRun_ += Take(r);
          }
          break;
        }
        do {
          if (block >> k & 1) {
            Need(1);
            Take(1);
          } else if (--r < 0) {
            break;
          }
          ++k;
        } while (k <= se_);
        if (s) block |= uint64_t(1) << std::min(k, 63);
      }
    }
    if (eobRun_ > 0) {
      // A correction bit for each coefficient from k on that is not zero.
      if (k <= se_) {
        const uint64_t upTo = se_ == 63 ? ~uint64_t(0) : (uint64_t(1) << (se_ + 1)) - 1;
        SkipBits(uint64_t(std::popcount(block & upTo & (~uint64_t(0) << k))));
      }
      --eobRun_;
    }
  }

  // A restart marker between two intervals (process_restart, read_restart_marker).
  void Restart() {
    discarded_ += uint64_t(bitsLeft_ / 8);
    bitsLeft_ = 0;
    if (unreadMarker_ == 0) unreadMarker_ = NextMarker();
    if (unreadMarker_ != kRST0 + nextRestart_) Lose(JWRN_MUST_RESYNC, unreadMarker_, nextRestart_);
    unreadMarker_ = 0;
    nextRestart_ = (nextRestart_ + 1) & 7;
    eobRun_ = 0;
  }

  std::span<const uint8_t> file_;
  const std::vector<std::pair<size_t, size_t>>& gaps_;
  const uint64_t memoryLimit_, passLimit_;
  TJpegScansReading result_;
  uint64_t position_ = 0;
  bool dataEnded_ = false;
  uint64_t discarded_ = 0;
  int scans_ = 0;
  bool sawFrame_ = false;
  uint32_t imageWidth_ = 0, imageHeight_ = 0;
  int maxH_ = 1, maxV_ = 1;
  std::vector<TComponent> components_;
  TTableDefinition dcTables_[NUM_HUFF_TBLS], acTables_[NUM_HUFF_TBLS];
  bool quantDefined_[NUM_QUANT_TBLS] = {};
  uint32_t restartInterval_ = 0;
  std::vector<size_t> scanComponents_;
  int ss_ = 0, se_ = 0, ah_ = 0, al_ = 0;
  int nextRestart_ = 0;
  uint64_t buffer_ = 0;
  int bitsLeft_ = 0;
  int unreadMarker_ = 0;
  uint32_t eobRun_ = 0;
  uint64_t memory_ = 0;
  uint64_t work_ = 0, workLimit_ = 0;
};

}  // namespace
}  // namespace jpeg_progressive

TJpegScansReading ReadProgressiveScans(std::span<const uint8_t> file,
                                       const std::vector<std::pair<size_t, size_t>>& gaps,
                                       uint64_t memoryLimit, uint64_t passLimit) {
  return jpeg_progressive::TProgressiveReader(file, gaps, memoryLimit, passLimit).Read();
}
