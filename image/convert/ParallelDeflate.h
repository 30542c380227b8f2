// One zlib stream made on several threads: the input arrives in blocks, in
// order; each block is prepared (the PNG writer filters its rows there) and
// compressed on a worker thread of its own, and the compressed blocks leave
// in order as one stream. Every block but the last ends with a sync flush, so
// that each one ends on a byte boundary and the next one's data follows it
// straight; the checksum of the whole is joined from the blocks' checksums.
// The stream's memory is a fixed number of blocks, whatever the input's size.
//
// Blocks are coded by zlib, by libdeflate or by HuffmanDeflate. libdeflate codes smaller and
// faster at its high levels (its near-optimal parsing), but only whole
// streams: its output for a block is turned into a piece of the one stream
// by EndAsPiece.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "pixels/Buffer.h"

struct DeflateSettings {
    // Which library codes the blocks: zlib (level 1 to 9, the strategy, the
    // memory level and the dictionary apply) or libdeflate (level 1 to 12).
    bool libdeflate = false;
    int level = 6;     // the library's level
    int strategy = 0;  // zlib's strategy (Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY...)
    int memLevel = 8;  // zlib's memory level, 1 to 9 (also for the trial's Huffman coding)
    // Each block starts with the 32 KiB of the stream before it as its
    // dictionary, as one stream made on one thread would have them.
    bool dictionary = false;  // zlib only
    // With a size: before a block is coded, a slice of this many bytes from
    // its middle is coded both by the level and by Huffman coding alone, and
    // the block is coded by Huffman coding alone unless the level codes the
    // slice an eighth smaller. On noisy content strings are rare and gain
    // little there, for most of the time.
    std::size_t huffmanTrial = 0;
    // With a size: blocks are coded by HuffmanDeflate (Huffman coding alone,
    // a code of its own for each deflate block of this many input bytes),
    // and the library settings above do not apply.
    std::size_t huffmanBlocks = 0;
    int threads = 1;   // worker threads, at least 1
};

// A complete raw deflate stream of `bytes` bytes at the start of `buffer`,
// made a piece another stream can follow: the final-block bit of its last
// block is cleared, and an empty stored block (the marker of a sync flush)
// after that block ends it on a byte boundary. `buffer` needs kPieceEndBytes
// more room. `bytes` becomes the piece's size, `padding` the unused bits the
// stream's last byte had. False, and nothing changed, when the stream is not
// one complete, valid deflate stream.
inline constexpr std::size_t kPieceEndBytes = 5;
bool EndAsPiece(std::span<std::uint8_t> buffer, std::size_t& bytes, int* padding = nullptr);

class ParallelDeflate {
public:
    // A block's input as the producer filled it, and the bytes to compress
    // it becomes. `prepared` is sized by PreparedBytes.
    struct Block {
        std::span<const std::uint8_t> input;
        std::span<std::uint8_t> prepared;
        std::span<const std::uint8_t> context;  // what the producer kept beside the block (Context)
        std::span<std::uint8_t> dictionary;     // kDictionaryBytes
    };
    struct Prepared {
        std::size_t bytes = 0;       // prepared bytes to compress
        std::size_t dictionary = 0;  // the stream's bytes just before them, at the end of `dictionary`
    };
    static constexpr std::size_t kDictionaryBytes = 32768;
    // Turns a block's input into the bytes to compress, and gives the last
    // bytes of the stream before them, when it can.
    using Prepare = std::function<Prepared(const Block&)>;
    // Takes the stream's bytes, in order, one compressed block at a time:
    // `head` (the zlib header, before the first block), the block, `tail`
    // (the checksum, after the last block). False stops the stream.
    using Sink = std::function<bool(std::span<const std::uint8_t> head, std::span<const std::uint8_t> block,
                                    std::span<const std::uint8_t> tail)>;

    // `inputBytes` is the size of each block's input, `preparedBytes` the
    // most one block's prepared bytes may take, `contextBytes` the size of
    // the context kept beside each block.
    ParallelDeflate(const DeflateSettings& settings, std::size_t inputBytes, std::size_t preparedBytes,
                    std::size_t contextBytes, Prepare prepare, Sink sink);
    ~ParallelDeflate();
    ParallelDeflate(const ParallelDeflate&) = delete;
    ParallelDeflate& operator=(const ParallelDeflate&) = delete;

    // The next block's input to fill, and its context; may wait for a worker
    // and hand finished blocks to the sink first. Empty once the stream failed.
    std::span<std::uint8_t> Input();
    std::span<std::uint8_t> Context();
    // Hands the block Input gave, filled with `bytes` bytes, to a worker.
    // `last` ends the stream.
    bool Submit(std::size_t bytes, bool last);
    // Waits for every block and hands the rest of the stream to the sink.
    // False when compressing or the sink failed.
    bool Finish();

private:
    struct Slot;
    struct Worker;
    void Work();
    bool EmitOldest();

    DeflateSettings settings_;
    Prepare prepare_;
    Sink sink_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::size_t filling_ = 0;   // the slot the producer fills (sequence number)
    std::size_t emitted_ = 0;   // blocks handed to the sink
    bool headerSent_ = false;
    bool ended_ = false;
    bool ok_ = true;
    std::uint32_t adler_ = 1;

    std::mutex mutex_;
    std::condition_variable work_;  // a block was queued, or the stream stops
    std::condition_variable done_;  // a block was compressed
    std::vector<std::size_t> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};
