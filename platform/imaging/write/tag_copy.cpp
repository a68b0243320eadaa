/*
 * Carries the tags of one TIFF directory over to the directory being written on another handle.
 * copyPageTags drives a TagCopier in a fixed order: sample layout and compression, then strip or
 * tile size, then codec parameters, then appearance tags and last the custom list. The order
 * matters because libtiff sizes or checks later values against the layout already set on the
 * output. A refused layout tag ends the copy with false, while a refused appearance or custom tag
 * is dropped. A tag absent from the source counts as success.
 */
#include "tag_copy.h"

#include <tiffio.h>

#include <cstring>

#include "platform/imaging/tiff/fax_compression.h"

namespace vftv::imaging {
namespace {

// Tags whose values are file offsets: copied, they would point into the old file.
bool holdsFileOffsets(std::uint32_t tag, TIFFDataType type) {
    // The named tags are refused whatever type they were stored with. The default branch catches
    // any other tag, private ones included, that is declared with an IFD type, since such a value
    // is itself an offset.
    switch (tag) {
        case TIFFTAG_EXIFIFD:
        case TIFFTAG_GPSIFD:
        case TIFFTAG_INTEROPERABILITYIFD:
        case TIFFTAG_SUBIFD:
        case TIFFTAG_STRIPOFFSETS:
        case TIFFTAG_STRIPBYTECOUNTS:
        case TIFFTAG_TILEOFFSETS:
        case TIFFTAG_TILEBYTECOUNTS:
        case TIFFTAG_FREEOFFSETS:
        case TIFFTAG_FREEBYTECOUNTS:
        case TIFFTAG_JPEGIFOFFSET:
        case TIFFTAG_JPEGIFBYTECOUNT:
        case TIFFTAG_JPEGQTABLES:
        case TIFFTAG_JPEGDCTABLES:
        case TIFFTAG_JPEGACTABLES:
            return true;
        default:
            return type == TIFF_IFD || type == TIFF_IFD8;
    }
}

class TagCopier {
  public:
    // Both handles are borrowed: the copier never closes them, and it works on whatever directory
    // each one is currently at.
    TagCopier(TIFF* in, TIFF* out) : in_(in), out_(out) {}

    // A tag of the fixed directory fields (not a codec's, not custom).
    template <class T, class SetT = T>
    bool scalar(std::uint32_t tag) {
        // T must have the exact width libtiff writes through the pointer, while SetT is the type
        // its variadic setter takes off the argument list. Orientation, for instance, is read into
        // a uint16_t and passed on as an int, and a float resolution is passed on as a double.
        T v{};
        if (TIFFGetField(in_, tag, &v) != 1) return true;  // absent
        return TIFFSetField(out_, tag, static_cast<SetT>(v)) == 1;
    }

    // For tags that libtiff hands out as two separate 16-bit values instead of an array: YCbCr
    // subsampling of 2 by 1 arrives as a = 2, b = 1.
    bool pair16(std::uint32_t tag) {
        std::uint16_t a = 0, b = 0;
        if (TIFFGetField(in_, tag, &a, &b) != 1) return true;
        return TIFFSetField(out_, tag, static_cast<int>(a), static_cast<int>(b)) == 1;
    }

    // A field of the codec of `in` (Predictor, fax options, JPEGTables),
    // copied when the codec of `out` knows it too.
    bool codecField(std::uint32_t tag) {
        // TIFF_ANY matches on the tag number alone. A field that either handle lacks is skipped as
        // a success, and so is an anonymous one, which libtiff made up for a tag it has no
        // definition of and which therefore belongs to no codec.
        const TIFFField* fin = TIFFFindField(in_, tag, TIFF_ANY);
        const TIFFField* fout = TIFFFindField(out_, tag, TIFF_ANY);
        if (!fin || !fout || TIFFFieldIsAnonymous(fin)) return true;
        return copyCustom(tag, fin, fout);
    }

    // libtiff takes 1 << BitsPerSample entries from each of the three arrays, so an 8-bit page has
    // 256 per channel. The setter uses the depth of the output for that count, which is why
    // BitsPerSample must be set there first. Depths over 16 are skipped.
    bool colormap() {
        std::uint16_t bits = 0;
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (TIFFGetField(in_, TIFFTAG_BITSPERSAMPLE, &bits) != 1 || bits > 16) return true;
        if (TIFFGetField(in_, TIFFTAG_COLORMAP, &r, &g, &b) != 1) return true;
        return TIFFSetField(out_, TIFFTAG_COLORMAP, r, g, b) == 1;
    }

