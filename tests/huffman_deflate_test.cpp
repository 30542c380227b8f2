// The PNG writer's own Huffman-only deflate coder: whatever the bytes (none,
// one, one value repeated, noise, counts so skewed that the code must be
// length-limited, sizes about the block boundaries), zlib's inflate
// decodes its output back to them, as one final piece and as a piece that
// another one follows; and it codes residues smaller than they are.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "convert/HuffmanDeflate.h"

namespace {

using CodedBytes = std::vector<std::uint8_t>;

CodedBytes CodeWithHuffman(const CodedBytes& data, bool last, std::size_t blockBytes) {
    CodedBytes out(HuffmanDeflateBound(data.size(), blockBytes));
    const std::size_t n = HuffmanDeflate(data, last, out, blockBytes);
    EXPECT_GT(n, 0u);
    out.resize(n);
    return out;
}

// Raw inflate of a whole stream; fails unless the stream ends exactly at its end.
CodedBytes InflateRaw(const CodedBytes& stream, std::size_t expected) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    CodedBytes out(expected + 16);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_FINISH);
    EXPECT_EQ(status, Z_STREAM_END) << (z.msg != nullptr ? z.msg : "");
    EXPECT_EQ(z.avail_in, 0u);
    // Dropped with erase, not resize: GCC 12 at -O1 takes a shrinking resize
    // for a possible growth by nearly 2^64 bytes and warns.
    out.erase(out.end() - static_cast<std::ptrdiff_t>(z.avail_out), out.end());
    inflateEnd(&z);
    return out;
}

struct HuffmanCase {
    std::string name;
    CodedBytes data;
    std::size_t blockBytes;
};

std::vector<HuffmanCase> HuffmanCases() {
    std::mt19937 random(7);
    const auto noise = [&](std::size_t n) {
        CodedBytes b(n);
        for (auto& v : b) v = static_cast<std::uint8_t>(random());
        return b;
    };
    // Residues around zero, as a filter leaves them.
    const auto residues = [&](std::size_t n) {
        CodedBytes b(n);
        std::normal_distribution<double> d(0, 6);
        for (auto& v : b) v = static_cast<std::uint8_t>(static_cast<int>(d(random)));
        return b;
    };
    // Symbol k appears fib(k) times: a Huffman code 21 bits deep, limited to 15.
    CodedBytes fibonacci;
    for (std::uint32_t a = 1, b = 1, k = 0; k < 22; ++k) {
        fibonacci.insert(fibonacci.end(), a, static_cast<std::uint8_t>(k * 11));
        const std::uint32_t next = a + b;
        a = b;
        b = next;
    }
    std::shuffle(fibonacci.begin(), fibonacci.end(), random);
    CodedBytes allValues(256 * 40);
    for (std::size_t i = 0; i < allValues.size(); ++i) allValues[i] = static_cast<std::uint8_t>(i * 7);
    return {
        {"empty", {}, 16384},
        {"one byte", {42}, 16384},
        {"one value", CodedBytes(100000, 0), 16384},
        {"two values", CodedBytes{1, 2, 1, 2, 2, 2, 1}, 16384},
        {"noise, stored", noise(70000), 16384},
        {"noise, largest blocks", noise(200000), kHuffmanBlockMost},
        {"fibonacci counts", fibonacci, kHuffmanBlockMost},
        {"every value evenly", allValues, 4096},
        {"residues, block less one", residues(16383), 16384},
        {"residues, one block", residues(16384), 16384},
        {"residues, block and one", residues(16385), 16384},
        {"residues, many blocks", residues(300001), 16384},
        {"residues, one-byte blocks", residues(50), 1},
    };
}

TEST(HuffmanDeflate, InflateGivesTheBytesBackAsLastPieceAndFollowedPiece) {
    const std::vector<HuffmanCase> cases = HuffmanCases();
    for (const HuffmanCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CodedBytes whole = CodeWithHuffman(c.data, true, c.blockBytes);
        EXPECT_EQ(InflateRaw(whole, c.data.size()), c.data);
        EXPECT_LE(whole.size(), HuffmanDeflateBound(c.data.size(), c.blockBytes) - 8);

        // A piece that is not the last, then the next case's bytes as the last.
        const CodedBytes& next = cases[(&c - cases.data() + 1) % cases.size()].data;
        CodedBytes joined = CodeWithHuffman(c.data, false, c.blockBytes);
        const CodedBytes tail = CodeWithHuffman(next, true, 16384);
        joined.insert(joined.end(), tail.begin(), tail.end());
        CodedBytes expected = c.data;
        expected.insert(expected.end(), next.begin(), next.end());
        EXPECT_EQ(InflateRaw(joined, expected.size()), expected);
    }
}

// zlib's Huffman coding alone, raw, as one stream.
std::size_t ZlibHuffmanSize(const CodedBytes& data) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_HUFFMAN_ONLY), Z_OK);
    CodedBytes out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    const std::size_t n = out.size() - z.avail_out;
    deflateEnd(&z);
    return n;
}

TEST(HuffmanDeflate, CodesAsSmallAsZlibsHuffmanCodingAndNoiseNoLargerThanStored) {
    for (const HuffmanCase& c : HuffmanCases()) {
        SCOPED_TRACE(c.name);
        const std::size_t coded = CodeWithHuffman(c.data, true, c.blockBytes).size();
        const std::size_t blocks = (c.data.size() + c.blockBytes - 1) / c.blockBytes;
        EXPECT_LE(coded, c.data.size() + 5 * blocks + 2);
        if (c.blockBytes >= 16384 && c.data.size() >= 1000) {
            EXPECT_LE(coded, ZlibHuffmanSize(c.data) + ZlibHuffmanSize(c.data) / 50);
        }
    }
}

}  // namespace
