/*
 * Reads and writes the abbreviated JPEG streams of strips and tiles through libjpeg, as quantised
 * coefficients or as pixels. Reading goes through readHeader, which loads the shared tables before
 * the stream's header and fills a JpegFrame; writing goes through beginCompress and setUpFrame,
 * which turn such a frame back into libjpeg settings. Each public read or write has its own
 * Decompressor or Compressor, so no state passes between calls, and arms its setjmp before the
 * libjpeg object is created. A libjpeg error jumps back there and comes out as false.
 */
#include "jpeg_streams.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs size_t and FILE declared before it
#include <cstdlib>
#include <cstring>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace vftv::imaging {
namespace {

// The coefficient functions cast libjpeg's block rows to CoefficientBlock and back, which needs
// both to have the same size and element width.
static_assert(sizeof(JBLOCK) == sizeof(CoefficientBlock) && sizeof(JCOEF) == 2,
              "libjpeg's blocks are 64 shorts");

// libjpeg reports errors by calling error_exit, which must not return: it
// jumps back to the setjmp of the call that started the work. Nothing with a
// destructor lives in the frames it jumps over; the objects below clean up
// after it.
struct ErrorTrap {
    jpeg_error_mgr mgr;  // first: libjpeg's pointer to it is a pointer to the trap
    std::jmp_buf jump;
    // Never cleared once set, so a warning from the tables still fails the checks made after the
    // header or the image data.
    bool warned = false;
};

[[noreturn]] void trapError(j_common_ptr c) {
    std::longjmp(reinterpret_cast<ErrorTrap*>(c->err)->jump, 1);
}

// Warnings (corrupt data, data ending early) count as failures: such a
// stream is left to the decoding path, which reports what it finds.
void trapMessage(j_common_ptr c, int level) {
    // libjpeg passes a negative level for a warning and zero or more for trace messages, which are
    // dropped here.
    if (level < 0) reinterpret_cast<ErrorTrap*>(c->err)->warned = true;
}

void installTrap(ErrorTrap& trap, jpeg_common_struct& info) {
    // jpeg_std_error fills in every handler, so the two replacements must come after it. The
    // create call can already report errors through `err`, so the trap is in place before it.
    info.err = jpeg_std_error(&trap.mgr);
    trap.mgr.error_exit = trapError;
    trap.mgr.emit_message = trapMessage;
}

// `info.err` points into `trap`, so an object of this type must stay where it was built: a copy
// would report into the first one's trap.
struct Decompressor {
    Decompressor() { installTrap(trap, *reinterpret_cast<jpeg_common_struct*>(&info)); }
    ~Decompressor() {
        if (created) jpeg_destroy_decompress(&info);
    }
    jpeg_decompress_struct info{};
    ErrorTrap trap;
    volatile bool created = false;  // set between setjmp and a possible longjmp
};

struct Compressor {
    Compressor() { installTrap(trap, *reinterpret_cast<jpeg_common_struct*>(&info)); }
    ~Compressor() {
        if (created) jpeg_destroy_compress(&info);
        std::free(buffer);  // jpeg_mem_dest's, which libjpeg leaves to us
    }
    // The bytes written so far.
    void take(std::vector<std::uint8_t>& out) const { out.assign(buffer, buffer + size); }