    // Each curve has 1 << BitsPerSample entries, hence the same depth limit as in colormap. With a
    // single curve, t1 and t2 stay null.
    bool transferFunction() {
        std::uint16_t bits = 0;
        const std::uint16_t *t0 = nullptr, *t1 = nullptr, *t2 = nullptr;
        if (TIFFGetField(in_, TIFFTAG_BITSPERSAMPLE, &bits) != 1 || bits > 16) return true;
        if (TIFFGetField(in_, TIFFTAG_TRANSFERFUNCTION, &t0, &t1, &t2) != 1) return true;
        // libtiff hands out one curve or three, by the colour channel count;
        // the same count applies on `out`, whose samples are set already.
        return TIFFSetField(out_, TIFFTAG_TRANSFERFUNCTION, t0, t1, t2) == 1;
    }

    // Must run after SamplesPerPixel is set, because libtiff refuses more extra samples than the
    // page has samples. An RGBA page has n = 1 out of 4.
    bool extraSamples() {
        std::uint16_t n = 0;
        const std::uint16_t* v = nullptr;
        if (TIFFGetField(in_, TIFFTAG_EXTRASAMPLES, &n, &v) != 1 || n == 0) return true;
        return TIFFSetField(out_, TIFFTAG_EXTRASAMPLES, n, v) == 1;
    }

    // The pointer leads to six floats held by libtiff, a black and a white value for each of three
    // components, so no count is passed.
    bool referenceBlackWhite() {
        const float* v = nullptr;
        if (TIFFGetField(in_, TIFFTAG_REFERENCEBLACKWHITE, &v) != 1 || !v) return true;
        return TIFFSetField(out_, TIFFTAG_REFERENCEBLACKWHITE, v) == 1;
    }

    bool inkNames() {
        std::uint16_t inks = 0;
        const char* names = nullptr;
        // Both the names and their number are needed: the number is the only bound on the walk
        // below, so without it the names are left out.
        if (TIFFGetField(in_, TIFFTAG_INKNAMES, &names) != 1 || !names) return true;
        if (TIFFGetField(in_, TIFFTAG_NUMBEROFINKS, &inks) != 1 || inks == 0) return true;
        // libtiff keeps exactly `inks` NUL-terminated names.
        std::size_t len = 0;
        // Each step adds one name and its NUL, so len is also the offset of the next name. For two
        // inks "Cyan" and "Red" it goes 0, 5, 9.
        for (std::uint16_t i = 0; i < inks; ++i) len += std::strlen(names + len) + 1;
        // The setter takes a 16-bit length, so a longer list is left out instead of being cut.
        if (len > 0xffff) return true;
        return TIFFSetField(out_, TIFFTAG_INKNAMES, static_cast<int>(len), names) == 1;
    }

    // Every custom tag present on `in`: the text tags, ICC, XMP, IPTC,
    // Photoshop, fax reception data and tags libtiff does not know.
    void customTags() {
        const int n = TIFFGetTagListCount(in_);
        for (int i = 0; i < n; ++i) {
            const std::uint32_t tag = TIFFGetTagListEntry(in_, i);
            const TIFFField* fin = TIFFFieldWithTag(in_, tag);
            if (!fin || holdsFileOffsets(tag, TIFFFieldDataType(fin)) || ambiguousType(tag))
                continue;
            const TIFFField* fout = outFieldFor(tag, fin);
            // The result is not looked at, so a tag that libtiff refuses does not stop the ones
            // after it.
            if (fout) copyCustom(tag, fin, fout);
        }
    }

  private:
    // A private tag seen with two types on different pages of `in`: which
    // one a value has cannot be told through the public interface.
    bool ambiguousType(std::uint32_t tag) const {
        // The loop starts at TIFF_BYTE because the value below it, TIFF_ANY, would match every
        // type. A tag registered both as SHORT and as LONG gives found = 2 and is skipped by
        // customTags.
        int found = 0;
        for (int t = TIFF_BYTE; t <= TIFF_IFD8; ++t)
            if (TIFFFindField(in_, tag, static_cast<TIFFDataType>(t))) ++found;
        return found > 1;
    }

    // The field on `out` with the same tag and type, registered there first
    // for a tag that libtiff does not know.
    const TIFFField* outFieldFor(std::uint32_t tag, const TIFFField* fin) {
        const TIFFDataType type = TIFFFieldDataType(fin);
        if (const TIFFField* f = TIFFFindField(out_, tag, type)) return f;
        // Gives up in two cases: the output knows the tag under another type, where a second
        // registration would make it ambiguous there, or the source field is a defined one, which
        // must not be registered again as a private tag.
        if (TIFFFindField(out_, tag, TIFF_ANY) || !TIFFFieldIsAnonymous(fin)) return nullptr;
        static char kName[] = "PrivateTag";  // libtiff keeps the pointer
        TIFFFieldInfo info{};
        info.field_tag = tag;
        // TIFF_VARIABLE2 together with field_passcount makes get and set take a 32-bit count and a
        // pointer, the form that copyCustom uses for counted fields.
        info.field_readcount = TIFF_VARIABLE2;
        info.field_writecount = TIFF_VARIABLE2;
        info.field_type = type;
        info.field_bit = FIELD_CUSTOM;
        info.field_oktochange = 1;
        info.field_passcount = 1;
        info.field_name = kName;
        // Zero means success here, unlike the 1 of TIFFSetField. The field is then looked up again
        // because libtiff keeps its own record, not `info`.
        if (TIFFMergeFieldInfo(out_, &info, 1) != 0) return nullptr;
        return TIFFFindField(out_, tag, type);
    }

