#include "convert/ParallelDeflate.h"

#include "convert/HuffmanDeflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

struct ParallelDeflate::Slot {
    Buffer input;
    Buffer prepared;
    Buffer output;
    Buffer context;
    Buffer dictionary;
    std::size_t dictionaryBytes = 0;
    std::size_t inputBytes = 0;
    std::size_t outputBytes = 0;
    std::size_t preparedBytes = 0;
    std::uint32_t adler = 1;
    bool last = false;
    bool queued = false;
    bool done = false;
    bool failed = false;
};

namespace {

// A raw deflate stream (no zlib header: the blocks are joined under one).
struct Deflater {
    z_stream z{};
    bool ready = false;
    Deflater(int level, int strategy, int memLevel = 8) {
        ready = deflateInit2(&z, level, Z_DEFLATED, -15, memLevel, strategy) == Z_OK;
    }
    ~Deflater() {
        if (ready) deflateEnd(&z);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
};

// One libdeflate compressor, made for a level.
struct LibdeflateCoder {
    libdeflate_compressor* c = nullptr;
    explicit LibdeflateCoder(int level) : c(level > 0 ? libdeflate_alloc_compressor(level) : nullptr) {}
    ~LibdeflateCoder() {
        if (c != nullptr) libdeflate_free_compressor(c);
    }
    LibdeflateCoder(const LibdeflateCoder&) = delete;
    LibdeflateCoder& operator=(const LibdeflateCoder&) = delete;
};

// The most a block of `bytes` may compress to, with its flush marker.
std::size_t OutputBound(std::size_t bytes, std::size_t huffmanBlocks = 0) {
    // deflateBound's figure for stored blocks, which every zlib level stays
    // under; libdeflate's own bound (for any of its compressors) beside it.
    const std::size_t zlib = bytes + bytes / 1000 + (bytes >> 12) + (bytes >> 14) + (bytes >> 25) + 64;
    // HuffmanDeflate's, where it codes.
    const std::size_t own = huffmanBlocks > 0 ? HuffmanDeflateBound(bytes, huffmanBlocks) : 0;
    return std::max({zlib, libdeflate_deflate_compress_bound(nullptr, bytes) + kPieceEndBytes, own});
}

struct Inflater {
    z_stream z{};
    bool ready = false;
    Inflater() { ready = inflateInit2(&z, -15) == Z_OK; }
    ~Inflater() {
        if (ready) inflateEnd(&z);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

// The zlib header: a 32 KiB window, deflate, the check bits.
std::uint8_t HeaderFlags(int level) {
    const int levelBits = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
    int flags = levelBits << 6;
    flags += 31 - (0x78 * 256 + flags) % 31;
    return static_cast<std::uint8_t>(flags);
}

// Compresses `data` as one piece of the stream into `output` (room for
// OutputBound of it): ended with the final block when `last`, else with a
// sync flush. `dictionary` holds the stream's bytes just before.
bool Compress(z_stream& z, std::span<const std::uint8_t> data, std::span<const std::uint8_t> dictionary, bool last,
              std::span<std::uint8_t> output, std::size_t& written) {
    if (deflateReset(&z) != Z_OK) return false;
    if (!dictionary.empty() &&
        deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size())) != Z_OK) {
        return false;
    }
    std::size_t in = 0;
    std::size_t out = 0;
    // zlib counts in 32 bits: a block is fed in pieces below that.
    for (;;) {
        const std::size_t n = std::min<std::size_t>(data.size() - in, std::size_t{1} << 30);
        const bool lastPiece = in + n == data.size();
        z.next_in = const_cast<Bytef*>(data.data() + in);
        z.avail_in = static_cast<uInt>(n);
        z.next_out = output.data() + out;
        z.avail_out = static_cast<uInt>(std::min<std::size_t>(output.size() - out, std::size_t{1} << 30));
        const int flush = !lastPiece ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        const int status = deflate(&z, flush);
        in += n - z.avail_in;
        out = static_cast<std::size_t>(z.next_out - output.data());
        if (status == Z_STREAM_ERROR) return false;
        if (last ? status == Z_STREAM_END : lastPiece && z.avail_in == 0 && z.avail_out != 0) break;
        if (out == output.size()) return false;  // past the bound
    }
    written = out;
    return true;
}

}  // namespace

bool EndAsPiece(std::span<std::uint8_t> buffer, std::size_t& bytes, int* padding) {
    if (bytes == 0 || bytes + kPieceEndBytes > buffer.size()) return false;
    Inflater inflater;
    if (!inflater.ready) return false;
    z_stream& z = inflater.z;
    // The stream is decoded only to find its blocks: inflate keeps the window
    // it needs itself, the output goes to a scratch that is overwritten.
    std::uint8_t scratch[16384];
    std::size_t given = 0;
    std::uint64_t blockStart = 0;  // the bit where the block being decoded began
    std::uint64_t end = 0;         // the bit after the last block's end code
    for (;;) {
        if (z.avail_in == 0 && given < bytes) {
            // zlib counts in 32 bits.
            const std::size_t n = std::min<std::size_t>(bytes - given, std::size_t{1} << 30);
            z.next_in = buffer.data() + given;
            z.avail_in = static_cast<uInt>(n);
            given += n;
        }
        z.next_out = scratch;
        z.avail_out = sizeof scratch;
        // Z_BLOCK stops at each block boundary, before the next block's header.
        const int status = inflate(&z, Z_BLOCK);
        if (status != Z_OK && !(status == Z_BUF_ERROR && z.avail_out == 0)) return false;
        if ((z.data_type & 128) == 0) continue;
        // data_type holds the bits of the last byte read that are not used yet.
        const std::uint64_t bit = std::uint64_t{given - z.avail_in} * 8 - static_cast<unsigned>(z.data_type & 7);
        if ((z.data_type & 64) != 0) {  // the final block is decoded
            end = bit;
            break;
        }
        blockStart = bit;
    }
    // Nothing may follow the final block but the padding of its last byte.
    if (given - z.avail_in != bytes || (end + 7) / 8 != bytes) return false;
    // The final-block bit is the first bit of the block's header.
    buffer[blockStart / 8] &= static_cast<std::uint8_t>(~(1u << (blockStart % 8)));
    const int unused = static_cast<int>(bytes * 8 - end);
    if (padding != nullptr) *padding = unused;
    std::size_t at = bytes;
    // The empty stored block: three zero header bits right after the end
    // code, zeros to the byte boundary, then its length and the length's
    // complement. The last byte's padding is cleared; when it has no room for
    // the three bits, one zero byte more takes them.
    if (unused > 0) buffer[at - 1] &= static_cast<std::uint8_t>(0xFFu >> unused);
    if (unused < 3) buffer[at++] = 0;
    buffer[at++] = 0x00;
    buffer[at++] = 0x00;
    buffer[at++] = 0xFF;
    buffer[at++] = 0xFF;
    bytes = at;
    return true;
}

ParallelDeflate::ParallelDeflate(const DeflateSettings& settings, std::size_t inputBytes, std::size_t preparedBytes,
                                 std::size_t contextBytes, Prepare prepare, Sink sink)
    : settings_(settings), prepare_(std::move(prepare)), sink_(std::move(sink)) {
    settings_.threads = std::max(1, settings_.threads);
    // One block more than there are workers: the producer fills one while
    // every worker compresses another.
    const std::size_t count = static_cast<std::size_t>(settings_.threads) + 1;
    for (std::size_t i = 0; i < count; ++i) {
        auto slot = std::make_unique<Slot>();
        slot->input = Buffer(inputBytes);
        slot->prepared = Buffer(preparedBytes);
        slot->output = Buffer(OutputBound(preparedBytes, settings_.huffmanBlocks));
        slot->context = Buffer(contextBytes);
        slot->dictionary = Buffer(kDictionaryBytes);
        slots_.push_back(std::move(slot));
    }
    threads_.reserve(static_cast<std::size_t>(settings_.threads));
    for (int i = 0; i < settings_.threads; ++i) threads_.emplace_back([this] { Work(); });
}

ParallelDeflate::~ParallelDeflate() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void ParallelDeflate::Work() {
    const bool trial = settings_.huffmanTrial > 0;
    Deflater deflater(settings_.libdeflate ? 1 : settings_.level, settings_.strategy, settings_.memLevel);
    Deflater huffman(1, Z_HUFFMAN_ONLY, trial ? settings_.memLevel : 1);
    const LibdeflateCoder libdeflate(settings_.libdeflate ? settings_.level : 0);
    // The trial's codings of a slice.
    Buffer spare(trial ? OutputBound(settings_.huffmanTrial) : 0);
    // Codes `data` with the chosen library, as a piece of the stream or its end.
    const auto code = [&](std::span<const std::uint8_t> data, std::span<const std::uint8_t> dictionary, bool last,
                          std::span<std::uint8_t> output, std::size_t& written) {
        if (!settings_.libdeflate) return Compress(deflater.z, data, dictionary, last, output, written);
        written = libdeflate_deflate_compress(libdeflate.c, data.data(), data.size(), output.data(),
                                              output.size() - kPieceEndBytes);
        return written != 0 && (last || EndAsPiece(output, written));
    };
    for (;;) {
        Slot* slot = nullptr;
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            slot = slots_[queue_.front()].get();
            queue_.erase(queue_.begin());
        }
        bool failed = !deflater.ready || !huffman.ready || (settings_.libdeflate && libdeflate.c == nullptr);
        if (!failed) {
            const Block block{{slot->input.Data(), slot->inputBytes},
                              slot->prepared.Span(),
                              slot->context.Span(),
                              slot->dictionary.Span()};
            const Prepared prepared = prepare_(block);
            slot->preparedBytes = prepared.bytes;
            const std::span<const std::uint8_t> data{slot->prepared.Data(), prepared.bytes};
            const std::span<const std::uint8_t> dictionary =
                settings_.dictionary && !settings_.libdeflate
                    ? std::span<const std::uint8_t>(slot->dictionary.Data() + (kDictionaryBytes - prepared.dictionary),
                                                    prepared.dictionary)
                    : std::span<const std::uint8_t>();
            slot->adler = libdeflate_adler32(1, data.data(), data.size());
            // The trial: a slice from the block's middle coded both ways.
            // Unless strings make it an eighth smaller (they do on drawn or
            // flat content, rarely on noise), Huffman coding alone codes the
            // block: the little it may lose is bought with a fraction of the
            // time.
            bool huffmanOnly = false;
            if (trial) {
                const std::size_t n = std::min(settings_.huffmanTrial, data.size());
                const std::span<const std::uint8_t> slice = data.subspan((data.size() - n) / 2, n);
                std::size_t strings = 0;
                std::size_t alone = 0;
                failed = !code(slice, {}, true, spare.Span(), strings) ||
                         !Compress(huffman.z, slice, {}, true, spare.Span(), alone);
                huffmanOnly = strings > alone - alone / 8;
            }
            if (!failed && settings_.huffmanBlocks > 0) {
                slot->outputBytes = HuffmanDeflate(data, slot->last, slot->output.Span(), settings_.huffmanBlocks);
                failed = slot->outputBytes == 0;
            } else if (!failed) {
                failed = huffmanOnly
                             ? !Compress(huffman.z, data, {}, slot->last, slot->output.Span(), slot->outputBytes)
                             : !code(data, dictionary, slot->last, slot->output.Span(), slot->outputBytes);
            }
        }
        {
            std::lock_guard lock(mutex_);
            slot->failed = failed;
            slot->done = true;
        }
        done_.notify_all();
    }
}