    jpeg_compress_struct info{};
    ErrorTrap trap;
    volatile bool created = false;  // set between setjmp and a possible longjmp
    // Null and zero make jpeg_mem_dest allocate the first buffer itself. The pair describes the
    // finished output once libjpeg has ended the datastream, so take() comes after that.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

j_common_ptr common(jpeg_compress_struct& info) {
    return reinterpret_cast<j_common_ptr>(&info);
}

std::uint32_t ceilDiv(std::uint32_t a, std::uint32_t b) {
    // The 64-bit sum cannot wrap for `a` near the top of its range. For 17 and 16: (17 + 15) / 16
    // = 2.
    return static_cast<std::uint32_t>((std::uint64_t{a} + b - 1) / b);
}

// Blocks across and down of component `c` of a width x height stream,
// counting every block of every MCU.
void blockGrid(const JpegFrame& frame, int c, std::uint32_t width, std::uint32_t height,
               std::uint32_t& across, std::uint32_t& down) {
    const JpegComponent& k = frame.components[static_cast<std::size_t>(c)];
    // Whole MCUs first, then this component's blocks in each. At width 100 with a largest factor
    // of 2 an MCU is 16 pixels wide, so there are 7: a component with h = 2 gets 14 blocks, one
    // with h = 1 gets 7.
    across = ceilDiv(width, 8u * static_cast<std::uint32_t>(frame.maxH())) *
             static_cast<std::uint32_t>(k.h);
    down = ceilDiv(height, 8u * static_cast<std::uint32_t>(frame.maxV())) *
           static_cast<std::uint32_t>(k.v);
}

// Sets `info` up for `frame`: layout, component ids and sampling, the
// quantisation tables (each distinct table once), the standard Huffman
// tables and no JFIF or Adobe marker (a TIFF page's streams carry none).
// Before jpeg_set_defaults: in_color_space and input_components.
void setUpFrame(jpeg_compress_struct& info, const JpegFrame& frame, std::uint32_t width,
                std::uint32_t height) {
    info.image_width = width;
    info.image_height = height;
    // Allocates comp_info and resets the parameters, so everything set below must follow it.
    jpeg_set_defaults(&info);
    // Sets ids, sampling factors and table numbers of its own for the colour space; the loop below
    // then writes the frame's over them.
    jpeg_set_colorspace(&info, static_cast<J_COLOR_SPACE>(frame.colorSpace));
    // jpeg_write_tables emits every slot that is not null, so a default left here would end up in
    // the shared tables.
    for (JQUANT_TBL*& t : info.quant_tbl_ptrs) t = nullptr;  // the defaults' go unused
    int tables = 0;
    // Runs parallel to quant_tbl_ptrs: seen[i] is the frame's table that slot i was filled from.
    std::array<const QuantTable*, NUM_QUANT_TBLS> seen{};
    for (std::size_t i = 0; i < frame.components.size(); ++i) {
        const JpegComponent& k = frame.components[i];
        jpeg_component_info& ci = info.comp_info[i];
        ci.component_id = k.id;
        ci.h_samp_factor = k.h;
        ci.v_samp_factor = k.v;
        int slot = 0;
        while (slot < tables && *seen[static_cast<std::size_t>(slot)] != k.quant) ++slot;
        // No earlier component has this table, so it takes the next slot. With one table for Y and
        // another shared by Cb and Cr, the components get slots 0, 1 and 1.
        if (slot == tables) {
            // Does not return: it jumps to the caller's setjmp, so setUpFrame may run only after
            // that is armed.
            if (tables == NUM_QUANT_TBLS) ERREXIT(&info, JERR_DQT_INDEX);
            seen[static_cast<std::size_t>(tables++)] = &k.quant;
            JQUANT_TBL* t = jpeg_alloc_quant_table(common(info));
            std::copy(k.quant.begin(), k.quant.end(), t->quantval);
            t->sent_table = FALSE;
            info.quant_tbl_ptrs[slot] = t;
        }
        ci.quant_tbl_no = slot;
    }
    // jpeg_set_colorspace turns on the JFIF marker for YCbCr and the Adobe marker for RGB, so both
    // are cleared after it.
    info.write_JFIF_header = FALSE;
    info.write_Adobe_marker = FALSE;
    info.optimize_coding = FALSE;  // the shared tables must fit every strip
}

bool beginCompress(Compressor& c, const JpegFrame& frame, int inputComponents, int inSpace) {
    jpeg_create_compress(&c.info);
    c.created = true;
    jpeg_mem_dest(&c.info, &c.buffer, &c.size);
    c.info.input_components = inputComponents;
    c.info.in_color_space = static_cast<J_COLOR_SPACE>(inSpace);
    // Checked before setUpFrame indexes comp_info, which has room for MAX_COMPONENTS entries. The
    // object already created is released by the destructor.
    return !frame.components.empty() &&
           frame.components.size() <= static_cast<std::size_t>(MAX_COMPONENTS);
}

}  // namespace

int JpegFrame::maxH() const {
    // Starting at 1 keeps the divisor in blockGrid above zero even for a frame without components.
    int m = 1;
    for (const JpegComponent& k : components) m = std::max(m, k.h);
    return m;
}

int JpegFrame::maxV() const {
    int m = 1;
    for (const JpegComponent& k : components) m = std::max(m, k.v);
    return m;
}

namespace {

// Reads the tables, then the header of `stream`, and describes its frame.
// Called under the caller's setjmp.
bool readHeader(Decompressor& d, std::span<const std::uint8_t> tables,
                std::span<const std::uint8_t> stream, JpegFrame& frame, std::uint32_t& width,
                std::uint32_t& height) {
    jpeg_create_decompress(&d.info);
    d.created = true;
    if (!tables.empty()) {
        jpeg_mem_src(&d.info, tables.data(), static_cast<unsigned long>(tables.size()));
        // FALSE lets a stream without an image pass. Its tables stay in the decompressor when the
        // source is changed below; a stream that does hold an image is refused as tables.
        if (jpeg_read_header(&d.info, FALSE) != JPEG_HEADER_TABLES_ONLY) return false;
    }
    jpeg_mem_src(&d.info, stream.data(), static_cast<unsigned long>(stream.size()));
    if (jpeg_read_header(&d.info, TRUE) != JPEG_HEADER_OK || d.trap.warned ||
        d.info.data_precision != 8)
        return false;
    // From here on a false return can leave the size and the frame partly filled, so callers must
    // not use them then.
    width = d.info.image_width;
    height = d.info.image_height;
    frame.colorSpace = d.info.jpeg_color_space;
    frame.components.resize(static_cast<std::size_t>(d.info.num_components));
    for (int c = 0; c < d.info.num_components; ++c) {
        const jpeg_component_info& ci = d.info.comp_info[c];
        JpegComponent& k = frame.components[static_cast<std::size_t>(c)];
        k.id = ci.component_id;
        k.h = ci.h_samp_factor;
        k.v = ci.v_samp_factor;
        // The slot number comes from the stream, and the slot may be one that neither the tables
        // nor this header defined.
        const JQUANT_TBL* q = ci.quant_tbl_no >= 0 && ci.quant_tbl_no < NUM_QUANT_TBLS
                                  ? d.info.quant_tbl_ptrs[ci.quant_tbl_no]
                                  : nullptr;
        if (!q) return false;
        std::copy(std::begin(q->quantval), std::end(q->quantval), k.quant.begin());
    }
    return true;
}

}  // namespace

bool readJpegFrame(std::span<const std::uint8_t> tables, std::span<const std::uint8_t> stream,
                   JpegFrame& frame, std::uint32_t& width, std::uint32_t& height) {
    if (stream.empty()) return false;
    // Built before the setjmp, so that a jump lands where it is alive and its destructor still
    // runs on return.
    Decompressor d;
    if (setjmp(d.trap.jump)) return false;
    return readHeader(d, tables, stream, frame, width, height);
}

bool readJpegCoefficients(std::span<const std::uint8_t> tables,
                          std::span<const std::uint8_t> stream, JpegFrame& frame,
                          std::uint32_t& width, std::uint32_t& height, const BlockRowSink& sink) {
    if (stream.empty()) return false;
    Decompressor d;
    if (setjmp(d.trap.jump)) return false;
    if (!readHeader(d, tables, stream, frame, width, height)) return false;
    // Reads all scans into virtual arrays, so a warning in the coded data is seen before the sink
    // gets its first block.
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d.info);
    if (!arrays || d.trap.warned) return false;
    for (int c = 0; c < d.info.num_components; ++c) {
        const jpeg_component_info& ci = d.info.comp_info[c];
        // width_in_blocks covers only the image; this rounds it up to whole MCUs. At width 100
        // with h = 2 of 2, 13 blocks become 14, the count blockGrid gives when writing.
        const auto across = static_cast<JDIMENSION>((ci.width_in_blocks + ci.h_samp_factor - 1) /
                                                    ci.h_samp_factor * ci.h_samp_factor);
        const auto down = static_cast<JDIMENSION>((ci.height_in_blocks + ci.v_samp_factor - 1) /
                                                  ci.v_samp_factor * ci.v_samp_factor);
        const auto step = static_cast<JDIMENSION>(ci.v_samp_factor);
        for (JDIMENSION row = 0; row < down; row += step) {
            // The rows stay valid only until the next access to this array, so the sink must use
            // or copy them before it returns.
            JBLOCKARRAY rows = d.info.mem->access_virt_barray(
                reinterpret_cast<j_common_ptr>(&d.info), arrays[c], row, step, FALSE);
            for (JDIMENSION k = 0; k < step; ++k)
                sink(c, row + k, reinterpret_cast<const CoefficientBlock*>(rows[k]), across);
        }
    }
    jpeg_finish_decompress(&d.info);
    // Finishing reads on to the end marker and can still warn. By then the sink has had every
    // block, so the caller must discard them on false.
    return !d.trap.warned;
}

