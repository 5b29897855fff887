// The PNG encoder compresses segments of a picture apart and joins them into one deflate
// stream. Whatever libdeflate made of a piece (stored, fixed or dynamic blocks, one block
// or many), the joined stream must inflate with zlib to exactly the pieces in order, and
// anything that is not one whole deflate stream must be refused without a crash.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/image/DeflateJoin.h"

namespace tw {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Noise(std::size_t n, std::uint64_t seed) {
    Bytes b(n);
    for (auto& v : b) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        v = static_cast<std::uint8_t>(seed >> 24);
    }
    return b;
}

// Text-like bytes: a small alphabet with repeats, so libdeflate writes dynamic blocks.
Bytes Words(std::size_t n) {
    static const char* kWords[] = {"spin ", "fidget ", "coins ", "twirl ", "galaxy ", "shop ", "x2 "};
    Bytes b;
    std::uint64_t s = 7;
    while (b.size() < n) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        for (const char* c = kWords[(s >> 33) % 7]; *c && b.size() < n; ++c) b.push_back(std::uint8_t(*c));
    }
    return b;
}

// A mix: long runs, text and noise in turn, so one piece spans several kinds of block.
Bytes Mixed(std::size_t n) {
    Bytes b;
    for (int part = 0; b.size() < n; ++part) {
        Bytes chunk = part % 3 == 0   ? Bytes(20000, std::uint8_t(part))
                      : part % 3 == 1 ? Words(30000)
                                      : Noise(15000, part + 1);
        b.insert(b.end(), chunk.begin(), chunk.end());
    }
    b.resize(n);
    return b;
}

Bytes Compress(const Bytes& in, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_deflate_compress_bound(c, in.size()) + kDeflateContinueSlack);
    const std::size_t n = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    out.resize(n);
    return out;
}

struct Inflated {
    int status = Z_OK;
    Bytes data;
    std::size_t inputLeft = 0;
};

// Raw inflate with zlib, a decoder that has nothing to do with ours.
Inflated Inflate(const Bytes& stream, std::size_t expected) {
    Inflated r;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return r;
    r.data.resize(expected + 1);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = r.data.data();
    z.avail_out = static_cast<uInt>(r.data.size());
    r.status = inflate(&z, Z_FINISH);
    r.data.resize(z.total_out);
    r.inputLeft = z.avail_in;
    inflateEnd(&z);
    return r;
}

// Compresses `data` in `pieces` parts, continues every part but the last and joins them.
Bytes CompressJoined(const Bytes& data, int pieces, int level) {
    Bytes joined;
    for (int i = 0; i < pieces; ++i) {
        const std::size_t first = data.size() * i / pieces, end = data.size() * (i + 1) / pieces;
        Bytes part = Compress(Bytes(data.begin() + first, data.begin() + end), level);
        EXPECT_FALSE(part.empty()) << "libdeflate failed on piece " << i;
        if (i + 1 < pieces) {
            const std::size_t size = part.size();
            part.resize(size + kDeflateContinueSlack);
            const std::size_t continued = ContinueDeflateStream(part.data(), size, part.size());
            EXPECT_GT(continued, size) << "piece " << i << " was not continued";
            EXPECT_LE(continued, size + kDeflateContinueSlack);
            part.resize(continued);
            // A sync flush: the piece ends with an empty stored block, on a byte boundary.
            EXPECT_EQ(Bytes(part.end() - 4, part.end()), (Bytes{0x00, 0x00, 0xff, 0xff}));
        }
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}

struct JoinCase {
    const char* name;
    Bytes data;
};

TEST(DeflateJoin, JoinedPiecesInflateToTheWholeInput) {
    const JoinCase cases[] = {
        {"one byte", Bytes{42}},          // a fixed-code block
        {"three bytes", Bytes{1, 2, 3}},  // split five ways, some pieces are empty
        {"text", Words(100000)},          // dynamic blocks
        {"noise", Noise(200000, 99)},     // stored blocks
        {"one long run", Bytes(300000, 7)},
        {"mixed", Mixed(700000)},  // many blocks of every kind
    };
    for (const JoinCase& c : cases) {
        for (int level : {0, 1, 6, 12}) {
            for (int pieces : {1, 2, 5}) {
                SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level) + ", " + std::to_string(pieces) +
                             " pieces");
                const Bytes joined = CompressJoined(c.data, pieces, level);
                const Inflated r = Inflate(joined, c.data.size());
                EXPECT_EQ(r.status, Z_STREAM_END) << "the joined stream did not end as one stream";
                EXPECT_EQ(r.inputLeft, 0u) << "bytes left after the final block";
                EXPECT_TRUE(r.data == c.data) << "inflated to " << r.data.size() << " bytes, not " << c.data.size();
            }
        }
    }
}

TEST(DeflateJoin, RefusesWhatIsNotOneWholeStream) {
    const Bytes good = Compress(Words(50000), 6);
    const Bytes stored = Compress(Noise(3000, 5), 0);
    Bytes truncated(good.begin(), good.end() - 1);
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes storedBadLength = stored;
    storedBadLength[3] ^= 0x01;  // NLEN no longer the complement of LEN
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"truncated", truncated},
        {"a byte after the final block", trailing},
        {"a stored block with a bad length", storedBadLength},
        {"reserved block type", Bytes{0x07, 0, 0, 0}},
        {"zeros", Bytes(64, 0)},
        {"noise", Noise(4096, 1)},
        {"noise, another", Noise(4096, 2)},
        {"a single byte", Bytes{0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = c.bytes;
        b.resize(b.size() + kDeflateContinueSlack);
        EXPECT_EQ(ContinueDeflateStream(b.data(), c.bytes.size(), b.size()), 0u);
    }
    Bytes empty(8);
    EXPECT_EQ(ContinueDeflateStream(empty.data(), 0, empty.size()), 0u) << "an empty stream";
}

// The sync flush may need one byte more than the stream's last one holds bits for, or
// not; either way it is written only with room for it, never past `capacity`.
TEST(DeflateJoin, NeedsRoomForTheSyncFlush) {
    for (std::size_t n = 1; n <= 40; ++n) {
        SCOPED_TRACE(std::to_string(n) + " bytes");
        const Bytes good = Compress(Words(n * 37), 6);
        Bytes exact = good;  // exactly the stream's bytes, nothing after them
        EXPECT_EQ(ContinueDeflateStream(exact.data(), exact.size(), exact.size()), 0u) << "no room at all";
        Bytes roomy = good;
        roomy.resize(good.size() + kDeflateContinueSlack);
        EXPECT_GT(ContinueDeflateStream(roomy.data(), good.size(), roomy.size()), good.size());
    }
}

TEST(DeflateJoin, AdlerCombinesLikeTheWhole) {
    const Bytes data = Mixed(300000);
    for (std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{65520}, std::size_t{65521},
                              std::size_t{65522}, std::size_t{200000}, data.size() - 1, data.size()}) {
        SCOPED_TRACE("split at " + std::to_string(split));
        const std::uint32_t first = libdeflate_adler32(1, data.data(), split);
        const std::uint32_t second = libdeflate_adler32(1, data.data() + split, data.size() - split);
        EXPECT_EQ(Adler32Combine(first, second, data.size() - split), libdeflate_adler32(1, data.data(), data.size()));
    }
}

}  // namespace
}  // namespace tw
