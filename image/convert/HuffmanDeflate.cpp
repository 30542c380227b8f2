#include "convert/HuffmanDeflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace {

constexpr int kMaxLiteralBits = 15;  // deflate's longest code
// The bytes' codes are kept to 14 bits, one short of deflate's longest, so
// that four of them fit in the bit buffer between flushes; it costs nothing
// but on counts skewed past any photograph's.
constexpr int kMaxByteBits = 14;
constexpr int kMaxLengthBits = 7;    // the code lengths' code's longest
constexpr int kEndOfBlock = 256;
constexpr int kLiterals = 257;       // the 256 bytes and the end of the block
constexpr int kDistances = 2;        // no distance is used; two codes of one bit keep the code complete
// The order the code lengths' code's lengths are sent in.
constexpr std::array<int, 19> kLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Bits out, first bit in the lowest place; a whole 64-bit word is stored at a
// time, so the output needs 8 bytes of room past the last byte written.
struct BitWriter {
    std::uint8_t* out;
    std::uint64_t bits = 0;
    unsigned count = 0;  // bits held, below 8 after Flush

    // At most 64 - 7 bits between flushes.
    void Put(std::uint64_t value, unsigned n) {
        bits |= value << count;
        count += n;
    }
    void Flush() {
        std::memcpy(out, &bits, sizeof bits);  // little-endian machines: the first byte out first
        out += count >> 3;
        bits = (count & ~7u) == 64 ? 0 : bits >> (count & ~7u);
        count &= 7;
    }
    // To the next byte boundary, zero bits in the gap.
    void Align() {
        count = (count + 7) & ~7u;
        Flush();
    }
};
static_assert(std::endian::native == std::endian::little, "the bit writer stores words little-endian");

// Code lengths of at most `maxBits` for the symbols' counts: a Huffman code
// (built in place over the counts in increasing order), its lengths past
// `maxBits` folded down and the code made whole again by lengthening the
// longest codes that fit, each length then given to the symbols from the
// rarest up. A symbol that never occurs gets none; where fewer than two
// occur, one more gets a code, so that the code is complete.
void CodeLengths(const std::uint32_t* counts, int symbols, int maxBits, std::uint8_t* lengths) {
    std::array<std::uint32_t, kLiterals> order{};  // symbols, rarest first
    std::array<std::uint32_t, kLiterals> a{};
    int n = 0;
    for (int s = 0; s < symbols; ++s) {
        lengths[s] = 0;
        if (counts[s] != 0) order[static_cast<std::size_t>(n++)] = static_cast<std::uint32_t>(s);
    }
    for (int s = 0; n < 2; ++s) {
        if (counts[s] == 0) order[static_cast<std::size_t>(n++)] = static_cast<std::uint32_t>(s);
    }
    const auto countOf = [&](std::uint32_t s) { return std::max<std::uint32_t>(counts[s], 1); };
    std::stable_sort(order.begin(), order.begin() + n,
                     [&](std::uint32_t x, std::uint32_t y) { return countOf(x) < countOf(y); });
    for (int i = 0; i < n; ++i) a[static_cast<std::size_t>(i)] = countOf(order[static_cast<std::size_t>(i)]);

    // The tree's depths in place (counts ascending): first the internal
    // nodes' weights with their parents' places, then the depths.
    int root = 0;
    int leaf = 2;
    a[0] += a[1];
    for (int next = 1; next < n - 1; ++next) {
        const auto nx = static_cast<std::size_t>(next);
        if (leaf >= n || a[static_cast<std::size_t>(root)] < a[static_cast<std::size_t>(leaf)]) {
            a[nx] = a[static_cast<std::size_t>(root)];
            a[static_cast<std::size_t>(root++)] = static_cast<std::uint32_t>(next);
        } else {
            a[nx] = a[static_cast<std::size_t>(leaf++)];
        }
        if (leaf >= n || (root < next && a[static_cast<std::size_t>(root)] < a[static_cast<std::size_t>(leaf)])) {
            a[nx] += a[static_cast<std::size_t>(root)];
            a[static_cast<std::size_t>(root++)] = static_cast<std::uint32_t>(next);
        } else {
            a[nx] += a[static_cast<std::size_t>(leaf++)];
        }
    }
    a[static_cast<std::size_t>(n - 2)] = 0;
    for (int next = n - 3; next >= 0; --next) {
        a[static_cast<std::size_t>(next)] = a[a[static_cast<std::size_t>(next)]] + 1;
    }
    std::array<int, kLiterals + 1> atDepth{};  // leaves per depth
    {
        int available = 1;
        int used = 0;
        int depth = 0;
        root = n - 2;
        while (available > 0) {
            while (root >= 0 && static_cast<int>(a[static_cast<std::size_t>(root)]) == depth) ++used, --root;
            atDepth[static_cast<std::size_t>(depth)] += available - used;
            available = 2 * used;
            ++depth;
            used = 0;
        }
    }

    // Longer than allowed: folded to the longest, then the code's sum
    // (of 2^-length) brought back to one.
    std::array<int, kMaxLiteralBits + 1> perLength{};
    for (std::size_t d = 1; d < atDepth.size(); ++d) {
        perLength[std::min<std::size_t>(d, static_cast<std::size_t>(maxBits))] += atDepth[d];
    }
    std::uint32_t total = 0;
    for (int len = maxBits; len > 0; --len) {
        total += static_cast<std::uint32_t>(perLength[static_cast<std::size_t>(len)]) << (maxBits - len);
    }
    while (total != (1u << maxBits)) {
        --perLength[static_cast<std::size_t>(maxBits)];
        for (int len = maxBits - 1; len > 0; --len) {
            if (perLength[static_cast<std::size_t>(len)] != 0) {
                --perLength[static_cast<std::size_t>(len)];
                perLength[static_cast<std::size_t>(len + 1)] += 2;
                break;
            }
        }
        --total;
    }
    int at = 0;
    for (int len = maxBits; len > 0; --len) {
        for (int k = 0; k < perLength[static_cast<std::size_t>(len)]; ++k) {
            lengths[order[static_cast<std::size_t>(at++)]] = static_cast<std::uint8_t>(len);
        }
    }
}

