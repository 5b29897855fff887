#include "engine/image/PngEncoder.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <thread>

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

namespace tw {

namespace {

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

// Working buffers for the filtered rows and the zlib stream. Allocating and
// faulting in two fresh frame-sized buffers cost about a third of the whole
// encode, so each thread keeps them between captures. Buffers above the cap
// (bigger than a phone screen) are dropped after use so a one-off huge image
// does not pin memory.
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

// Trims the scratch buffers when the encode finishes, also on an exception.
struct ScratchTrim {
    Scratch& a;
    Scratch& b;
    ~ScratchTrim() { a.Trim(), b.Trim(); }
};

bool MulFits(std::size_t a, std::size_t b, std::size_t& out) {
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) return false;
    out = a * b;
    return true;
}

std::string SizeText(const RgbImage& image) {
    return std::to_string(image.width) + "x" + std::to_string(image.height);
}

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

// out[i] = a[i] - b[i] (mod 256). Both filters come down to this: Up takes b
// from the row above, Sub from the same row three bytes (one pixel) back.
// GCC's -O2 cost model leaves the plain loop scalar for a runtime length, and
// then filtering a 1080x2400 frame costs ~5 ms; 16-byte vector steps bring it
// under 1 ms. a and b may overlap each other (Sub reads one row twice), only
// out must be separate.
void SubtractBytes(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* __restrict out, std::size_t n) {
    std::size_t i = 0;
#if defined(__GNUC__) || defined(__clang__)
    using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
    for (; i + 16 <= n; i += 16) {
        Bytes16 va, vb;
        std::memcpy(&va, a + i, 16);
        std::memcpy(&vb, b + i, 16);
        va -= vb;
        std::memcpy(out + i, &va, 16);
    }
#endif
    for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(a[i] - b[i]);
}

void FilterSub(const std::uint8_t* row, std::uint8_t* out, std::size_t n) {
    const std::size_t first = std::min<std::size_t>(3, n);  // the first pixel has nothing to its left
    std::memcpy(out, row, first);
    SubtractBytes(row + first, row, out + first, n - first);
}

void FilterUp(const std::uint8_t* row, const std::uint8_t* above, std::uint8_t* out, std::size_t n) {
    SubtractBytes(row, above, out, n);
}

// Adler-32 of two pieces joined, from the pieces' checksums and the second's length.
std::uint32_t AdlerCombine(std::uint32_t a1, std::uint32_t a2, std::size_t len2) {
    constexpr std::uint64_t kBase = 65521;
    const std::uint64_t rem = len2 % kBase;
    std::uint64_t sum1 = a1 & 0xffff;
    std::uint64_t sum2 = (rem * sum1) % kBase;
    sum1 += (a2 & 0xffff) + kBase - 1;
    sum2 += ((a1 >> 16) & 0xffff) + ((a2 >> 16) & 0xffff) + kBase - rem;
    sum1 %= kBase;
    sum2 %= kBase;
    return static_cast<std::uint32_t>(sum1 | (sum2 << 16));
}

// One strip of filtered rows as raw deflate: every strip but the last ends on a sync
// flush (an empty stored block, byte-aligned and not final), so the strips joined in
// order are one deflate stream.
struct Strip {
    const std::uint8_t* in = nullptr;
    std::size_t size = 0;
    bool last = false;
    std::vector<std::uint8_t> out;
    std::uint32_t adler = 1;
    bool ok = false;
};

void CompressStrip(Strip& s) {
    thread_local std::vector<std::uint8_t> levelBuffer(ISAL_DEF_LVL1_DEFAULT);
    s.adler = isal_adler32(1, s.in, s.size);
    s.out.resize(s.size + s.size / 8 + 1024);
    isal_zstream z;
    isal_deflate_init(&z);
    z.level = 1;
    z.level_buf = levelBuffer.data();
    z.level_buf_size = static_cast<std::uint32_t>(levelBuffer.size());
    z.end_of_stream = s.last ? 1 : 0;
    z.flush = s.last ? NO_FLUSH : SYNC_FLUSH;
    z.next_in = const_cast<std::uint8_t*>(s.in);
    z.avail_in = static_cast<std::uint32_t>(s.size);
    std::size_t written = 0;
    for (;;) {
        z.next_out = s.out.data() + written;
        z.avail_out = static_cast<std::uint32_t>(s.out.size() - written);
        if (isal_deflate(&z) != COMP_OK) return;
        written = s.out.size() - z.avail_out;
        const bool finished = s.last ? z.internal_state.state == ZSTATE_END : (z.avail_in == 0 && z.avail_out > 0);
        if (finished) break;
        s.out.resize(s.out.size() * 2);
    }
    s.out.resize(written);
    s.ok = true;
}

// The zlib stream of `filtered` (whole rows of rowBytes + 1), compressed in strips on
// up to `threads` threads.
std::vector<std::uint8_t> DeflateInStrips(const std::uint8_t* filtered, std::size_t rows, std::size_t rowBytes,
                                          int threads) {
    if (threads <= 0) threads = static_cast<int>(std::min(4u, std::max(1u, std::thread::hardware_concurrency())));
    // Strips below about 64 KiB cost more in threads than they save.
    const std::size_t total = rows * (rowBytes + 1);
    const std::size_t byCost = std::max<std::size_t>(1, total / (64 * 1024));
    const std::size_t count = std::min<std::size_t>({static_cast<std::size_t>(threads), rows, byCost});
    std::vector<Strip> strips(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t first = rows * i / count, end = rows * (i + 1) / count;
        strips[i].in = filtered + first * (rowBytes + 1);
        strips[i].size = (end - first) * (rowBytes + 1);
        strips[i].last = i + 1 == count;
    }
    std::vector<std::thread> workers;
    for (std::size_t i = 1; i < count; ++i) workers.emplace_back(CompressStrip, std::ref(strips[i]));
    CompressStrip(strips[0]);
    for (auto& w : workers) w.join();
    std::size_t bytes = 2 + 4;
    std::uint32_t adler = 1;
    for (auto& s : strips) {
        if (!s.ok) throw std::runtime_error("PNG encode: compression failed");
        bytes += s.out.size();
        adler = &s == &strips[0] ? s.adler : AdlerCombine(adler, s.adler, s.size);
    }
    std::vector<std::uint8_t> zlib;
    zlib.reserve(bytes);
    zlib.push_back(0x78);  // deflate, 32 KiB window
    zlib.push_back(0x01);  // fastest; (0x78 << 8 | 0x01) is a multiple of 31
    for (auto& s : strips) zlib.insert(zlib.end(), s.out.begin(), s.out.end());
    for (int shift = 24; shift >= 0; shift -= 8) zlib.push_back(static_cast<std::uint8_t>(adler >> shift));
    return zlib;
}

} // namespace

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
    if (options.filter != PngRowFilter::None && options.filter != PngRowFilter::Sub &&
        options.filter != PngRowFilter::Up)
        throw std::invalid_argument("PNG encode: unknown row filter " +
                                    std::to_string(static_cast<int>(options.filter)));
    if (options.deflater != PngDeflater::Strips && options.deflater != PngDeflater::Libdeflate)
        throw std::invalid_argument("PNG encode: unknown deflater " + std::to_string(static_cast<int>(options.deflater)));
    if (options.threads < 0 || options.threads > 64)
        throw std::invalid_argument("PNG encode: " + std::to_string(options.threads) + " threads is outside 0..64");

    const auto width = static_cast<std::size_t>(image.width);
    const auto height = static_cast<std::size_t>(image.height);
    std::size_t rowBytes = 0, pixelBytes = 0, filteredBytes = 0;
    if (!MulFits(width, 3, rowBytes) || !MulFits(rowBytes, height, pixelBytes) ||
        !MulFits(rowBytes + 1, height, filteredBytes))
        throw std::invalid_argument("PNG encode: image size " + SizeText(image) + " is too large");
    if (image.pixels.size() != pixelBytes)
        throw std::invalid_argument("PNG encode: a " + SizeText(image) + " RGB image needs " +
                                    std::to_string(pixelBytes) + " bytes of pixels, got " +
                                    std::to_string(image.pixels.size()));

    // Each scanline gets its filter-type byte, then the filtered bytes.
    thread_local Scratch filteredScratch, zlibScratch;
    ScratchTrim trim{filteredScratch, zlibScratch};
    std::uint8_t* const filtered = filteredScratch.Get(filteredBytes);
    const std::uint8_t* src = image.pixels.data();
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = src + y * rowBytes;
        std::uint8_t* out = filtered + y * (rowBytes + 1);
        switch (options.filter) {
        case PngRowFilter::Sub:
            out[0] = 1;
            FilterSub(row, out + 1, rowBytes);
            break;
        case PngRowFilter::Up:
            if (y > 0) {
                out[0] = 2;
                FilterUp(row, row - rowBytes, out + 1, rowBytes);
                break;
            }
            // Up against the all-zero row above the image is just None.
            [[fallthrough]];
        case PngRowFilter::None:
            out[0] = 0;
            std::memcpy(out + 1, row, rowBytes);
            break;
        }
    }

    const std::uint8_t* zlib = nullptr;
    std::size_t zlibBytes = 0;
    std::vector<std::uint8_t> stripped;
    if (options.deflater == PngDeflater::Strips) {
        stripped = DeflateInStrips(filtered, height, rowBytes, options.threads);
        zlib = stripped.data();
        zlibBytes = stripped.size();
    } else {
        // libdeflate writes the zlib header and Adler-32 trailer itself.
        libdeflate_compressor& compressor = CompressorFor(options.compressionLevel);
        const std::size_t zlibBound = libdeflate_zlib_compress_bound(&compressor, filteredBytes);
        std::uint8_t* const out = zlibScratch.Get(zlibBound);
        zlibBytes = libdeflate_zlib_compress(&compressor, filtered, filteredBytes, out, zlibBound);
        if (zlibBytes == 0) throw std::runtime_error("PNG encode: compression failed");
        zlib = out;
    }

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

    for (std::size_t at = 0; at < zlibBytes; at += kIdatChunkSize)
        p = WriteChunk(p, "IDAT", zlib + at, std::min(kIdatChunkSize, zlibBytes - at));
    WriteChunk(p, "IEND", nullptr, 0);
    return png;
}

} // namespace tw
