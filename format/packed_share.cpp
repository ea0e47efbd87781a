#include "format/packed_share.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <new>

#include "format/packed_file.h"

namespace kopra {

namespace {

// The zlib stream's frame: a 2-byte header, and the Adler-32 at the end.
constexpr size_t ZLIB_HEADER_BYTES = 2;
constexpr size_t ZLIB_CHECK_BYTES = 4;

// Deflate's codes: at most 15 bits; 288 literal/length and 32 distance
// symbols, 19 code-length symbols.
constexpr int MAX_CODE_BITS = 15;
constexpr size_t LITLEN_SYMBOLS = 288;
constexpr size_t DIST_SYMBOLS = 32;
constexpr int END_OF_BLOCK = 256;

constexpr std::array<uint16_t, 29> LENGTH_BASE = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> LENGTH_EXTRA = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint8_t, 30> DIST_EXTRA = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<uint8_t, 19> CODE_LENGTH_ORDER = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Reads the stream's bits, least significant first, counting them. Reading
// more bits than the stream holds (a code may be peeked at over its end,
// where zero bytes stand in) fails the reader: from then on it gives zeros,
// and the walk stops at its next look at failed().
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    uint32_t peek(int n) {
        if (failed_) return 0;
        while (count_ < n) {
            if (at_ >= bytes_.size() + 4) {
                failed_ = true;
                return 0;
            }
            const uint64_t byte = at_ < bytes_.size() ? bytes_[at_] : 0;
            ++at_;
            buffer_ |= byte << count_;
            count_ += 8;
        }
        return static_cast<uint32_t>(buffer_ & ((uint64_t{1} << n) - 1));
    }
    void skip(int n) {
        if (failed_) return;
        buffer_ >>= n;
        count_ -= n;
        used_ += static_cast<uint64_t>(n);
        if (used_ > bytes_.size() * 8) failed_ = true;
    }
    uint32_t bits(int n) {
        if (n == 0) return 0;
        const uint32_t v = peek(n);
        skip(n);
        return failed_ ? 0 : v;
    }
    // Skips to the next byte boundary.
    void align() { skip(static_cast<int>((8 - used_ % 8) % 8)); }
    uint64_t used() const { return used_; }
    bool failed() const { return failed_; }

private:
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
    uint64_t buffer_ = 0;
    int count_ = 0;
    uint64_t used_ = 0;
    bool failed_ = false;
};

// A canonical Huffman code. Codes of up to `fast_bits_` bits are found in a
// table indexed by that many next bits; the table has no more entries than
// the code's longest length asks for (at most 2^FAST_BITS_MAX), so building
// it costs little for a small block. Longer codes are found by counting
// through the lengths, which needs only the symbols in code order.
class Code {
public:
    // False when the lengths give more codes than there is room for.
    bool build(const uint8_t* lengths, size_t count) {
        per_length_.fill(0);
        for (size_t s = 0; s < count; ++s) ++per_length_[lengths[s]];
        per_length_[0] = 0;
        int longest = 0;
        std::array<uint32_t, MAX_CODE_BITS + 2> next{};
        std::array<uint16_t, MAX_CODE_BITS + 2> offset{};
        uint32_t code = 0;
        for (int bits = 1; bits <= MAX_CODE_BITS; ++bits) {
            const auto b = static_cast<size_t>(bits);
            code = (code + per_length_[b - 1]) << 1;
            next[b] = code;
            offset[b + 1] = static_cast<uint16_t>(offset[b] + per_length_[b]);
            if (per_length_[b] == 0) continue;
            longest = bits;
            if (code + per_length_[b] > (uint32_t{1} << bits)) return false;
        }
        fast_bits_ = std::min(longest, FAST_BITS_MAX);
        std::fill_n(fast_.begin(), size_t{1} << fast_bits_, Entry{0, 0});
        for (size_t s = 0; s < count; ++s) {
            const int bits = lengths[s];
            if (bits == 0) continue;
            by_code_[offset[static_cast<size_t>(bits)]++] = static_cast<uint16_t>(s);
            const uint32_t c = next[static_cast<size_t>(bits)]++;
            if (bits > fast_bits_) continue;
            uint32_t reversed = 0;
            for (int i = 0; i < bits; ++i) reversed |= ((c >> i) & 1u) << (bits - 1 - i);
            for (uint32_t i = reversed; i < (uint32_t{1} << fast_bits_); i += uint32_t{1} << bits) {
                fast_[i] = Entry{static_cast<uint16_t>(s), static_cast<uint8_t>(bits)};
            }
        }
        return true;
    }
    // The next symbol and the bits it took; -1 when no code of this table
    // starts there, or the stream has run out.
    int read(BitReader& in, int& bits) const {
        const uint32_t ahead = in.peek(MAX_CODE_BITS);
        if (in.failed()) return -1;
        const Entry e = fast_[ahead & ((uint32_t{1} << fast_bits_) - 1)];
        if (e.bits != 0) {
            in.skip(e.bits);
            bits = e.bits;
            return e.symbol;
        }
        // A longer code: the codes of each length follow those of the
        // length before, in symbol order.
        uint32_t code = 0;
        uint32_t first = 0;
        uint32_t index = 0;
        for (int len = 1; len <= MAX_CODE_BITS; ++len) {
            code |= (ahead >> (len - 1)) & 1u;
            const uint32_t n = per_length_[static_cast<size_t>(len)];
            if (code - first < n) {
                in.skip(len);
                bits = len;
                return by_code_[index + code - first];
            }
            index += n;
            first = (first + n) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    static constexpr int FAST_BITS_MAX = 10;
    struct Entry {
        uint16_t symbol;
        uint8_t bits;
    };
    std::array<Entry, size_t{1} << FAST_BITS_MAX> fast_{};
    int fast_bits_ = 0;
    std::array<uint16_t, MAX_CODE_BITS + 1> per_length_{};
    std::array<uint16_t, LITLEN_SYMBOLS> by_code_{};
};

// Counts bits to the parts of the source, by the output positions they
// stand for. Each block's work is kept to the parts its symbols reach.
class Ledger {
public:
    Ledger(std::span<const uint64_t> cuts, size_t parts) : cuts_(cuts), bits_(parts, 0.0), block_(parts, 0.0) {}

    // `bits` for the output bytes [from, from + length): shared by the
    // parts those bytes lie in, by their bytes.
    void symbol(uint64_t from, uint64_t length, double bits) {
        while (part_ < cuts_.size() && from >= cuts_[part_]) ++part_;
        const uint64_t end = from + length;
        if (part_ >= cuts_.size() || end <= cuts_[part_]) {
            block_[part_] += bits;
            block_bits_ += bits;
            touch(part_);
            return;
        }
        // Reaches over one cut or more.
        size_t p = part_;
        for (uint64_t at = from; at < end; ++p) {
            const uint64_t stop = p < cuts_.size() ? std::min(end, cuts_[p]) : end;
            if (stop > at) {
                const double share = bits * static_cast<double>(stop - at) / static_cast<double>(length);
                block_[p] += share;
                block_bits_ += share;
                touch(p);
            }
            at = std::max(at, stop);
        }
    }
    // Overhead of the current block (its header, tables and end code).
    void overhead(double bits) { overhead_ += bits; }
    // Ends a block: its overhead is shared by its symbols' bits (by the
    // part at the current output position when it has none).
    void end_block(uint64_t position) {
        if (block_bits_ == 0) {
            while (part_ < cuts_.size() && position > cuts_[part_]) ++part_;
            bits_[part_] += overhead_;
        } else {
            // Parts outside [first_, last_] got nothing in this block.
            for (size_t p = first_; p <= last_; ++p) {
                bits_[p] += block_[p] + overhead_ * block_[p] / block_bits_;
                block_[p] = 0.0;
            }
        }
        block_bits_ = 0;
        overhead_ = 0;
        first_ = SIZE_MAX;
        last_ = 0;
    }
    void add(size_t part, double bits) { bits_[part] += bits; }
    const std::vector<double>& bits() const { return bits_; }

private:
    void touch(size_t part) {
        first_ = std::min(first_, part);
        last_ = std::max(last_, part);
    }

    std::span<const uint64_t> cuts_;
    std::vector<double> bits_;
    std::vector<double> block_;
    double block_bits_ = 0;
    double overhead_ = 0;
    size_t part_ = 0;
    size_t first_ = SIZE_MAX;  // the parts the current block's symbols reached
    size_t last_ = 0;
};

// The fixed codes of block type 1, made once.
struct FixedCodes {
    Code litlen;
    Code dist;
    FixedCodes() {
        std::array<uint8_t, LITLEN_SYMBOLS> l{};
        std::fill(l.begin(), l.begin() + 144, 8);
        std::fill(l.begin() + 144, l.begin() + 256, 9);
        std::fill(l.begin() + 256, l.begin() + 280, 7);
        std::fill(l.begin() + 280, l.end(), 8);
        litlen.build(l.data(), l.size());
        std::array<uint8_t, DIST_SYMBOLS> d{};
        d.fill(5);
        dist.build(d.data(), d.size());
    }
};

const FixedCodes& fixed_codes() {
    static const FixedCodes codes;
    return codes;
}

// Reads a dynamic block's code tables. False when they are damaged or the
// stream runs out.
bool dynamic_codes(BitReader& in, Code& litlen, Code& dist) {
    const size_t nlen = in.bits(5) + 257;
    const size_t ndist = in.bits(5) + 1;
    const size_t ncode = in.bits(4) + 4;
    std::array<uint8_t, 19> code_lengths{};
    for (size_t i = 0; i < ncode; ++i) code_lengths[CODE_LENGTH_ORDER[i]] = static_cast<uint8_t>(in.bits(3));
    if (in.failed()) return false;
    Code lengths_code;
    if (!lengths_code.build(code_lengths.data(), code_lengths.size())) return false;
    std::array<uint8_t, LITLEN_SYMBOLS + DIST_SYMBOLS> lengths{};
    for (size_t i = 0; i < nlen + ndist;) {
        int bits = 0;
        const int sym = lengths_code.read(in, bits);
        if (sym < 0) return false;
        if (sym < 16) {
            lengths[i++] = static_cast<uint8_t>(sym);
            continue;
        }
        uint8_t value = 0;
        size_t repeat = 0;
        if (sym == 16) {
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat = 3 + in.bits(2);
        } else if (sym == 17) {
            repeat = 3 + in.bits(3);
        } else {
            repeat = 11 + in.bits(7);
        }
        if (in.failed() || i + repeat > nlen + ndist) return false;
        std::fill_n(lengths.begin() + static_cast<long>(i), repeat, value);
        i += repeat;
    }
    return litlen.build(lengths.data(), nlen) && dist.build(lengths.data() + nlen, ndist);
}

// Walks the deflate data, counting every bit to a part, and sets `out` to
// the output size. False when the data is not sound deflate data.
bool walk_deflate(BitReader& in, Ledger& ledger, uint64_t& out) {
    out = 0;
    Code dynamic_litlen, dynamic_dist;
    for (bool last = false; !last;) {
        const uint64_t block_start = in.used();
        last = in.bits(1) != 0;
        const uint32_t type = in.bits(2);
        if (in.failed()) return false;
        if (type == 0) {
            in.align();
            const uint32_t len = in.bits(16);
            if (in.failed() || (in.bits(16) ^ 0xFFFFu) != len) return false;
            ledger.overhead(static_cast<double>(in.used() - block_start));
            for (uint32_t i = 0; i < len && !in.failed(); ++i) in.bits(8);
            if (in.failed()) return false;
            ledger.symbol(out, len, 8.0 * len);
            out += len;
            ledger.end_block(out);
            continue;
        }
        const Code* litlen = &fixed_codes().litlen;
        const Code* dist = &fixed_codes().dist;
        if (type == 2) {
            if (!dynamic_codes(in, dynamic_litlen, dynamic_dist)) return false;
            litlen = &dynamic_litlen;
            dist = &dynamic_dist;
        } else if (type != 1) {
            return false;
        }
        ledger.overhead(static_cast<double>(in.used() - block_start));
        for (;;) {
            const uint64_t before = in.used();
            int bits = 0;
            const int sym = litlen->read(in, bits);
            if (sym < 0) return false;
            if (sym < END_OF_BLOCK) {
                ledger.symbol(out, 1, bits);
                ++out;
                continue;
            }
            if (sym == END_OF_BLOCK) {
                ledger.overhead(bits);
                break;
            }
            const size_t l = static_cast<size_t>(sym - 257);
            if (l >= LENGTH_BASE.size()) return false;
            const uint64_t length = LENGTH_BASE[l] + in.bits(LENGTH_EXTRA[l]);
            const int d = dist->read(in, bits);
            if (d < 0 || static_cast<size_t>(d) >= DIST_EXTRA.size()) return false;
            in.bits(DIST_EXTRA[static_cast<size_t>(d)]);
            if (in.failed()) return false;
            ledger.symbol(out, length, static_cast<double>(in.used() - before));
            out += length;
        }
        ledger.end_block(out);
    }
    return true;
}

}  // namespace

bool share_packed_file(std::span<const uint8_t> packed, uint64_t source_size, std::span<const uint64_t> cuts,
                       std::vector<uint64_t>& parts, Error& error) {
    parts.clear();
    const size_t frame = PACKED_SIZE_FIELD + ZLIB_HEADER_BYTES + ZLIB_CHECK_BYTES;
    if (packed.size() < frame) return error = Error(ErrorKind::format, "the packed file is too short"), false;
    for (size_t i = 0; i < cuts.size(); ++i) {
        if (cuts[i] > source_size || (i > 0 && cuts[i] < cuts[i - 1])) {
            return error = Error(ErrorKind::argument, "the cuts between parts are out of order"), false;
        }
    }
    // Memory for one figure per part is the one thing that can run out.
    try {
        Ledger ledger(cuts, cuts.size() + 1);
        BitReader in(packed.subspan(PACKED_SIZE_FIELD + ZLIB_HEADER_BYTES,
                                    packed.size() - PACKED_SIZE_FIELD - ZLIB_HEADER_BYTES - ZLIB_CHECK_BYTES));
        uint64_t produced = 0;
        if (!walk_deflate(in, ledger, produced)) {
            return error = Error(ErrorKind::format, "the packed file's stream is damaged"), false;
        }
        // The deflate data must end within its last byte, right before the check.
        const uint64_t data_bytes = packed.size() - frame;
        if (produced != source_size || (in.used() + 7) / 8 != data_bytes) {
            return error = Error(ErrorKind::format, "the packed file is not one whole stream of its source"), false;
        }
        ledger.add(0, 8.0 * (PACKED_SIZE_FIELD + ZLIB_HEADER_BYTES));
        // The padding bits of the last byte and the check go with the last part.
        ledger.add(cuts.size(), 8.0 * ZLIB_CHECK_BYTES + static_cast<double>(data_bytes * 8 - in.used()));
        double running = 0;
        uint64_t counted = 0;
        parts.reserve(ledger.bits().size());
        for (double bits : ledger.bits()) {
            running += bits;
            const auto bytes = static_cast<uint64_t>(std::llround(running / 8.0));
            parts.push_back(bytes - std::min(bytes, counted));
            counted = std::max(counted, bytes);
        }
        // Rounding cannot lose the last bytes: the running count ends on the file's size.
        parts.back() += packed.size() - std::min<uint64_t>(packed.size(), counted);
    } catch (const std::bad_alloc&) {
        parts.clear();
        return error = Error(ErrorKind::memory, "not enough memory to measure the packing"), false;
    }
    return true;
}

bool measure_parts(std::span<const uint8_t> source, std::span<const uint64_t> cuts, int level,
                   std::vector<uint64_t>& parts, uint64_t& packed_size, Error& error) {
    std::vector<uint8_t> packed;
    if (!pack_buffer(source, level, packed, error)) return false;
    packed_size = packed.size();
    return share_packed_file(packed, source.size(), cuts, parts, error);
}

}  // namespace kopra