bool readJpegScaled(std::span<const std::uint8_t> tables, std::span<const std::uint8_t> stream,
                    int denom, JpegPixels pixels, const PixelRowSink& sink) {
    if (stream.empty() || (denom != 1 && denom != 2 && denom != 4 && denom != 8)) return false;
    JpegFrame frame;  // before the setjmp: a jump back skips no destructor
    std::uint32_t width = 0, height = 0;
    Decompressor d;
    if (setjmp(d.trap.jump)) return false;
    if (!readHeader(d, tables, stream, frame, width, height)) return false;
    // As libtiff reads a TIFF page: YCbCr converted only when RGB is asked
    // for, any other stream's samples as they are.
    const bool ycc = pixels == JpegPixels::BgraFromYcc;
    if (ycc && d.info.num_components != 3) return false;
    // Replaces libjpeg's guess at the stream's colours. With unknown on both sides it converts
    // nothing and passes the components through.
    d.info.jpeg_color_space = ycc ? JCS_YCbCr : JCS_UNKNOWN;
    d.info.out_color_space = ycc ? JCS_EXT_BGRA : JCS_UNKNOWN;
    // jpeg_read_header resets the scale and jpeg_start_decompress fixes the output size from it,
    // so it is set between them. A width of 1001 at 1/8 gives 126.
    d.info.scale_num = 1;
    d.info.scale_denom = static_cast<unsigned>(denom);
    if (!jpeg_start_decompress(&d.info)) return false;
    const std::uint32_t w = d.info.output_width;
    const int bpp = d.info.output_components;
    // Allocated from the image pool, so it is freed with the decompressor after a jump too.
    JSAMPARRAY row = d.info.mem->alloc_sarray(reinterpret_cast<j_common_ptr>(&d.info), JPOOL_IMAGE,
                                              static_cast<JDIMENSION>(w) * bpp, 1);
    while (d.info.output_scanline < d.info.output_height) {
        // Taken before the read, which advances output_scanline.
        const std::uint32_t y = d.info.output_scanline;
        if (jpeg_read_scanlines(&d.info, row, 1) != 1 || d.trap.warned) return false;
        // The same row buffer is used for each line, so the sink must copy what it keeps. Rows
        // already delivered are not taken back if a later one fails.
        sink(y, row[0], w, bpp);
    }
    jpeg_finish_decompress(&d.info);
    return !d.trap.warned;
}