    bool copyCustom(std::uint32_t tag, const TIFFField* fin, const TIFFField* fout) {
        if (TIFFFieldSetGetSize(fin) == 0) return true;
        if (TIFFFieldPassCount(fin)) {
            std::uint32_t count = 0;
            const void* data = nullptr;
            // The count variable must match the width libtiff writes: 32 bits for TIFF_VARIABLE2,
            // 16 bits for other counted fields. A uint32_t passed for a 16-bit count would be only
            // half written.
            if (TIFFFieldReadCount(fin) == TIFF_VARIABLE2) {
                if (TIFFGetField(in_, tag, &count, &data) != 1) return true;
            } else {
                std::uint16_t c16 = 0;
                if (TIFFGetField(in_, tag, &c16, &data) != 1) return true;
                count = c16;
            }
            if (!data || count == 0 || !TIFFFieldPassCount(fout)) return true;
            if (TIFFFieldWriteCount(fout) == TIFF_VARIABLE2)
                return TIFFSetField(out_, tag, count, data) == 1;
            // The output field counts in 16 bits: 70000 values would be taken as 4464, so the tag
            // is left out.
            if (count > 0xffff) return true;
            return TIFFSetField(out_, tag, static_cast<int>(count), data) == 1;
        }
        // From here on the source gives no count, so an output field that asks for one cannot be
        // set.
        if (TIFFFieldPassCount(fout)) return true;
        // DotRange is declared with two values, yet libtiff returns them through two pointers. It
        // has to be caught before the readCount > 1 test, which would read it as an array.
        if (tag == TIFFTAG_DOTRANGE) return pair16(tag);
        const TIFFDataType type = TIFFFieldDataType(fin);
        const int readCount = TIFFFieldReadCount(fin);
        // Text and arrays come back as a pointer into the source directory. Their length follows
        // from the NUL or from the field definition, so the setter gets the pointer alone.
        if (type == TIFF_ASCII || readCount == TIFF_VARIABLE || readCount == TIFF_VARIABLE2 ||
            readCount == TIFF_SPP || readCount > 1) {
            const void* data = nullptr;
            if (TIFFGetField(in_, tag, &data) != 1 || !data) return true;
            return TIFFSetField(out_, tag, data) == 1;
        }
        switch (type) {
            case TIFF_BYTE:
            case TIFF_UNDEFINED:
                return scalar<std::uint8_t, int>(tag);
            case TIFF_SBYTE:
                return scalar<std::int8_t, int>(tag);
            case TIFF_SHORT:
                return scalar<std::uint16_t, int>(tag);
            case TIFF_SSHORT:
                return scalar<std::int16_t, int>(tag);
            case TIFF_LONG:
                return scalar<std::uint32_t>(tag);
            case TIFF_SLONG:
                return scalar<std::int32_t>(tag);
            case TIFF_LONG8:
                return scalar<std::uint64_t>(tag);
            case TIFF_SLONG8:
                return scalar<std::int64_t>(tag);
            case TIFF_FLOAT:
                return scalar<float, double>(tag);
            case TIFF_DOUBLE:
                return scalar<double>(tag);
            case TIFF_RATIONAL:
            case TIFF_SRATIONAL:
                // libtiff holds a rational as a float or as a double, depending on the field.
                // Reading an 8-byte one into a float would write past the variable.
                return TIFFFieldSetGetSize(fin) == 8 ? scalar<double>(tag)
                                                     : scalar<float, double>(tag);
            default:
                return true;
        }
    }

