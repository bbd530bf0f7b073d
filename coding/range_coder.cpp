// range_coder.cpp - the 32-bit binary range coder and its verifying decoder.
#include "coding/range_coder.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/check.h"

namespace coding {
namespace {

__extension__ typedef unsigned __int128 Uint128;

// x = truncate_to_int32(range * p): the product is below 2^31 and never NaN,
// so the truncation is a plain conversion; p is the float widened to double.
inline uint32_t fast_split(uint32_t range, double probability) {
  return static_cast<uint32_t>(static_cast<int64_t>(static_cast<double>(range) * probability));
}

inline uint32_t select(bool condition, uint32_t if_true, uint32_t if_false) {
  const uint32_t mask = 0u - static_cast<uint32_t>(condition);
  return (if_true & mask) | (if_false & ~mask);
}

// Adds a carry to the last byte of the stream, walking back through 0xFF
// bytes; it never passes the start.
void carry_into(PagedBytes& stream) {
  for (uint64_t at = stream.size(); at-- > 0;) {
    if (++stream[at] != 0) break;
  }
}

// Settles the window's carries (backwards) and moves its bytes to the stream.
//   IN  last_carry  a carry into the window's last byte (from the final low)
void flush_window(ChannelEncoder& e, uint32_t last_carry) {
  if (e.settled.size() < e.out) e.settled.resize(e.out);
  // Locals, so that the byte stores cannot be taken to change them.
  const uint16_t* noted = e.window.data();
  uint8_t* bytes = e.settled.data();
  uint32_t overflow = last_carry;
  for (uint32_t k = e.out; k-- > 0;) {
    const uint32_t total = (noted[k] & 0xFFu) + overflow;
    bytes[k] = static_cast<uint8_t>(total);
    // What passes this byte, and the carry noted with it, go to the one before.
    overflow = (total >> 8) + (noted[k] >> 8);
  }
  // The interval never lets two carries reach one byte, so overflow is 0 or 1.
  if (overflow != 0) carry_into(*e.stream);
  e.stream->append(bytes, e.out);
  e.out = 0;
}

// How many values end among the first count symbols.
int32_t values_ended(const uint8_t* symbols, std::size_t count) {
  int32_t stops = 0;
  for (std::size_t i = 0; i < count; ++i) stops += (symbols[i] >> kSymbolKindShift) == kStop;
  return stops;
}

// The split computed as it is defined, for the rare products the integer
// form cannot settle on its own.
[[gnu::noinline, gnu::cold]] uint32_t split_the_long_way(uint32_t range, double probability) {
  return fast_split(range, probability);
}

// The encoder's one renormalisation step: when range < 2^24, shifts range
// and low up a byte; low then drops its top byte and the carry above it,
// which the window already holds; otherwise low keeps its 33 bits. Returns
// 1 when it shifted. Which way it goes follows the data, so there is no
// branch: on x86-64 two conditional moves (the compiler turns a plain
// condition into a branch), elsewhere shifts by 0 or 8.
inline uint32_t renormalise_once(uint32_t& range, uint64_t& low) {
#if defined(__x86_64__) && defined(__GNUC__)
  const uint32_t shifted_range = range << 8;
  const uint64_t shifted_low = static_cast<uint32_t>(low << 8);
  bool renorm;
  asm("cmpl $0x1000000, %k[range]\n\t"
      "cmovb %k[shifted_range], %k[range]\n\t"
      "cmovb %[shifted_low], %[low]"
      : [range] "+r"(range), [low] "+r"(low), "=@ccb"(renorm)
      : [shifted_range] "r"(shifted_range), [shifted_low] "r"(shifted_low));
  return static_cast<uint32_t>(renorm);
#else
  const auto renorm = static_cast<uint32_t>(range < (1u << 24));
  const uint32_t step = renorm << 3;
  low = (low << step) & (0x1FFFFFFFFull >> renorm);
  range <<= step;
  return renorm;
#endif
}

// One channel's encoder state in locals while a block is coded: the compiler
// keeps it in registers only while its address is never taken.
struct EncodeLane {
  const uint8_t* symbols;
  uint32_t* splits;  // each coded symbol's split, see SplitRecord
  std::size_t next;  // the symbol to code next
  std::size_t end;   // the block's symbol count
  uint64_t low;      // bit 32: a carry not yet noted
  uint32_t range;
  uint32_t out;
  uint16_t* window;
};

// Codes symbol lane.next. Returns false, changing nothing, for a bit symbol
// whose sub-interval is empty. The split comes from one integer multiply and
// one shift, a far shorter chain from range to range than the double
// conversions; the test for the rare products that need the double form is a
// branch that is never taken, off the chain.
inline bool encode_symbol(const SplitTable& table, EncodeLane& lane) {
  const uint32_t symbol = lane.symbols[lane.next];
  const uint32_t kind = symbol >> kSymbolKindShift;
  uint32_t x = integer_split(table, symbol, lane.range);
  if (__builtin_expect(static_cast<int>(!integer_split_is_exact(table, symbol, lane.range)) |
                           static_cast<int>(x == 0),
                       0)) {
    x = split_the_long_way(lane.range, table.probability[symbol & 31u]);
    if (x == 0 && kind != uint32_t{kStop}) return false;
  }
  uint32_t range = kind == uint32_t{kStop} ? lane.range - 2 * x : x - 1;
  uint64_t low = lane.low + uint64_t{x} * kind;  // the share: 0, x or 2x
  // The byte is written either way; out only moves on when it counts.
  lane.window[lane.out] = static_cast<uint16_t>(low >> 24);  // the byte and the carry
  const uint32_t renorm = renormalise_once(range, low);
  lane.out += renorm;
  lane.splits[lane.next] = x | (renorm << 31);
  lane.low = low;
  lane.range = range;
  ++lane.next;
  return true;
}

// Symbols the lane may code before its window must be flushed.
inline std::size_t encode_room(const EncodeLane& lane) {
  const std::size_t left = lane.end - lane.next;
  const std::size_t room = kCoderWindow - lane.out;
  return left < room ? left : room;
}

void save(ChannelEncoder& e, const EncodeLane& lane) {
  e.low = lane.low;
  e.range = lane.range;
  e.out = lane.out;
}

// Runs step over both lanes' symbols, the two chains interleaved while both
// have room and one at a time after that. Before each stretch ready(lane, c)
// makes room (a flush or a refill) if the lane has symbols left; room(lane)
// says how many steps may follow. A lane whose step fails ends there
// (end = next). The lanes are copies in locals throughout, so that their
// state stays in registers.
template <typename Lane, typename Ready, typename Room, typename Step>
inline void run_lane_pair(Lane lanes[2], Ready ready, Room room, Step step) {
  Lane a = lanes[0];
  Lane b = lanes[1];
  const auto run_alone = [&step](Lane& lane, std::size_t steps) {
    for (; steps > 0; --steps) {
      if (!step(lane)) {
        lane.end = lane.next;
        return;
      }
    }
  };
  for (;;) {
    if (a.next < a.end) ready(a, 0);
    if (b.next < b.end) ready(b, 1);
    const std::size_t room_a = room(a);
    const std::size_t room_b = room(b);
    if (room_a != 0 && room_b != 0) {
      for (std::size_t steps = room_a < room_b ? room_a : room_b; steps > 0; --steps) {
        if (!step(a)) {
          a.end = a.next;
          break;
        }
        if (!step(b)) {
          b.end = b.next;
          break;
        }
      }
    } else if (room_a != 0) {
      run_alone(a, room_a);
    } else if (room_b != 0) {
      run_alone(b, room_b);
    } else {
      break;
    }
  }
  lanes[0] = a;
  lanes[1] = b;
}

// Codes every symbol of both lanes. A lane that meets a bit symbol it cannot
// code ends there.
void encode_lanes(const SplitTable& table, ChannelEncoder* encoders[2], EncodeLane lanes[2]) {
  run_lane_pair(
      lanes,
      [encoders](EncodeLane& lane, int c) {
        if (lane.out == kCoderWindow) {
          save(*encoders[c], lane);
          flush_window(*encoders[c], 0);
          lane.out = 0;
        }
      },
      [](const EncodeLane& lane) { return encode_room(lane); },
      [&table](EncodeLane& lane) { return encode_symbol(table, lane); });
}

void refill_window(ChannelDecoder& d);

// One channel's checking decoder in locals while a block is checked.
struct CheckLane {
  const uint8_t* symbols;  // what the values were sent as
  const uint32_t* splits;  // the encoder's splits, see SplitRecord
  std::size_t next;
  std::size_t end;
  uint32_t code;
  uint32_t in;
  uint32_t limit;  // in may not pass this before the window is refilled
  const uint8_t* window;
};

// The decoder's one renormalisation step, taken where the encoder took it:
// code shifts up a byte and takes in the next one. Branch-free like the
// encoder's (see renormalise_once).
inline uint32_t take_byte_if(uint32_t renorm, uint32_t code, uint32_t byte) {
#if defined(__x86_64__) && defined(__GNUC__)
  const uint32_t shifted = (code << 8) | byte;
  asm("testl %[renorm], %[renorm]\n\t"
      "cmovnz %[shifted], %[code]"
      : [code] "+r"(code)
      : [renorm] "r"(renorm), [shifted] "r"(shifted)
      : "cc");
  return code;
#else
  return (code << (renorm << 3)) | (byte & (0u - renorm));
#endif
}

// Bytes of the window that may be read: all of it when the stream ends in
// it (zeros follow), else only the bytes it really holds.
uint32_t read_limit(const ChannelDecoder& d) {
  return d.window_start + d.window_length < d.stream_size ? d.window_length : kCoderWindow;
}

// Decodes symbol lane.next: which sub-interval the code lies in, judged
// against the split the encoder used there, which is the split this decoder
// would compute, since its range has followed the same symbols. Returns
// false, changing nothing, when it is not the symbol that was sent.
inline bool check_symbol(CheckLane& lane) {
  const uint32_t split = lane.splits[lane.next];
  const uint32_t x = split & 0x7FFFFFFFu;
  const uint32_t renorm = split >> 31;
  const uint32_t symbol = lane.symbols[lane.next];
  const uint32_t sent = symbol >> kSymbolKindShift;
  const uint32_t stop = symbol >> (kSymbolKindShift + 1);  // the kind's high bit
  // The code lies in the sent symbol's sub-interval, [0, x), [x, 2x) or
  // [2x, range], when its offset above the sub-interval's base is below x,
  // or for the stop at all; below the base the offset wraps far above.
  const uint64_t offset = uint64_t{lane.code} - uint64_t{x} * sent;
  const uint64_t limit = uint64_t{x} | (uint64_t{stop} << 32);
  if (offset >= limit) return false;
  const uint32_t byte = lane.window[lane.in];
  lane.in += renorm;
  lane.code = take_byte_if(renorm, static_cast<uint32_t>(offset), byte);
  ++lane.next;
  return true;
}

// Symbols the lane may check before its window must be refilled (each
// reads at most one byte).
inline std::size_t check_room(const CheckLane& lane) {
  const std::size_t left = lane.end - lane.next;
  const std::size_t room = lane.limit > lane.in ? lane.limit - lane.in : 0;
  return left < room ? left : room;
}

void refill_check_lane(ChannelDecoder& d, CheckLane& lane) {
  d.code = lane.code;
  d.in = lane.in;
  refill_window(d);
  lane.in = 0;
  lane.limit = read_limit(d);
}

// Checks every symbol of both lanes. A lane stops at the first symbol that
// was not the one sent.
void check_lanes(ChannelDecoder* decoders[2], CheckLane lanes[2]) {
  run_lane_pair(
      lanes,
      [decoders](CheckLane& lane, int c) {
        if (lane.in >= lane.limit) refill_check_lane(*decoders[c], lane);
      },
      [](const CheckLane& lane) { return check_room(lane); },
      [](CheckLane& lane) { return check_symbol(lane); });
}

struct DecoderLane {
  ChannelDecoder* decoder;
  const int32_t* values;
  int32_t first;
  int32_t k;
  int32_t count;
  uint32_t acc;
  int j;
  uint32_t range;
  uint32_t code;
  uint32_t in;
  uint32_t window_length;
  const uint8_t* window;
};

// Moves the window on to the next unread byte.
void refill_window(ChannelDecoder& d) {
  d.window_start += d.in;
  d.in = 0;
  const uint64_t left = d.stream_size > d.window_start ? d.stream_size - d.window_start : 0;
  d.window_length = static_cast<uint32_t>(left < kCoderWindow ? left : kCoderWindow);
  d.stream->read(d.window_start, d.window_length, d.window.data());
  std::fill(d.window.begin() + d.window_length, d.window.end(), 0);
}

void save(DecoderLane& lane) {
  lane.decoder->range = lane.range;
  lane.decoder->code = lane.code;
  lane.decoder->in = lane.in;
}

void refill_lane(DecoderLane& lane) {
  save(lane);
  refill_window(*lane.decoder);
  lane.in = lane.decoder->in;
  lane.window_length = lane.decoder->window_length;
}

inline void decode_symbol(const double* probability, DecoderLane& lane) {
  const uint32_t x = fast_split(lane.range, probability[lane.j]);
  const uint32_t x2 = 2 * x;
  const bool stop = lane.code >= x2;
  const bool one = lane.code >= x;  // bit symbol 1 or the stop
  const uint32_t taken = select(stop, x2, select(one, x, 0));
  const uint32_t range = select(stop, lane.range - x2, x - 1);
  const uint32_t code = lane.code - taken;
  lane.acc |= static_cast<uint32_t>(one) << lane.j;
  const auto renorm = static_cast<uint32_t>(range < (1u << 24));
  // Past the end of the stream the window holds zeros and in stays put.
  const uint32_t byte = lane.window[lane.in];
  lane.in += renorm & static_cast<uint32_t>(lane.in < lane.window_length);
  const uint32_t shift = renorm << 3;
  lane.code = (code << shift) | (byte & (0u - renorm));
  lane.range = range << shift;
  if (stop) {
    if (value_from_code(lane.acc) != lane.values[lane.k]) {
      lane.decoder->mismatch = lane.first + lane.k;
      lane.k = lane.count;
      return;
    }
    ++lane.k;
    lane.acc = 0;
    lane.j = 0;
  } else if (++lane.j == kModelPositions) {  // no stop symbol where one must be
    lane.decoder->mismatch = lane.first + lane.k;
    lane.k = lane.count;
  }
}

DecoderLane make_decoder_lane(ChannelDecoder* decoder, const int32_t* values, int32_t first,
                              int32_t count) {
  DecoderLane lane{decoder,
                   values,
                   first,
                   first == 0 ? 1 : 0,
                   count,
                   0,
                   0,
                   decoder->range,
                   decoder->code,
                   decoder->in,
                   decoder->window_length,
                   decoder->window.data()};
  // Only values below the channel's end were coded.
  const int32_t limit = decoder->end - first;
  if (lane.count > limit) lane.count = limit < 0 ? 0 : limit;
  if (decoder->mismatch != 0) lane.count = 0;
  return lane;
}

inline bool decoder_ready(const DecoderLane& lane) {
  return lane.k < lane.count && lane.in < kCoderWindow;
}

void decode_lane_alone(const double* probability, DecoderLane& lane) {
  while (lane.k < lane.count) {
    if (lane.in == kCoderWindow) refill_lane(lane);
    while (decoder_ready(lane)) decode_symbol(probability, lane);
  }
  save(lane);
}

}  // namespace

void PagedBytes::append(const uint8_t* bytes, uint64_t count) {
  while (count > 0) {
    const uint64_t offset = size_ & (kPageSize - 1);
    if (offset == 0 && (size_ >> kPageBits) == pages_.size()) {
      if (spare_.empty()) {
        // Left uninitialised: a page costs memory only as it is written.
        pages_.emplace_back(new uint8_t[kPageSize]);
      } else {
        pages_.push_back(std::move(spare_.back()));
        spare_.pop_back();
      }
    }
    const uint64_t piece = count < kPageSize - offset ? count : kPageSize - offset;
    std::memcpy(pages_[size_ >> kPageBits].get() + offset, bytes, piece);
    size_ += piece;
    bytes += piece;
    count -= piece;
  }
}

void PagedBytes::read(uint64_t at, uint64_t count, uint8_t* out) const {
  common::check(at >= kept_from() && at + count <= size_);
  while (count > 0) {
    const uint64_t offset = at & (kPageSize - 1);
    const uint64_t piece = count < kPageSize - offset ? count : kPageSize - offset;
    std::memcpy(out, pages_[at >> kPageBits].get() + offset, piece);
    at += piece;
    out += piece;
    count -= piece;
  }
}

std::vector<uint8_t> PagedBytes::to_vector() const {
  common::check(first_kept_ == 0);
  std::vector<uint8_t> bytes;
  bytes.reserve(size_);
  for_each_piece([&](const uint8_t* piece, uint64_t length) {
    bytes.insert(bytes.end(), piece, piece + length);
  });
  return bytes;
}

namespace {

// For each byte of a code, the eight symbol bytes its bits are sent as: bit i
// at position i, of the kind the bit gives. Adding kNextOctet * q moves them
// to positions 8q + i.
struct OctetSymbols {
  uint64_t word[256];
};

constexpr OctetSymbols make_octet_symbols() {
  OctetSymbols table{};
  for (uint32_t octet = 0; octet < 256; ++octet) {
    uint64_t word = 0;
    for (uint32_t i = 0; i < 8; ++i) {
      const uint64_t symbol = i | (((octet >> i) & 1u) << kSymbolKindShift);
      // The first symbol goes to the lowest address whatever the byte order.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      word |= symbol << (8 * (7 - i));
#else
      word |= symbol << (8 * i);
#endif
    }
    table.word[octet] = word;
  }
  return table;
}

constexpr OctetSymbols kOctetSymbols = make_octet_symbols();
constexpr uint64_t kNextOctet = 0x0808080808080808ull;

}  // namespace

std::size_t expand_symbols(const int32_t* values, int32_t count, uint8_t* symbols) {
  uint8_t* at = symbols;
  for (int32_t k = 0; k < count; ++k) {
    const uint32_t code = map_to_code(values[k]);
    common::check(code - 1u < (1u << kModelPositions) - 1u);  // 1 .. 2^24 - 1
    const int length = code_length(code);
    // All 24 positions are written, the leading 1 as a bit symbol; the stop
    // then takes its place and the next value starts right after it.
    for (uint32_t q = 0; q < 3; ++q) {
      const uint64_t word = kOctetSymbols.word[(code >> (8 * q)) & 0xFFu] + kNextOctet * q;
      std::memcpy(at + 8 * q, &word, sizeof word);
    }
    at[length - 1] = static_cast<uint8_t>(static_cast<uint32_t>(length - 1) |
                                          (uint32_t{kStop} << kSymbolKindShift));
    at += length;
  }
  return static_cast<std::size_t>(at - symbols);
}

SplitTable make_split_table(const PositionModel& model) {
  SplitTable table{};
  for (int j = 0; j < kModelPositions; ++j) {
    const float p = model.entries[j].bit_probability;
    table.probability[j] = static_cast<double>(p);
    uint32_t bits;
    std::memcpy(&bits, &p, sizeof bits);
    // p = significand * 2^(biased - 150); a finished model keeps every p
    // between about 0.00015 and 0.49985, so the shift lies in 25..63 and x
    // stays below 2^31.
    const uint32_t biased = bits >> 23;
    common::check(biased >= 87 && biased <= 125);
    for (uint32_t kind = 0; kind < 4; ++kind) {
      const uint32_t symbol = static_cast<uint32_t>(j) | (kind << kSymbolKindShift);
      table.significand[symbol] = (bits & 0x7FFFFFu) | 0x800000u;
      table.shift[symbol] = 150 - biased;
    }
  }
  return table;
}

void start_encoder(ChannelEncoder& encoder, PagedBytes& stream) {
  encoder = ChannelEncoder{};
  stream.clear();
  encoder.stream = &stream;
  encoder.window.assign(kCoderWindow + 1, 0);
}

namespace {

// Values coded per piece when nobody keeps the splits: bounds the scratch.
constexpr int32_t kScratchValues = 1 << 13;

void encode_piece(const SplitTable& table, ChannelEncoder* encoders[2],
                  const int32_t* const values[2], int32_t first, int32_t count,
                  SplitRecord* record) {
  EncodeLane lanes[2];
  int32_t first_value[2];
  for (int c = 0; c < 2; ++c) {
    ChannelEncoder& e = *encoders[c];
    const int32_t skip = first == 0 ? 1 : 0;  // value 0 is not coded
    const int32_t coded = e.coded_end != 0 || count <= skip ? 0 : count - skip;
    first_value[c] = first + skip;
    // At most kModelPositions symbols per value, one split per symbol.
    const auto room = static_cast<std::size_t>(coded) * kModelPositions;
    if (e.symbols.size() < room) e.symbols.resize(room);
    std::vector<uint32_t>& splits = record != nullptr ? record->splits[c] : e.splits;
    if (splits.size() < room) splits.resize(room);
    const std::size_t symbols = expand_symbols(values[c] + skip, coded, e.symbols.data());
    lanes[c] = EncodeLane{e.symbols.data(), splits.data(), 0, symbols, e.low, e.range, e.out,
                          e.window.data()};
  }
  const std::size_t symbol_count[2] = {lanes[0].end, lanes[1].end};
  // Body bytes so far, in the stream and in the window: flushing moves bytes
  // from one to the other, so the difference is what the piece produced.
  const uint64_t bytes_before[2] = {encoders[0]->stream->size() + encoders[0]->out,
                                    encoders[1]->stream->size() + encoders[1]->out};
  encode_lanes(table, encoders, lanes);
  for (int c = 0; c < 2; ++c) {
    ChannelEncoder& e = *encoders[c];
    save(e, lanes[c]);
    if (lanes[c].end < symbol_count[c]) {  // ended at a bit symbol it could not code
      e.coded_end = first_value[c] + values_ended(e.symbols.data(), lanes[c].next);
    }
    if (record != nullptr) {
      record->count[c] = lanes[c].next;
      record->renorms[c] = e.stream->size() + e.out - bytes_before[c];
    }
  }
}

}  // namespace

void encode_block_pair(const SplitTable& table, ChannelEncoder* encoders[2],
                       const int32_t* const values[2], int32_t first, int32_t count,
                       SplitRecord* record) {
  if (record != nullptr) {
    encode_piece(table, encoders, values, first, count, record);
    return;
  }
  for (int32_t done = 0; done < count; done += kScratchValues) {
    const int32_t piece = count - done < kScratchValues ? count - done : kScratchValues;
    const int32_t* const piece_values[2] = {values[0] + done, values[1] + done};
    encode_piece(table, encoders, piece_values, first + done, piece, nullptr);
  }
}

void finish_encoder(ChannelEncoder& e, int32_t n) {
  flush_window(e, static_cast<uint32_t>(e.low >> 32));  // the last carry: into the last byte
  const auto low = static_cast<uint32_t>(e.low);
  const uint8_t closing[kFlushBytes + kTailBytes] = {static_cast<uint8_t>(low >> 24),
                                                     static_cast<uint8_t>(low >> 16),
                                                     static_cast<uint8_t>(low >> 8),
                                                     static_cast<uint8_t>(low),
                                                     0,
                                                     0,
                                                     0};
  e.stream->append(closing, sizeof closing);
  if (e.coded_end == 0) e.coded_end = n;
}

void start_decoder(ChannelDecoder& decoder, const PagedBytes& stream, uint64_t stream_size,
                   int32_t coded_end) {
  decoder = ChannelDecoder{};
  decoder.stream = &stream;
  decoder.stream_size = stream_size < stream.size() ? stream_size : stream.size();
  decoder.end = coded_end;
  decoder.window.assign(kCoderWindow + 1, 0);
  refill_window(decoder);
  for (int i = 0; i < 4; ++i) {
    decoder.code = (decoder.code << 8) | decoder.window[decoder.in];
    decoder.in += static_cast<uint32_t>(decoder.in < decoder.window_length);
  }
}

void decode_block_pair(const SplitTable& table, ChannelDecoder* decoders[2],
                       const int32_t* const values[2], int32_t first, int32_t count) {
  const double* probability = table.probability;
  DecoderLane a = make_decoder_lane(decoders[0], values[0], first, count);
  DecoderLane b = make_decoder_lane(decoders[1], values[1], first, count);
  while (a.k < a.count && b.k < b.count) {
    if (a.in == kCoderWindow) refill_lane(a);
    if (b.in == kCoderWindow) refill_lane(b);
    while (decoder_ready(a) && decoder_ready(b)) {
      decode_symbol(probability, a);
      decode_symbol(probability, b);
    }
  }
  decode_lane_alone(probability, a);
  decode_lane_alone(probability, b);
}

Verification finish_decoder(const ChannelDecoder& decoder, int32_t n) {
  const int32_t limit = n - 4 > 1 ? n - 4 : 1;
  int32_t count = decoder.end < n ? decoder.end : limit;
  if (decoder.mismatch != 0 && decoder.mismatch <= limit) count = decoder.mismatch;
  return Verification{count, decoder.mismatch};
}

void check_block_pair(ChannelDecoder* decoders[2], const int32_t* const values[2], int32_t first,
                      int32_t count, const SplitRecord& record) {
  CheckLane lanes[2];
  int32_t first_value[2];
  for (int c = 0; c < 2; ++c) {
    ChannelDecoder& d = *decoders[c];
    const int32_t skip = first == 0 ? 1 : 0;
    // Only values below the channel's end were coded.
    const int32_t below_end = std::min(count, d.end - first);
    const int32_t checked = d.mismatch != 0 || below_end <= skip ? 0 : below_end - skip;
    first_value[c] = first + skip;
    // The values are turned into symbols again here, from the caller's copy,
    // not taken from the encoder.
    const auto room = static_cast<std::size_t>(checked) * kModelPositions;
    if (d.symbols.size() < room) d.symbols.resize(room);
    const std::size_t symbols = expand_symbols(values[c] + skip, checked, d.symbols.data());
    common::check(symbols <= record.count[c]);
    lanes[c] = CheckLane{d.symbols.data(), record.splits[c].data(), 0, symbols, d.code, d.in,
                         read_limit(d),    d.window.data()};
  }
  const std::size_t symbol_count[2] = {lanes[0].end, lanes[1].end};
  check_lanes(decoders, lanes);
  for (int c = 0; c < 2; ++c) {
    ChannelDecoder& d = *decoders[c];
    d.code = lanes[c].code;
    d.in = lanes[c].in;
    if (lanes[c].end < symbol_count[c]) {
      d.mismatch = first_value[c] + values_ended(d.symbols.data(), lanes[c].next);
    }
  }
}

void flush_encoder_window(ChannelEncoder& encoder) { flush_window(encoder, 0); }

uint64_t settled_bytes(PagedBytes& stream) {
  uint64_t at = stream.size();
  while (at > 0 && stream[at - 1] == 0xFF) --at;
  return at == 0 ? 0 : at - 1;
}

uint64_t decoder_position(const ChannelDecoder& decoder) {
  return decoder.window_start + decoder.in;
}

void extend_decoder(ChannelDecoder& decoder, uint64_t stream_size) {
  decoder.stream_size = stream_size < decoder.stream->size() ? stream_size : decoder.stream->size();
}

EncodedChannel encode_channel(const PositionModel& model, const int32_t* values, int32_t n,
                              std::vector<uint8_t>& stream) {
  common::check(n >= 2);
  const SplitTable table = make_split_table(model);
  PagedBytes paged, idle_paged;
  ChannelEncoder encoder, idle;
  start_encoder(encoder, paged);
  start_encoder(idle, idle_paged);
  idle.coded_end = n;  // takes no part
  ChannelEncoder* encoders[2] = {&encoder, &idle};
  const int32_t* const block_values[2] = {values, values};
  encode_block_pair(table, encoders, block_values, 0, n);
  finish_encoder(encoder, n);
  stream = paged.to_vector();
  return EncodedChannel{encoder.coded_end};
}

Verification verify_channel(const PositionModel& model, const int32_t* values, int32_t n,
                            int32_t coded_end, const uint8_t* stream, uint64_t stream_size) {
  common::check(n >= 2 && coded_end >= 1 && coded_end <= n);
  const SplitTable table = make_split_table(model);
  PagedBytes paged, idle_paged;
  paged.append(stream, stream_size);
  ChannelDecoder decoder, idle;
  start_decoder(decoder, paged, stream_size, coded_end);
  start_decoder(idle, idle_paged, 0, 0);  // takes no part
  ChannelDecoder* decoders[2] = {&decoder, &idle};
  const int32_t* const block_values[2] = {values, values};
  decode_block_pair(table, decoders, block_values, 0, n);
  return finish_decoder(decoder, n);
}

double compression_ratio(uint64_t stream_bytes, int32_t n) {
  return static_cast<double>(stream_bytes) * 0.5 / static_cast<double>(n);
}

std::string format_fixed6_half_up(double value) {
  common::check(value >= 0.0 && value < 0x1p40);
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased_exponent = static_cast<int>(bits >> 52);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  // value = mantissa * 2^exponent exactly.
  const uint64_t mantissa = biased_exponent == 0 ? fraction : fraction | (uint64_t{1} << 52);
  const int exponent = biased_exponent == 0 ? -1074 : biased_exponent - 1075;

  // millionths = round_half_up(mantissa * 10^6 * 2^exponent), in exact integers.
  const Uint128 scaled = static_cast<Uint128>(mantissa) * 1000000u;  // below 2^73
  Uint128 millionths;
  if (exponent >= 0) {
    millionths = scaled << exponent;  // exponent < 40 here
  } else if (-exponent >= 127) {
    millionths = 0;  // below 2^-54: far under half a millionth
  } else {
    const int shift = -exponent;
    const Uint128 remainder = scaled & ((Uint128{1} << shift) - 1);
    millionths = (scaled >> shift) + (remainder >= (Uint128{1} << (shift - 1)) ? 1 : 0);
  }
  const uint64_t whole = static_cast<uint64_t>(millionths / 1000000u);
  const unsigned part = static_cast<unsigned>(millionths % 1000000u);
  char text[48];
  std::snprintf(text, sizeof text, " %" PRIu64 ".%06u", whole, part);
  return text;
}

std::string ratio_line(uint64_t stream_bytes, int32_t n) {
  return "Compression ratio " + format_fixed6_half_up(compression_ratio(stream_bytes, n)) + "\n";
}

}  // namespace coding
