#pragma once
// Joining separately compressed pieces into one deflate stream, so a picture can be
// compressed in horizontal segments on several threads and still be stored as the
// single zlib stream PNG requires.
//
// A compressor such as libdeflate writes each piece as a complete stream: whole blocks,
// the last one marked final (BFINAL), padded to a byte. ContinueDeflateStream turns such
// a stream into one that goes on: it clears the final mark of its last block and puts an
// empty stored block after it (a sync flush: it ends on a byte boundary). Pieces treated
// so, followed by one piece left as it is, decode in order as one stream. Each piece
// starts with an empty window, so no piece refers back into another.
#include <cstddef>
#include <cstdint>

namespace tw {

// The bytes ContinueDeflateStream may add to a stream (the stored block's header bits,
// the padding and its four length bytes).
inline constexpr std::size_t kDeflateContinueSlack = 5;

// Rewrites the complete raw deflate stream in data[0, size) in place to end with a sync
// flush instead of a final block, and returns its new size (at most size +
// kDeflateContinueSlack, which `capacity` must allow). Returns 0, leaving the stream in
// an unspecified state, if the bytes are not a complete deflate stream or there is no
// room; nothing is read or written outside data[0, capacity).
std::size_t ContinueDeflateStream(std::uint8_t* data, std::size_t size, std::size_t capacity);

// The Adler-32 of two pieces of data one after the other, from their own Adler-32s and
// the second piece's length.
std::uint32_t Adler32Combine(std::uint32_t first, std::uint32_t second, std::size_t secondLength);

}  // namespace tw