// The canonical codes of the lengths, bit-reversed as deflate sends them.
void Codes(const std::uint8_t* lengths, int symbols, std::uint16_t* codes) {
    std::array<std::uint16_t, kMaxLiteralBits + 2> next{};
    std::array<int, kMaxLiteralBits + 1> perLength{};
    for (int s = 0; s < symbols; ++s) ++perLength[lengths[s]];
    perLength[0] = 0;
    std::uint16_t code = 0;
    for (int len = 1; len <= kMaxLiteralBits; ++len) {
        code = static_cast<std::uint16_t>((code + perLength[static_cast<std::size_t>(len - 1)]) << 1);
        next[static_cast<std::size_t>(len)] = code;
    }
    for (int s = 0; s < symbols; ++s) {
        const int len = lengths[s];
        if (len == 0) {
            codes[s] = 0;
            continue;
        }
        std::uint32_t c = next[static_cast<std::size_t>(len)]++;
        std::uint32_t reversed = 0;
        for (int b = 0; b < len; ++b) reversed = (reversed << 1) | ((c >> b) & 1u);
        codes[s] = static_cast<std::uint16_t>(reversed);
    }
}

void StoredBlock(BitWriter& w, std::span<const std::uint8_t> data, bool final) {
    w.Put(final ? 1 : 0, 3);  // BFINAL, then type 00
    w.Align();
    const auto n = static_cast<std::uint16_t>(data.size());
    const std::uint8_t head[4] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                  static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)};
    std::memcpy(w.out, head, sizeof head);
    if (!data.empty()) std::memcpy(w.out + 4, data.data(), data.size());
    w.out += 4 + data.size();
}

