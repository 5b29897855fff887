// PngEncoder: RGB images as PNG files, filtered and deflated in segments on the worker pool.
//
// Contents (each part begins at a "// [SECTION] name" line):
//   Constants, compressors and scratch buffers
//   Sizes, chunks and the IDAT writer
//   Row filters
//   Segments: each filtered and deflated on its own, one stream in all
//   EncodePng and WritePngFile

#include "engine/image/PngEncoder.h"

#include <libdeflate.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "engine/image/DeflateJoin.h"
#include "engine/image/WorkerPool.h"

namespace tw {

namespace {

// [SECTION] Constants, compressors and scratch buffers
constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Splitting the zlib stream into IDAT chunks of this size keeps every chunk far
// below PNG's 2^31-1 length limit and lets streaming readers work in pieces.
constexpr std::size_t kIdatChunkSize = std::size_t{1} << 20;

constexpr int kMaxLevel = 12;  // libdeflate's range is 0..12

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using CompressorPtr = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// Each thread keeps one compressor per level it has used, so its hash tables
// are not allocated and faulted in again on every capture. A libdeflate
// compressor must not be shared between threads; thread_local keeps this safe
// without a lock.
libdeflate_compressor& CompressorFor(int level) {
    thread_local std::array<CompressorPtr, kMaxLevel + 1> cache;
    CompressorPtr& slot = cache[static_cast<std::size_t>(level)];
    if (!slot) {
        slot.reset(libdeflate_alloc_compressor(level));
        if (!slot) throw std::bad_alloc();
    }
    return *slot;
}

// Working buffers: a segment's filtered rows on the thread that compresses it, and the
// compressed segments on the thread that asked for the encode. Allocating and faulting
// in fresh frame-sized buffers costs a good part of an encode, so each thread keeps its
// own between captures. Buffers above the cap (bigger than a phone screen) are dropped
// after use so a one-off huge image does not pin memory.
constexpr std::size_t kKeepScratchBytes = std::size_t{16} << 20;

class Scratch {
public:
    std::uint8_t* Get(std::size_t n) {
        if (n > size_) {
            data_.reset();  // free before allocating the bigger one
            size_ = 0;
            data_.reset(new std::uint8_t[n]);
            size_ = n;
        }
        return data_.get();
    }
    void Trim() {
        if (size_ > kKeepScratchBytes) data_.reset(), size_ = 0;
    }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
};

// Trims a scratch buffer when its user finishes, also on an exception.
struct ScratchTrim {
    Scratch& scratch;
    ~ScratchTrim() { scratch.Trim(); }
};

// [SECTION] Sizes, chunks and the IDAT writer
bool MulFits(std::size_t a, std::size_t b, std::size_t& out) {
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) return false;
    out = a * b;
    return true;
}

std::string SizeText(const RgbImage& image) { return std::to_string(image.width) + "x" + std::to_string(image.height); }

void PutU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Writes one chunk at p (length, type, data, CRC over type and data) and
// returns the position after it.
std::uint8_t* WriteChunk(std::uint8_t* p, const char (&type)[5], const std::uint8_t* data, std::size_t size) {
    PutU32(p, static_cast<std::uint32_t>(size));
    std::memcpy(p + 4, type, 4);
    if (size != 0) std::memcpy(p + 8, data, size);
    PutU32(p + 8 + size, static_cast<std::uint32_t>(libdeflate_crc32(0, p + 4, 4 + size)));
    return p + 12 + size;
}

// Lays a zlib stream given in pieces into IDAT chunks of kIdatChunkSize (the last one
// shorter), in place; `total` is the length of all the pieces together.
class IdatWriter {
public:
    IdatWriter(std::uint8_t* at, std::size_t total) : p_(at), left_(total) {}

    void Put(const std::uint8_t* data, std::size_t n) {
        while (n > 0) {
            if (room_ == 0) Open();
            const std::size_t k = std::min(n, room_);
            std::memcpy(p_, data, k);
            p_ += k, room_ -= k, data += k, n -= k;
            if (room_ == 0) Close();
        }
    }
    std::uint8_t* end() const { return p_; }

private:
    void Open() {
        room_ = std::min(kIdatChunkSize, left_);
        left_ -= room_;
        PutU32(p_, static_cast<std::uint32_t>(room_));
        std::memcpy(p_ + 4, "IDAT", 4);
        type_ = p_ + 4;
        p_ += 8;
    }
    void Close() {
        PutU32(p_, static_cast<std::uint32_t>(libdeflate_crc32(0, type_, static_cast<std::size_t>(p_ - type_))));
        p_ += 4;
    }

