// Deflate by Huffman coding alone, for the PNG writer's filtered rows: no
// strings are searched, each block of input gets a code of its own from its
// byte counts and each byte becomes one table look-up. Filtered photographs
// are mostly noise around zero, where strings gain little; this codes them
// at several times the speed of a general deflate coder's Huffman-only mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The input bytes one deflate block codes at most (a stored block's limit, so
// that a block that would grow is stored instead).
inline constexpr std::size_t kHuffmanBlockMost = 65535;

// The most HuffmanDeflate writes for `bytes` of input in blocks of `blockBytes`.
std::size_t HuffmanDeflateBound(std::size_t bytes, std::size_t blockBytes);

// Codes `data` as raw deflate into `out` (HuffmanDeflateBound of room): one
// block with a dynamic code, or stored where that is smaller, for each
// `blockBytes` (1 to kHuffmanBlockMost) of input. With `last` the final block
// ends the stream; otherwise the piece ends with an empty stored block (a
// sync flush's marker) on a byte boundary, so that another piece can follow.
// Returns the bytes written, 0 when `out` is too small.
std::size_t HuffmanDeflate(std::span<const std::uint8_t> data, bool last, std::span<std::uint8_t> out,
                           std::size_t blockBytes = 16384);
