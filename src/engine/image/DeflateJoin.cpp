#include "engine/image/DeflateJoin.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

namespace tw {

namespace {

// Finding the last block's header means walking every block before it: a deflate
// stream does not say where its blocks start. The walk decodes the Huffman codes but
// writes nothing out, so it costs a fraction of the compression it follows.

constexpr int kMaxCodeBits = 15;
constexpr int kFastBits = 10;  // codes up to this long are found with one table look-up

// Reads a deflate stream's bits, least significant bit of each byte first.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // The next 56 bits or more, in the low bits; bits past the end read as zero.
    std::uint64_t Peek() const {
        const std::size_t byte = pos_ >> 3;
        std::uint64_t v = 0;
        if (byte < size_ && size_ - byte >= 8) {
            std::memcpy(&v, data_ + byte, 8);
            if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
        } else {
            for (std::size_t i = 0; i < 8 && byte + i < size_; ++i) v |= std::uint64_t(data_[byte + i]) << (8 * i);
        }
        return v >> (pos_ & 7);
    }
    std::uint32_t Bits(unsigned n) {  // n <= 32
        const auto v = static_cast<std::uint32_t>(Peek() & ((std::uint64_t{1} << n) - 1));
        pos_ += n;
        return v;
    }
    void Skip(std::size_t bits) { pos_ += bits; }
    void AlignToByte() { pos_ = (pos_ + 7) & ~std::size_t{7}; }
    std::size_t pos() const { return pos_; }
    // Whether the walk has gone past the last byte: the stream was cut short.
    bool Overrun() const { return pos_ > size_ * 8; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A canonical Huffman code as deflate defines it, from its code lengths.
class HuffmanCode {
public:
    // False for lengths that claim more codes than there are (an over-subscribed set).
    bool Build(const std::uint8_t* lengths, int n) {
        std::fill(std::begin(count_), std::end(count_), std::uint16_t{0});
        for (int s = 0; s < n; ++s) ++count_[lengths[s]];
        count_[0] = 0;
        int left = 1;
        for (int len = 1; len <= kMaxCodeBits; ++len) {
            left = (left << 1) - count_[len];
            if (left < 0) return false;
        }
        std::uint16_t offset[kMaxCodeBits + 2] = {};
        for (int len = 1; len <= kMaxCodeBits; ++len) offset[len + 1] = offset[len] + count_[len];
        std::uint32_t next[kMaxCodeBits + 1] = {};
        for (int len = 1, code = 0; len <= kMaxCodeBits; ++len) {
            code = (code + count_[len - 1]) << 1;
            next[len] = static_cast<std::uint32_t>(code);
        }
        std::fill(std::begin(fast_), std::end(fast_), std::uint16_t{0});
        for (int s = 0; s < n; ++s) {
            const int len = lengths[s];
            if (len == 0) continue;
            symbol_[offset[len]++] = static_cast<std::uint16_t>(s);
            const std::uint32_t code = next[len]++;
            if (len > kFastBits) continue;
            // Codes are read a bit at a time from the most significant end, so the
            // table is indexed by the code reversed.
            std::uint32_t reversed = 0;
            for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
            for (std::uint32_t k = reversed; k < (1u << kFastBits); k += 1u << len)
                fast_[k] = static_cast<std::uint16_t>(s << 4 | len);
        }
        return true;
    }

    // The symbol at the start of `bits` and its code's length, or -1 for a code that
    // is not in the set.
    int Decode(std::uint64_t bits, unsigned& length) const {
        const std::uint16_t e = fast_[bits & ((1u << kFastBits) - 1)];
        if (e != 0) {
            length = e & 15u;
            return e >> 4;
        }
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= kMaxCodeBits; ++len) {
            code |= static_cast<int>((bits >> (len - 1)) & 1u);
            const int count = count_[len];
            if (code - first < count) {
                length = static_cast<unsigned>(len);
                return symbol_[index + code - first];
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    std::uint16_t count_[kMaxCodeBits + 1] = {};
    std::uint16_t symbol_[288] = {};
    std::uint16_t fast_[1u << kFastBits] = {};
};

constexpr std::uint8_t kLengthExtraBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistanceExtraBits[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Steps over one block's codes up to and including its end-of-block symbol.
bool SkipCodes(BitReader& in, const HuffmanCode& literals, const HuffmanCode& distances) {
    for (;;) {
        if (in.Overrun()) return false;
        // A length code, its extra bits, a distance code and its extra bits take at most
        // 15 + 5 + 15 + 13 = 48 bits, all within one look.
        std::uint64_t bits = in.Peek();
        unsigned len = 0;
        const int symbol = literals.Decode(bits, len);
        if (symbol < 0) return false;
        if (symbol < 256) {
            in.Skip(len);
            continue;
        }
        if (symbol == 256) {
            in.Skip(len);
            return true;
        }
        const int lengthCode = symbol - 257;
        if (lengthCode >= 29) return false;
        unsigned used = len + kLengthExtraBits[lengthCode];
        bits >>= used;
        const int distanceCode = distances.Decode(bits, len);
        if (distanceCode < 0 || distanceCode >= 30) return false;
        used += len + kDistanceExtraBits[distanceCode];
        in.Skip(used);
    }
}

const HuffmanCode& FixedLiterals() {
    static const HuffmanCode code = [] {
        std::uint8_t lengths[288];
        std::fill(lengths, lengths + 144, std::uint8_t{8});
        std::fill(lengths + 144, lengths + 256, std::uint8_t{9});
        std::fill(lengths + 256, lengths + 280, std::uint8_t{7});
        std::fill(lengths + 280, lengths + 288, std::uint8_t{8});
        HuffmanCode c;
        c.Build(lengths, 288);
        return c;
    }();
    return code;
}

const HuffmanCode& FixedDistances() {
    static const HuffmanCode code = [] {
        std::uint8_t lengths[30];
        std::fill(lengths, lengths + 30, std::uint8_t{5});
        HuffmanCode c;
        c.Build(lengths, 30);
        return c;
    }();
    return code;
}

bool SkipDynamicBlock(BitReader& in) {
    const unsigned literalCount = in.Bits(5) + 257, distanceCount = in.Bits(5) + 1, lengthCodes = in.Bits(4) + 4;
    if (literalCount > 286 || distanceCount > 30) return false;
    static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::uint8_t codeLengths[19] = {};
    for (unsigned i = 0; i < lengthCodes; ++i) codeLengths[kOrder[i]] = static_cast<std::uint8_t>(in.Bits(3));
    HuffmanCode lengthCode;
    if (!lengthCode.Build(codeLengths, 19)) return false;

    std::uint8_t lengths[286 + 30] = {};
    const unsigned total = literalCount + distanceCount;
    for (unsigned i = 0; i < total;) {
        if (in.Overrun()) return false;
        unsigned len = 0;
        const int symbol = lengthCode.Decode(in.Peek(), len);
        if (symbol < 0) return false;
        in.Skip(len);
        if (symbol < 16) {
            lengths[i++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        std::uint8_t value = 0;
        unsigned repeat = 0;
        if (symbol == 16) {
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat = 3 + in.Bits(2);
        } else if (symbol == 17) {
            repeat = 3 + in.Bits(3);
        } else {
            repeat = 11 + in.Bits(7);
        }
        if (repeat > total - i) return false;
        std::fill(lengths + i, lengths + i + repeat, value);
        i += repeat;
    }
    if (lengths[256] == 0) return false;  // a block must be able to end
    HuffmanCode literals, distances;
    if (!literals.Build(lengths, static_cast<int>(literalCount)) ||
        !distances.Build(lengths + literalCount, static_cast<int>(distanceCount)))
        return false;
    return SkipCodes(in, literals, distances);
}

}  // namespace

std::size_t ContinueDeflateStream(std::uint8_t* data, std::size_t size, std::size_t capacity) {
    if (data == nullptr || size == 0 || capacity < size) return 0;
    BitReader in(data, size);
    std::size_t lastHeader = 0;
    for (bool final = false; !final;) {
        lastHeader = in.pos();
        final = in.Bits(1) != 0;
        const std::uint32_t type = in.Bits(2);
        if (type == 0) {  // stored: byte-aligned lengths, then the bytes as they are
            in.AlignToByte();
            const std::uint32_t len = in.Bits(16), inverted = in.Bits(16);
            if (len != (~inverted & 0xffffu)) return 0;
            in.Skip(std::size_t{len} * 8);
        } else if (type == 1) {
            if (!SkipCodes(in, FixedLiterals(), FixedDistances())) return 0;
        } else if (type == 2) {
            if (!SkipDynamicBlock(in)) return 0;
        } else {
            return 0;
        }
        if (in.Overrun()) return 0;
    }
    const std::size_t end = in.pos();
    if ((end + 7) / 8 != size) return 0;  // bytes after the final block: not one whole stream

    // The same bits with the last block no longer final, then an empty stored block
    // right after its end-of-block code: three zero header bits, zero padding to the
    // byte, LEN 0 and NLEN 0xffff.
    const std::size_t out = (end + 3 + 7) / 8;
    if (out > capacity || capacity - out < 4) return 0;
    data[lastHeader >> 3] &= static_cast<std::uint8_t>(~(1u << (lastHeader & 7)));
    if ((end & 7) != 0) data[end >> 3] &= static_cast<std::uint8_t>((1u << (end & 7)) - 1);
    for (std::size_t b = size; b < out; ++b) data[b] = 0;
    data[out] = 0x00;
    data[out + 1] = 0x00;
    data[out + 2] = 0xff;
    data[out + 3] = 0xff;
    return out + 4;
}

std::uint32_t Adler32Combine(std::uint32_t first, std::uint32_t second, std::size_t secondLength) {
    constexpr std::uint64_t kBase = 65521;
    const std::uint64_t rem = secondLength % kBase;
    std::uint64_t sum1 = first & 0xffff;
    std::uint64_t sum2 = (rem * sum1) % kBase;
    sum1 += (second & 0xffff) + kBase - 1;
    sum2 += ((first >> 16) & 0xffff) + ((second >> 16) & 0xffff) + kBase - rem;
    sum1 %= kBase;
    sum2 %= kBase;
    return static_cast<std::uint32_t>(sum1 | (sum2 << 16));
}

}  // namespace tw