    std::uint8_t* p_;
    std::uint8_t* type_ = nullptr;
    std::size_t left_;
    std::size_t room_ = 0;
};

// [SECTION] Row filters
//
// Every filter predicts a byte from the raw bytes to its left (a, one pixel back),
// above (b) and above-left (c), so rows filter independently of each other and of the
// other filters. GCC's -O2 cost model leaves plain loops scalar for a runtime length,
// which made filtering a 1080x2400 frame cost ~5 ms with one filter and far more with
// Paeth; 16 bytes at a time the three candidates and their sums cost less than that.
// Other processors take the plain loops.

int PaethPredictor(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// A residual byte's size as the heuristic counts it: its absolute value as a signed byte.
std::uint32_t Magnitude(std::uint8_t r) { return r < 128 ? r : 256u - r; }

struct RowSums {
    std::uint64_t sub = 0, up = 0, paeth = 0;
};

// The bytes 0..3 of a row, which have no pixel to their left (a = c = 0), and the bytes
// past the last whole 16, one at a time.
template <bool kSub, bool kUp, bool kPaeth, bool kSums>
void FilterBytesScalar(const std::uint8_t* row, const std::uint8_t* above, std::size_t from, std::size_t to,
                       std::uint8_t* sub, std::uint8_t* up, std::uint8_t* paeth, RowSums& sums) {
    for (std::size_t i = from; i < to; ++i) {
        const int x = row[i], b = above[i];
        const int a = i >= 3 ? row[i - 3] : 0, c = i >= 3 ? above[i - 3] : 0;
        if constexpr (kSub) {
            sub[i] = static_cast<std::uint8_t>(x - a);
            if constexpr (kSums) sums.sub += Magnitude(sub[i]);
        }
        if constexpr (kUp) {
            up[i] = static_cast<std::uint8_t>(x - b);
            if constexpr (kSums) sums.up += Magnitude(up[i]);
        }
        if constexpr (kPaeth) {
            paeth[i] = static_cast<std::uint8_t>(x - PaethPredictor(a, b, c));
            if constexpr (kSums) sums.paeth += Magnitude(paeth[i]);
        }
    }
}

#if defined(__SSE2__)
// Sixteen bytes at a time with SSE2, which every x86-64 processor has. Paeth needs 9
// bits, so it works on the low and high eight bytes in 16-bit lanes; the magnitudes are
// min(r, -r) as unsigned bytes, added up eight at a time by SAD against zero.
__m128i Load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void Store16(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

__m128i Magnitudes(__m128i r) {
    return _mm_sad_epu8(_mm_min_epu8(r, _mm_sub_epi8(_mm_setzero_si128(), r)), _mm_setzero_si128());
}

__m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

__m128i Select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// The Paeth predictions of eight bytes in 16-bit lanes.
__m128i PaethPrediction8(__m128i a, __m128i b, __m128i c) {
    // With p = a + b - c: p - a = b - c, p - b = a - c, p - c = (b - c) + (a - c).
    const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
    const __m128i pa = Abs16(bc), pb = Abs16(ac), pc = Abs16(_mm_add_epi16(bc, ac));
    const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    // Ties go to a, then b, as the PNG definition orders them.
    return Select(_mm_cmpeq_epi16(smallest, pa), a, Select(_mm_cmpeq_epi16(smallest, pb), b, c));
}

__m128i Paeth16(__m128i x, __m128i a, __m128i b, __m128i c) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = PaethPrediction8(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                                         _mm_unpacklo_epi8(c, zero));
    const __m128i high = PaethPrediction8(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                                          _mm_unpackhi_epi8(c, zero));
    return _mm_sub_epi8(x, _mm_packus_epi16(low, high));
}

std::uint64_t SadTotal(__m128i v) {
    std::uint64_t halves[2];
    std::memcpy(halves, &v, sizeof halves);
    return halves[0] + halves[1];
}
#endif

// Filters one row of n bytes with each filter asked for, into its own output, and adds
// up each one's magnitudes when kSums.
template <bool kSub, bool kUp, bool kPaeth, bool kSums>
void FilterRow(const std::uint8_t* row, const std::uint8_t* above, std::size_t n, std::uint8_t* sub, std::uint8_t* up,
               std::uint8_t* paeth, RowSums& sums) {
    const std::size_t head = std::min<std::size_t>(3, n);
    FilterBytesScalar<kSub, kUp, kPaeth, kSums>(row, above, 0, head, sub, up, paeth, sums);
    std::size_t i = head;
#if defined(__SSE2__)
    // SAD leaves each half's sum in a 64-bit lane, which no row can fill.
    __m128i sumSub = _mm_setzero_si128(), sumUp = _mm_setzero_si128(), sumPaeth = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i x = Load16(row + i), a = Load16(row + i - 3), b = Load16(above + i);
        if constexpr (kSub) {
            const __m128i r = _mm_sub_epi8(x, a);
            Store16(sub + i, r);
            if constexpr (kSums) sumSub = _mm_add_epi64(sumSub, Magnitudes(r));
        }
        if constexpr (kUp) {
            const __m128i r = _mm_sub_epi8(x, b);
            Store16(up + i, r);
            if constexpr (kSums) sumUp = _mm_add_epi64(sumUp, Magnitudes(r));
        }
        if constexpr (kPaeth) {
            const __m128i r = Paeth16(x, a, b, Load16(above + i - 3));
            Store16(paeth + i, r);
            if constexpr (kSums) sumPaeth = _mm_add_epi64(sumPaeth, Magnitudes(r));
        }
    }
    if constexpr (kSums) {
        sums.sub += SadTotal(sumSub);
        sums.up += SadTotal(sumUp);
        sums.paeth += SadTotal(sumPaeth);
    }
#endif
    FilterBytesScalar<kSub, kUp, kPaeth, kSums>(row, above, i, n, sub, up, paeth, sums);
}

// Writes one scanline: the filter type byte, then the filtered bytes. `up` and `paeth`
// are rows of scratch for the candidates PerRow does not write in place.
void FilterScanline(PngRowFilter filter, const std::uint8_t* row, const std::uint8_t* above, std::size_t n,
                    std::uint8_t* out, std::uint8_t* up, std::uint8_t* paeth) {
    RowSums sums;
    switch (filter) {
    case PngRowFilter::None:
        out[0] = 0;
        std::memcpy(out + 1, row, n);
        return;
    case PngRowFilter::Sub:
        out[0] = 1;
        FilterRow<true, false, false, false>(row, above, n, out + 1, nullptr, nullptr, sums);
        return;
    case PngRowFilter::Up:
        out[0] = 2;
        FilterRow<false, true, false, false>(row, above, n, nullptr, out + 1, nullptr, sums);
        return;
    case PngRowFilter::Paeth:
        out[0] = 4;
        FilterRow<false, false, true, false>(row, above, n, nullptr, nullptr, out + 1, sums);
        return;
    case PngRowFilter::PerRow: break;
    }
    // Sub goes straight to its place; Up or Paeth is copied over it when it does better.
    FilterRow<true, true, true, true>(row, above, n, out + 1, up, paeth, sums);
    out[0] = 1;
    std::uint64_t best = sums.sub;
    const std::uint8_t* chosen = nullptr;
    if (sums.up < best) best = sums.up, chosen = up, out[0] = 2;
    if (sums.paeth < best) best = sums.paeth, chosen = paeth, out[0] = 4;
    if (chosen != nullptr) std::memcpy(out + 1, chosen, n);
}

// [SECTION] Segments: each filtered and deflated on its own, one stream in all

// One horizontal segment: its rows, where its compressed bytes go, and what came out.
struct Segment {
    std::size_t firstRow = 0, endRow = 0;
    std::size_t filteredBytes = 0;
    std::uint8_t* out = nullptr;  // room for `capacity` bytes
    std::size_t capacity = 0;
    std::size_t size = 0;  // the compressed bytes written
    std::uint32_t adler = 1;
};

struct EncodeJob {
    const std::uint8_t* pixels = nullptr;
    std::size_t rowBytes = 0;
    PngRowFilter filter = PngRowFilter::PerRow;
    int level = 0;
    std::vector<Segment> segments;
};

// Filters a segment's rows, then deflates them as a stream of its own: every segment but
// the last is made to go on (a sync flush and no final block), so the segments in order
// are one stream.
void CompressSegment(const EncodeJob& job, Segment& s) {
    thread_local Scratch filteredScratch, rowScratch;
    ScratchTrim trimFiltered{filteredScratch}, trimRows{rowScratch};
    const std::size_t n = job.rowBytes;
    std::uint8_t* const filtered = filteredScratch.Get(s.filteredBytes);
    std::uint8_t* const candidates = rowScratch.Get(3 * n);  // Up, Paeth, and a row of zeros
    const std::uint8_t* above = nullptr;
    if (s.firstRow == 0) {
        // The row above the first one counts as zeros.
        std::memset(candidates + 2 * n, 0, n);
        above = candidates + 2 * n;
    } else {
        above = job.pixels + (s.firstRow - 1) * n;
    }
    std::uint8_t* out = filtered;
    for (std::size_t y = s.firstRow; y < s.endRow; ++y, out += n + 1) {
        const std::uint8_t* row = job.pixels + y * n;
        FilterScanline(job.filter, row, above, n, out, candidates, candidates + n);
        above = row;
    }

    s.adler = libdeflate_adler32(1, filtered, s.filteredBytes);
    const bool last = &s == &job.segments.back();
    const std::size_t room = s.capacity - (last ? 0 : kDeflateContinueSlack);
    s.size = libdeflate_deflate_compress(&CompressorFor(job.level), filtered, s.filteredBytes, s.out, room);
    if (s.size != 0 && !last) s.size = ContinueDeflateStream(s.out, s.size, s.capacity);
    if (s.size == 0) throw std::runtime_error("PNG encode: compression failed");
}

// The zlib header: deflate with a 32 KiB window, and the level's class (informative
// only) in the check byte, as zlib writes it.
std::array<std::uint8_t, 2> ZlibHeader(int level) {
    const unsigned levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    const unsigned cmf = 0x78, flg = levelClass << 6;
    return {static_cast<std::uint8_t>(cmf), static_cast<std::uint8_t>(flg + (31 - (cmf * 256 + flg) % 31))};
}

}  // namespace

