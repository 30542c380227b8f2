// A BMP file of any kind the parser accepts, written as a PNG file in the
// form that keeps its pixels: colour-table files as indexed PNG at the
// file's bit depth (a table that is the grey ramp of that depth as grey),
// 16, 24 and 32-bit files as red, green, blue, with alpha when the file's
// alpha channel holds anything but opaque; the grey image as 8-bit grey.
// Rows are written top row first: uncompressed rows are read from wherever
// they lie in the file, bottom-up files from their end; RLE data, which runs
// bottom-up only, is decoded once into an unnamed temporary file of indices
// and read back from its end.
#pragma once

#include <cstdint>
#include <optional>

#include "Bitmap.h"
#include "convert/PngOutput.h"
#include "format/BmpHeaders.h"
#include "read/RowReader.h"

class OutputSink;
class StreamBlocks;

// The PNG a file becomes, decided before anything is written.
struct PngPlan {
    PngFormat format;
    bool alphaBelowOpaque = false;  // the file's alpha channel holds other values than opaque
};

// What deciding or writing gave.
struct PngResult {
    enum class Status { Ok, ReadFailed, Shrunk, WriteFailed, Fault };
    Status status = Status::Ok;
    int error = 0;
    BmpFault fault = BmpFault::NotBmp;
    bool alphaDropped = false;  // the grey image of a file whose alpha held other values than opaque
};

// The PNG form of `input` (parsed, rows checked) with its colour table
// `table` (ReadColorTable). Reads the pixels of a file with an alpha channel
// to see whether any is not opaque.
PngResult PlanPng(const BmpInput& input, const RGBQUAD (&table)[256], bool gray, PngPlan& plan);

// Writes the rows of `input` as `plan` says into `out` (already open).
PngResult WritePng(const BmpInput& input, const RGBQUAD (&table)[256], bool gray, const PngPlan& plan,
                   OutputSink& out, PngLevel level, int threads, StreamBlocks& blocks);

// The bytes of the image the PNG holds once decompressed (filter bytes
// included), for the size rule against decompression bombs.
std::uint64_t PngImageBytes(const PngFormat& format);