bool ParallelDeflate::EmitOldest() {
    Slot& slot = *slots_[emitted_ % slots_.size()];
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&slot] { return slot.done; });
    }
    if (slot.failed) ok_ = false;
    adler_ = static_cast<std::uint32_t>(adler32_combine(adler_, slot.adler, static_cast<z_off_t>(slot.preparedBytes)));
    const std::uint8_t header[2] = {0x78, HeaderFlags(settings_.level)};
    const std::uint8_t trailer[4] = {static_cast<std::uint8_t>(adler_ >> 24), static_cast<std::uint8_t>(adler_ >> 16),
                                     static_cast<std::uint8_t>(adler_ >> 8), static_cast<std::uint8_t>(adler_)};
    if (ok_) {
        ok_ = sink_(headerSent_ ? std::span<const std::uint8_t>() : std::span<const std::uint8_t>(header),
                    {slot.output.Data(), slot.outputBytes},
                    slot.last ? std::span<const std::uint8_t>(trailer) : std::span<const std::uint8_t>());
    }
    headerSent_ = true;
    slot.queued = false;
    slot.done = false;
    ++emitted_;
    return ok_;
}

std::span<std::uint8_t> ParallelDeflate::Input() {
    Slot& slot = *slots_[filling_ % slots_.size()];
    if (slot.queued && !EmitOldest()) return {};
    if (!ok_) return {};
    return slot.input.Span();
}

std::span<std::uint8_t> ParallelDeflate::Context() { return slots_[filling_ % slots_.size()]->context.Span(); }

bool ParallelDeflate::Submit(std::size_t bytes, bool last) {
    if (!ok_ || ended_) return false;
    const std::size_t index = filling_ % slots_.size();
    Slot& slot = *slots_[index];
    slot.inputBytes = bytes;
    slot.last = last;
    slot.queued = true;
    slot.done = false;
    ended_ = last;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(index);
    }
    work_.notify_one();
    ++filling_;
    return true;
}

bool ParallelDeflate::Finish() {
    while (emitted_ < filling_) {
        if (!EmitOldest()) break;
    }
    // Blocks still queued after a failure are waited for, so that no worker
    // touches a slot once the stream is gone.
    while (emitted_ < filling_) {
        Slot& slot = *slots_[emitted_ % slots_.size()];
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&slot] { return slot.done; });
        ++emitted_;
    }
    return ok_ && ended_;
}