// [SECTION] EncodePng and WritePngFile
std::vector<std::uint8_t> EncodePng(const RgbImage& image) { return EncodePng(image, PngEncodeOptions{}); }

void WritePngFile(const std::filesystem::path& file, const RgbImage& image) {
    const auto png = EncodePng(image);
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::vector<std::uint8_t> EncodePng(const RgbImage& image, const PngEncodeOptions& options) {
    if (image.width <= 0 || image.height <= 0)
        throw std::invalid_argument("PNG encode: image size " + SizeText(image) + " is not positive");
    if (options.compressionLevel < 0 || options.compressionLevel > kMaxLevel)
        throw std::invalid_argument("PNG encode: compression level " + std::to_string(options.compressionLevel) +
                                    " is outside 0.." + std::to_string(kMaxLevel));
    switch (options.filter) {
    case PngRowFilter::None:
    case PngRowFilter::Sub:
    case PngRowFilter::Up:
    case PngRowFilter::Paeth:
    case PngRowFilter::PerRow: break;
    default:
        throw std::invalid_argument("PNG encode: unknown row filter " + std::to_string(static_cast<int>(options.filter)));
    }
    if (options.deflater != PngDeflater::Strips && options.deflater != PngDeflater::Libdeflate)
        throw std::invalid_argument("PNG encode: unknown deflater " + std::to_string(static_cast<int>(options.deflater)));
    if (options.threads < 0 || options.threads > kPngMaxThreads)
        throw std::invalid_argument("PNG encode: " + std::to_string(options.threads) + " threads is outside 0.." +
                                    std::to_string(kPngMaxThreads));
    if (options.segments < 0 || options.segments > kPngMaxSegments)
        throw std::invalid_argument("PNG encode: " + std::to_string(options.segments) + " segments is outside 0.." +
                                    std::to_string(kPngMaxSegments));

    const auto width = static_cast<std::size_t>(image.width);
    const auto height = static_cast<std::size_t>(image.height);
    std::size_t rowBytes = 0, pixelBytes = 0, filteredBytes = 0;
    if (!MulFits(width, 3, rowBytes) || !MulFits(rowBytes, height, pixelBytes) ||
        !MulFits(rowBytes + 1, height, filteredBytes))
        throw std::invalid_argument("PNG encode: image size " + SizeText(image) + " is too large");
    if (image.pixels.size() != pixelBytes)
        throw std::invalid_argument("PNG encode: a " + SizeText(image) + " RGB image needs " + std::to_string(pixelBytes) +
                                    " bytes of pixels, got " + std::to_string(image.pixels.size()));

    // The segments: whole rows each, as even as the rows allow. How the rows are cut
    // depends only on the image and the options, never on the machine, so the same
    // frame always gives the same file.
    std::size_t count = 1;
    int threads = 1;
    if (options.deflater == PngDeflater::Strips) {
        count = options.segments > 0 ? static_cast<std::size_t>(options.segments)
                                     : (filteredBytes + kPngSegmentBytes - 1) / kPngSegmentBytes;
        count = std::clamp<std::size_t>(count, 1, std::min<std::size_t>(height, kPngMaxSegments));
        threads = options.threads;
    }
    EncodeJob job;
    job.pixels = image.pixels.data();
    job.rowBytes = rowBytes;
    job.filter = options.filter;
    job.level = options.compressionLevel;
    job.segments.resize(count);

    // Every segment's compressed bytes go into one buffer of the calling thread, each in
    // a slot big enough for the worst case.
    libdeflate_compressor& bounds = CompressorFor(job.level);
    std::size_t outBytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        Segment& s = job.segments[i];
        s.firstRow = height * i / count;
        s.endRow = height * (i + 1) / count;
        s.filteredBytes = (s.endRow - s.firstRow) * (rowBytes + 1);
        s.capacity = libdeflate_deflate_compress_bound(&bounds, s.filteredBytes) + kDeflateContinueSlack;
        outBytes += s.capacity;
    }
    thread_local Scratch outScratch;
    ScratchTrim trim{outScratch};
    std::uint8_t* out = outScratch.Get(outBytes);
    for (Segment& s : job.segments) s.out = out, out += s.capacity;

    const auto compress = [&job](std::size_t i) { CompressSegment(job, job.segments[i]); };
    if (count == 1 || threads == 1) {
        for (std::size_t i = 0; i < count; ++i) compress(i);
    } else {
        WorkerPool& pool = WorkerPool::Shared();
        pool.Run(count, threads == 0 ? pool.workers() : threads - 1, compress);
    }

    const std::array<std::uint8_t, 2> header = ZlibHeader(job.level);
    std::size_t zlibBytes = header.size() + 4;
    std::uint32_t adler = job.segments[0].adler;
    for (std::size_t i = 0; i < count; ++i) {
        const Segment& s = job.segments[i];
        zlibBytes += s.size;
        if (i > 0) adler = Adler32Combine(adler, s.adler, s.filteredBytes);
    }
    std::uint8_t trailer[4];
    PutU32(trailer, adler);

    // Signature, IHDR, the IDAT chunks and IEND, sized up front and written in place.
    const std::size_t chunks = (zlibBytes + kIdatChunkSize - 1) / kIdatChunkSize;
    std::vector<std::uint8_t> png(sizeof kSignature + (12 + 13) + chunks * 12 + zlibBytes + 12);
    std::uint8_t* p = png.data();
    std::memcpy(p, kSignature, sizeof kSignature);
    p += sizeof kSignature;

    std::uint8_t ihdr[13];
    PutU32(ihdr, static_cast<std::uint32_t>(image.width));
    PutU32(ihdr + 4, static_cast<std::uint32_t>(image.height));
    ihdr[8] = 8;   // bits per sample
    ihdr[9] = 2;   // colour type: RGB
    ihdr[10] = 0;  // compression: deflate
    ihdr[11] = 0;  // filter method: adaptive per row
    ihdr[12] = 0;  // no interlace
    p = WriteChunk(p, "IHDR", ihdr, sizeof ihdr);

    IdatWriter idat(p, zlibBytes);
    idat.Put(header.data(), header.size());
    for (const Segment& s : job.segments) idat.Put(s.out, s.size);
    idat.Put(trailer, sizeof trailer);
    WriteChunk(idat.end(), "IEND", nullptr, 0);
    return png;
}

}  // namespace tw