bool writeJpegTables(const JpegFrame& frame, std::vector<std::uint8_t>& out) {
    Compressor c;
    if (setjmp(c.trap.jump)) return false;
    if (!beginCompress(c, frame, static_cast<int>(frame.components.size()), frame.colorSpace))
        return false;
    // The 8 x 8 size never reaches the output, as a tables-only stream has no frame header.
    setUpFrame(c.info, frame, 8, 8);
    jpeg_write_tables(&c.info);
    c.take(out);
    return true;
}

bool writeJpegCoefficients(const JpegFrame& frame, std::uint32_t width, std::uint32_t height,
                           const BlockRowSource& source, std::vector<std::uint8_t>& out) {
    Compressor c;
    if (setjmp(c.trap.jump)) return false;
    if (!beginCompress(c, frame, static_cast<int>(frame.components.size()), frame.colorSpace))
        return false;
    setUpFrame(c.info, frame, width, height);
    jvirt_barray_ptr arrays[MAX_COMPONENTS] = {};
    const int n = static_cast<int>(frame.components.size());
    for (int i = 0; i < n; ++i) {
        std::uint32_t across = 0, down = 0;
        blockGrid(frame, i, width, height, across, down);
        // Requested before jpeg_write_coefficients, which allocates the arrays. They are not
        // zeroed first, so `source` must fill every block, padding included.
        arrays[i] = c.info.mem->request_virt_barray(
            common(c.info), JPOOL_IMAGE, FALSE, across, down,
            static_cast<JDIMENSION>(frame.components[static_cast<std::size_t>(i)].v));
    }
    jpeg_write_coefficients(&c.info, arrays);
    // Must follow jpeg_write_coefficients, which marks all tables to be written.
    jpeg_suppress_tables(&c.info, TRUE);  // they are in the page's JPEGTables
    for (int i = 0; i < n; ++i) {
        std::uint32_t across = 0, down = 0;
        blockGrid(frame, i, width, height, across, down);
        const auto step = static_cast<JDIMENSION>(frame.components[static_cast<std::size_t>(i)].v);
        for (JDIMENSION row = 0; row < down; row += step) {
            JBLOCKARRAY rows =
                c.info.mem->access_virt_barray(common(c.info), arrays[i], row, step, TRUE);
            for (JDIMENSION k = 0; k < step; ++k)
                source(i, row + k, reinterpret_cast<CoefficientBlock*>(rows[k]), across);
        }
    }
    // The coefficients are coded only here, which is why the arrays could be filled after
    // jpeg_write_coefficients.
    jpeg_finish_compress(&c.info);
    c.take(out);
    return true;
}