    TIFF* in_;
    TIFF* out_;
};

// Codecs between which a Predictor value can be carried: going from LZW to Deflate keeps it, going
// from LZW to PackBits drops it.
bool takesPredictor(std::uint16_t c) {
    return c == COMPRESSION_LZW || c == COMPRESSION_ADOBE_DEFLATE || c == COMPRESSION_DEFLATE ||
           c == COMPRESSION_ZSTD || c == COMPRESSION_LZMA;
}

}  // namespace

bool copyPageTags(TIFF* in, TIFF* out, const TagCopyOptions& options) {
    TagCopier c(in, out);
    // Stays at no compression when the directory has no Compression tag.
    std::uint16_t source = COMPRESSION_NONE;
    TIFFGetField(in, TIFFTAG_COMPRESSION, &source);
    const std::uint16_t compression = options.compression ? options.compression : source;

    // Layout first: the colour tables, extra samples and codec fields below
    // are checked against it.
    bool ok = c.scalar<std::uint32_t>(TIFFTAG_IMAGEWIDTH) &&
              c.scalar<std::uint32_t>(TIFFTAG_IMAGELENGTH) &&
              c.scalar<std::uint16_t, int>(TIFFTAG_BITSPERSAMPLE) &&
              c.scalar<std::uint16_t, int>(TIFFTAG_SAMPLESPERPIXEL) &&
              TIFFSetField(out, TIFFTAG_COMPRESSION, compression) == 1 &&
              c.scalar<std::uint16_t, int>(TIFFTAG_PHOTOMETRIC) &&
              c.scalar<std::uint16_t, int>(TIFFTAG_PLANARCONFIG) &&
              c.scalar<std::uint16_t, int>(TIFFTAG_SAMPLEFORMAT) && c.extraSamples() &&
              c.scalar<std::uint16_t, int>(TIFFTAG_FILLORDER);
    if (!ok) return false;
    // Only one of the two layouts may be set, since giving the output a tile width turns it into a
    // tiled page.
    if (TIFFIsTiled(in)) {
        ok = c.scalar<std::uint32_t>(TIFFTAG_TILEWIDTH) &&
             c.scalar<std::uint32_t>(TIFFTAG_TILELENGTH) &&
             c.scalar<std::uint32_t>(TIFFTAG_TILEDEPTH);
    } else {
        ok = c.scalar<std::uint32_t>(TIFFTAG_ROWSPERSTRIP);
    }
    ok = ok && c.scalar<std::uint32_t>(TIFFTAG_IMAGEDEPTH) && c.pair16(TIFFTAG_YCBCRSUBSAMPLING) &&
         c.colormap();
    if (!ok) return false;

    // Codec parameters. Fields of other codecs stay registered on a handle
    // that has read other pages, so each is asked for under its own codec only.
    if (takesPredictor(source) && takesPredictor(compression) && !c.codecField(TIFFTAG_PREDICTOR))
        return false;
    if (isFaxCompression(source) && compression == source) {
        if (!c.codecField(TIFFTAG_GROUP3OPTIONS) || !c.codecField(TIFFTAG_GROUP4OPTIONS))
            return false;
        // These three record how well a fax was received. The rows decode without them, so their
        // results are not checked.
        c.codecField(TIFFTAG_BADFAXLINES);
        c.codecField(TIFFTAG_CLEANFAXDATA);
        c.codecField(TIFFTAG_CONSECUTIVEBADFAXLINES);
    }
    // Strips copied raw may rely on tables kept in the directory, and without them they could not
    // be decoded, so a refusal here fails the page.
    if (options.rawData && compression == source) {
        if (source == COMPRESSION_JPEG && !c.codecField(TIFFTAG_JPEGTABLES)) return false;
        if (source == COMPRESSION_LERC && !c.codecField(TIFFTAG_LERC_PARAMETERS)) return false;
    }

    // Appearance and placement: a value libtiff refuses is left out.
    c.scalar<std::uint32_t>(TIFFTAG_SUBFILETYPE);
    c.scalar<std::uint16_t, int>(TIFFTAG_ORIENTATION);
    c.scalar<std::uint16_t, int>(TIFFTAG_THRESHHOLDING);
    c.scalar<std::uint16_t, int>(TIFFTAG_MINSAMPLEVALUE);
    c.scalar<std::uint16_t, int>(TIFFTAG_MAXSAMPLEVALUE);
    c.scalar<double>(TIFFTAG_SMINSAMPLEVALUE);
    c.scalar<double>(TIFFTAG_SMAXSAMPLEVALUE);
    c.scalar<float, double>(TIFFTAG_XRESOLUTION);
    c.scalar<float, double>(TIFFTAG_YRESOLUTION);
    c.scalar<std::uint16_t, int>(TIFFTAG_RESOLUTIONUNIT);
    c.scalar<float, double>(TIFFTAG_XPOSITION);
    c.scalar<float, double>(TIFFTAG_YPOSITION);
    c.pair16(TIFFTAG_PAGENUMBER);
    c.pair16(TIFFTAG_HALFTONEHINTS);
    c.scalar<std::uint16_t, int>(TIFFTAG_YCBCRPOSITIONING);
    c.referenceBlackWhite();
    c.transferFunction();
    c.scalar<std::uint16_t, int>(TIFFTAG_NUMBEROFINKS);
    c.inkNames();
    c.customTags();
    return true;
}

}  // namespace vftv::imaging