// One block of `data` (1 to kHuffmanBlockMost bytes): a dynamic code of its
// own, or stored when that is no larger.
void CodeBlock(BitWriter& w, std::span<const std::uint8_t> data, bool final) {
    // The byte counts, in four tables so that repeated bytes do not wait on
    // each other's increments.
    std::uint32_t hist[4][256] = {};
    const std::uint8_t* p = data.data();
    const std::size_t n = data.size();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++hist[0][p[i]];
        ++hist[1][p[i + 1]];
        ++hist[2][p[i + 2]];
        ++hist[3][p[i + 3]];
    }
    for (; i < n; ++i) ++hist[0][p[i]];
    std::uint32_t counts[kLiterals];
    for (int s = 0; s < 256; ++s) counts[s] = hist[0][s] + hist[1][s] + hist[2][s] + hist[3][s];
    counts[kEndOfBlock] = 1;

    std::uint8_t lengths[kLiterals + kDistances];
    CodeLengths(counts, kLiterals, kMaxByteBits, lengths);
    lengths[kLiterals] = 1;
    lengths[kLiterals + 1] = 1;

    // The lengths as the code lengths' symbols: runs of three or more zeros
    // as one symbol (17: 3 to 10, 18: 11 to 138), every other length itself.
    struct Token {
        std::uint8_t symbol;
        std::uint8_t extra;
    };
    Token tokens[kLiterals + kDistances];
    int tokenCount = 0;
    std::uint32_t lengthCounts[19] = {};
    for (int s = 0; s < kLiterals + kDistances;) {
        int run = 1;
        if (lengths[s] == 0) {
            while (s + run < kLiterals + kDistances && lengths[s + run] == 0 && run < 138) ++run;
        }
        if (run >= 11) {
            tokens[tokenCount++] = {18, static_cast<std::uint8_t>(run - 11)};
        } else if (run >= 3) {
            tokens[tokenCount++] = {17, static_cast<std::uint8_t>(run - 3)};
        } else {
            run = 1;
            tokens[tokenCount++] = {lengths[s], 0};
        }
        ++lengthCounts[tokens[tokenCount - 1].symbol];
        s += run;
    }
    std::uint8_t lengthLengths[19];
    CodeLengths(lengthCounts, 19, kMaxLengthBits, lengthLengths);
    int sent = 19;
    while (sent > 4 && lengthLengths[kLengthOrder[static_cast<std::size_t>(sent - 1)]] == 0) --sent;

    // Dynamic against stored, in bits.
    std::uint64_t dynamic = 3 + 5 + 5 + 4 + 3 * static_cast<std::uint64_t>(sent);
    for (int t = 0; t < tokenCount; ++t) {
        const int s = tokens[t].symbol;
        dynamic += lengthLengths[s] + (s == 17 ? 3 : s == 18 ? 7 : 0);
    }
    for (int s = 0; s < kLiterals; ++s) dynamic += std::uint64_t{counts[s]} * lengths[s];
    const std::uint64_t stored = 3 + ((8 - (w.count + 3) % 8) % 8) + 32 + 8 * std::uint64_t{n};
    if (dynamic >= stored) {
        StoredBlock(w, data, final);
        return;
    }

    std::uint16_t lengthCodes[19];
    Codes(lengthLengths, 19, lengthCodes);
    w.Put((final ? 1u : 0u) | (2u << 1), 3);  // BFINAL, type 10
    w.Put(kLiterals - 257, 5);
    w.Put(kDistances - 1, 5);
    w.Put(static_cast<unsigned>(sent - 4), 4);
    w.Flush();
    for (int k = 0; k < sent; ++k) {
        w.Put(lengthLengths[kLengthOrder[static_cast<std::size_t>(k)]], 3);
        if (k % 16 == 15) w.Flush();
    }
    w.Flush();
    for (int t = 0; t < tokenCount; ++t) {
        const int s = tokens[t].symbol;
        w.Put(lengthCodes[s], lengthLengths[s]);
        if (s == 17) w.Put(tokens[t].extra, 3);
        if (s == 18) w.Put(tokens[t].extra, 7);
        w.Flush();
    }

    // The bytes: one look-up each, the code above its length; four codes
    // of at most 14 bits fit between flushes (7 bits held + 56 < 64).
    std::uint16_t codes[kLiterals];
    Codes(lengths, kLiterals, codes);
    std::uint32_t table[256];
    for (int s = 0; s < 256; ++s) table[s] = (std::uint32_t{codes[s]} << 8) | lengths[s];
    std::uint64_t bits = w.bits;
    unsigned count = w.count;
    std::uint8_t* out = w.out;
    i = 0;
    for (; i + 4 <= n; i += 4) {
        const std::uint32_t a = table[p[i]];
        const std::uint32_t b = table[p[i + 1]];
        const std::uint32_t c = table[p[i + 2]];
        const std::uint32_t d = table[p[i + 3]];
        // Two codes joined before they meet the buffer: the chain of
        // additions that every shift waits on is two steps, not four.
        const std::uint64_t ab = std::uint64_t{a >> 8} | (std::uint64_t{b >> 8} << (a & 0xFF));
        const std::uint64_t cd = std::uint64_t{c >> 8} | (std::uint64_t{d >> 8} << (c & 0xFF));
        bits |= ab << count;
        count += (a & 0xFF) + (b & 0xFF);
        bits |= cd << count;
        count += (c & 0xFF) + (d & 0xFF);
        std::memcpy(out, &bits, sizeof bits);
        out += count >> 3;
        bits >>= count & ~7u;
        count &= 7;
    }
    w.bits = bits;
    w.count = count;
    w.out = out;
    for (; i < n; ++i) {
        w.Put(codes[p[i]], lengths[p[i]]);
        w.Flush();
    }
    w.Put(codes[kEndOfBlock], lengths[kEndOfBlock]);
    w.Flush();
}

}  // namespace

std::size_t HuffmanDeflateBound(std::size_t bytes, std::size_t blockBytes) {
    blockBytes = std::clamp<std::size_t>(blockBytes, 1, kHuffmanBlockMost);
    const std::size_t blocks = (bytes + blockBytes - 1) / blockBytes;
    // Each block at most stored: its bits up to a byte, and 4 bytes of
    // length; the end (an empty block, or the final one's end) and the 8
    // bytes the bit writer stores past its last.
    return bytes + blocks * 6 + 8 + 8;
}

std::size_t HuffmanDeflate(std::span<const std::uint8_t> data, bool last, std::span<std::uint8_t> out,
                           std::size_t blockBytes) {
    blockBytes = std::clamp<std::size_t>(blockBytes, 1, kHuffmanBlockMost);
    if (out.size() < HuffmanDeflateBound(data.size(), blockBytes)) return 0;
    BitWriter w{out.data()};
    if (data.empty() && last) {
        // One final block with the fixed code, holding only its end (seven zero bits).
        w.Put(1u | (1u << 1), 3);
        w.Put(0, 7);
    }
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t n = std::min(blockBytes, data.size() - at);
        CodeBlock(w, data.subspan(at, n), last && at + n == data.size());
        at += n;
    }
    if (!last) {
        StoredBlock(w, {}, false);  // the sync flush's marker, ending on a byte boundary
    } else {
        w.Align();
    }
    return static_cast<std::size_t>(w.out - out.data());
}