bool writeJpegPixels(const JpegFrame& frame, std::uint32_t width, std::uint32_t height,
                     int inputComponents, bool rgbInput,
                     const std::function<const std::uint8_t*(std::uint32_t y)>& rowAt,
                     std::vector<std::uint8_t>& out) {
    Compressor c;
    if (setjmp(c.trap.jump)) return false;
    // With RGB input libjpeg converts to the frame's colour space; otherwise input and stream
    // spaces are the same and samples pass unconverted.
    if (!beginCompress(c, frame, inputComponents, rgbInput ? JCS_RGB : frame.colorSpace))
        return false;
    setUpFrame(c.info, frame, width, height);
    jpeg_suppress_tables(&c.info, TRUE);
    // TRUE would mark all tables for writing again and undo the line above.
    jpeg_start_compress(&c.info, FALSE);
    while (c.info.next_scanline < c.info.image_height) {
        // libjpeg takes a non-const row but only reads it, and is done with it when the call
        // returns, so `rowAt` may reuse one buffer.
        JSAMPROW row = const_cast<JSAMPROW>(rowAt(c.info.next_scanline));
        jpeg_write_scanlines(&c.info, &row, 1);
    }
    jpeg_finish_compress(&c.info);
    c.take(out);
    return true;
}

}  // namespace vftv::imaging
