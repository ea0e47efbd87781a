#pragma once
// Little-endian helpers for every binary format of the tool chain.
//
// ByteReader is the one way untrusted bytes are parsed: each read either
// succeeds or fails (returns false) when the data runs out; it never yields
// zeros past the end and never moves past the end of its span. Every result
// is [[nodiscard]]: a read whose failure is dropped would leave its field as
// it was, which is how a reader comes to take zeros past the end after all.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace kopra {

inline uint16_t load_le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t load_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void store_le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void store_le32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline void append_le32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Bounds-checked reader over a byte span. Positions are absolute offsets
// into the span; every read checks length first.
class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

    [[nodiscard]] size_t size() const { return data_.size(); }
    [[nodiscard]] size_t pos() const { return pos_; }
    [[nodiscard]] size_t remaining() const { return data_.size() - pos_; }
    [[nodiscard]] std::span<const uint8_t> data() const { return data_; }

    // True when [offset, offset + length) lies inside the span (no overflow).
    [[nodiscard]] bool has(uint64_t offset, uint64_t length) const {
        return offset <= data_.size() && length <= data_.size() - offset;
    }

    [[nodiscard]] bool seek(size_t offset) {
        if (offset > data_.size()) return false;
        pos_ = offset;
        return true;
    }
    [[nodiscard]] bool skip(size_t n) {
        if (n > remaining()) return false;
        pos_ += n;
        return true;
    }
    [[nodiscard]] bool u8(uint8_t& v) {
        if (remaining() < 1) return false;
        v = data_[pos_++];
        return true;
    }
    [[nodiscard]] bool u16(uint16_t& v) {
        if (remaining() < 2) return false;
        v = load_le16(data_.data() + pos_);
        pos_ += 2;
        return true;
    }
    [[nodiscard]] bool u32(uint32_t& v) {
        if (remaining() < 4) return false;
        v = load_le32(data_.data() + pos_);
        pos_ += 4;
        return true;
    }
    [[nodiscard]] bool i32(int32_t& v) {
        uint32_t u;
        if (!u32(u)) return false;
        v = static_cast<int32_t>(u);
        return true;
    }
    // A view of the next n bytes, consumed.
    [[nodiscard]] bool bytes(size_t n, std::span<const uint8_t>& out) {
        if (n > remaining()) return false;
        out = data_.subspan(pos_, n);
        pos_ += n;
        return true;
    }
    // Reads at an absolute offset without moving the position.
    [[nodiscard]] bool u16_at(size_t offset, uint16_t& v) const {
        if (!has(offset, 2)) return false;
        v = load_le16(data_.data() + offset);
        return true;
    }
    [[nodiscard]] bool u32_at(size_t offset, uint32_t& v) const {
        if (!has(offset, 4)) return false;
        v = load_le32(data_.data() + offset);
        return true;
    }
    [[nodiscard]] bool i32_at(size_t offset, int32_t& v) const {
        uint32_t u;
        if (!u32_at(offset, u)) return false;
        v = static_cast<int32_t>(u);
        return true;
    }

private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

}  // namespace kopra
