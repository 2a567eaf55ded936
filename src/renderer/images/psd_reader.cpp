// Photoshop documents: the sections, the merged image and the layer records.
#include <zlib.h>

#include <cmath>
#include <cstring>

#include "foundation/checked_allocator.h"
#include "foundation/exception_msg.h"
#include "foundation/paths.h"
#include "renderer/images/image_buffer.h"
#include "renderer/images/image_file.h"
#include "renderer/images/image_formats.h"
#include "renderer/images/memory_checked_read.h"
#include "renderer/images/psd_blend.h"
#include "renderer/images/psd_document.h"

namespace ZUtils {

namespace {

// Big-endian reads over the document's file; a short read clears ok.
struct PSDInput {
  // Borrowed, not owned: PSDDocument closes the file it holds, and LoadPSDHeader closes its own.
  FILE* file;
  uint64_t size;
  // Sticky: once a read or seek fails it stays false, so several reads can run in a row and be
  // checked once. readPSDLayerSection alone sets it back to true.
  bool ok = true;
  // Takes at most 4 bytes. The bytes 01 02 read with be(2) give 0x0102, or 258. After a short read
  // the missing bytes count as zero, so a result means something only while ok holds.
  uint32_t be(int bytes) {
    uint8_t b[4] = {};
    if (std::fread(b, 1, size_t(bytes), file) != size_t(bytes)) ok = false;
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | b[i];
    return v;
  }
  bool bytes(void* out, size_t n) {
    if (std::fread(out, 1, n, file) != n) ok = false;
    return ok;
  }
  int64_t tell() { return int64_t(ftello(file)); }
  // The end of the file itself is a valid position, since a section may finish exactly there. A
  // failed seek leaves the position where it was.
  bool seek(int64_t position) {
    if (position < 0 || uint64_t(position) > size || fseeko(file, off_t(position), SEEK_SET) != 0) ok = false;
    return ok;
  }
  bool skip(int64_t n) { return seek(tell() + n); }
  // The clamp keeps the subtraction from wrapping: if tell() fails with -1, the cast makes it
  // huge, the minimum is size and the answer is 0.
  uint64_t remaining() { return size - std::min<uint64_t>(size, uint64_t(tell())); }
};

// Joins surrogate pairs into one character: D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600. The second half also advances i, so no more than the given number of units is consumed.
// A high half in the last place is kept as it stands.
PSDString utf16Name(PSDInput& in, uint64_t units) {
  PSDString name;
  for (uint64_t i = 0; i < units && in.ok; ++i) {
    char32_t u = in.be(2);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      char32_t low = in.be(2);
      ++i;
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    }
    name += u;
  }
  return name;
}

// A unit is two bytes: with 9 bytes left 4 units fit and 5 do not. Callers test this before
// utf16Name so that a huge count is turned down without reading towards it.
bool unitsFit(PSDInput& in, uint64_t units) {
  return units <= in.remaining() / 2;
}

// Takes the fixed 26 bytes in one read, and a file shorter than that counts as malformed. The
// fields of h are filled before their ranges are checked, so they may be used only after kPsdOk.
int readPSDHeader(PSDInput& in, PSDHeader& h) {
  uint8_t b[26];
  if (!in.bytes(b, sizeof b)) return kPsdMalformed;
  auto be16 = [&](int i) { return unsigned(b[i]) << 8 | b[i + 1]; };
  auto be32 = [&](int i) { return uint32_t(be16(i)) << 16 | be16(i + 2); };
  if (std::memcmp(b, "8BPS", 4) != 0 || be16(4) != 1) return kPsdMalformed;
  h.channels = be16(12);
  h.height = be32(14);
  h.width = be32(18);
  h.depth = be16(22);
  h.mode = be16(24);
  if (h.channels < 1 || h.channels > 56) return kPsdMalformed;
  // These limits bound later sizes: 30000 x 30000 pixels of 4 bytes in 56 channels come to about 2
  // x 10^11 bytes, too much for 32 bits but well within 64.
  if (h.height < 1 || h.height > 30000 || h.width < 1 || h.width > 30000) return kPsdMalformed;
  if (h.depth != 1 && h.depth != 8 && h.depth != 16 && h.depth != 32) return kPsdMalformed;
  // Mode 7 passes here, so LoadPSDHeader can report its size, but readPSDStructure refuses to read
  // its pixels.
  if (!(h.mode <= 4 || (h.mode >= 7 && h.mode <= 9))) return kPsdMalformed;
  // Only Bitmap documents lay their channels out in bits.
  if (h.depth == 1 && h.mode != 0) return kPsdMalformed;
  return kPsdOk;
}

// Walks the resource blocks, keeping the alpha names and palette entries, and leaves the file at
// the end of the section, where the layer section starts.
int readPSDResources(PSDInput& in, PSDDocument& doc) {
  uint32_t length = in.be(4);
  if (!in.ok) return kPsdReadError;
  int64_t start = in.tell(), end = start + int64_t(length);
  if (uint64_t(end) > in.size) return kPsdReadError;
  while (in.tell() < end - 4) {
    char signature[4];
    if (!in.bytes(signature, 4)) return kPsdReadError;
    if (std::memcmp(signature, "8BIM", 4) != 0) return kPsdReadError;
    unsigned id = in.be(2);
    unsigned nameLength = in.be(1);
    // The length byte and the name together take an even number of bytes: an empty name has one
    // byte of padding after its length, a name of 3 has none.
    in.skip(nameLength + ((nameLength % 2 == 0) ? 1 : 0));
    uint32_t size = in.be(4);
    if (!in.ok) return kPsdReadError;
    int64_t dataStart = in.tell(), dataEnd = dataStart + int64_t(size);
    if (dataEnd > end) return kPsdReadError;
    if (id == 1045) {
      // Names follow one another until the block has no room for another 4-byte count. A count
      // that does not fit ends the list and keeps the names already read.
      while (in.tell() + 4 <= dataEnd) {
        uint32_t units = in.be(4);
        if (!in.ok || !unitsFit(in, units) || in.tell() + int64_t(units) * 2 > dataEnd) break;
        PSDString name = utf16Name(in, units);
        // The last stored character is dropped so that the name can equal the plain selection
        // text. An empty name is still added, because a name's place in the list decides which
        // channel it belongs to.
        if (!name.empty()) name.pop_back();
        doc.alphaNames.push_back(std::move(name));
      }
    } else if (id == 1066) {
      if (in.be(2) != 1) return kPsdReadError;
      unsigned colours = in.be(2);
      in.skip(int64_t(colours) * 10);
      unsigned labs = in.be(2);
      if (!in.ok) return kPsdReadError;
      // A palette already read from the colour mode section is kept and only overwritten entry by
      // entry. A new one starts all black, so entries the block does not give have a defined
      // value.
      if (!doc.palette) doc.palette.emplace().fill(0);
      for (unsigned i = 0; i < labs && in.ok && in.tell() + 3 <= dataEnd; ++i) {
        unsigned L = in.be(1), a = in.be(1), b = in.be(1);
        // Entries past the 256 the palette can hold are read but not stored.
        if (i >= 256) continue;
        float rgb[3];
        // Brings the bytes to Lab ranges: L = 255 gives 255 * 25 / 64 = 99.6, floored to 99, and a
        // stored 128 in a or b is neutral zero.
        labToRGB(std::floor(float(L) * 25.0f / 64.0f), float(int(a) - 128), float(int(b) - 128), rgb);
        // The palette is planar, 256 reds, then the greens, then the blues: the green of entry 5
        // is at 261.
        for (int k = 0; k < 3; ++k) (*doc.palette)[size_t(k) * 256 + i] = uint8_t(rgb[k] * 255.0f);
      }
    }
    // Block data is padded to an even length. Seeking from dataEnd, not from where parsing
    // stopped, passes over unknown ids and half-read blocks alike.
    if (!in.seek(dataEnd + (size & 1))) return kPsdReadError;
  }
  return in.seek(end) ? kPsdOk : kPsdReadError;
}

// The sides are signed, since a layer may begin above or left of the document: FFFFFFF6 is -10.
PSDRect readRect(PSDInput& in) {
  PSDRect r;
  r.top = int32_t(in.be(4));
  r.left = int32_t(in.be(4));
  r.bottom = int32_t(in.be(4));
  r.right = int32_t(in.be(4));
  return r;
}

// Two passes over the file: first all layer records, then the channel data, which is stored after
// the last record in the same layer and channel order. The second pass notes only where the data
// lies; readPSDChannel fetches the pixels later, so the file must stay open.
int readPSDLayerInfo(PSDInput& in, PSDDocument& doc, uint64_t length) {
  if (length == 0) return kPsdOk;
  int64_t start = in.tell();
  if (length > in.remaining()) return kPsdReadError;
  int count = int16_t(in.be(2));
  // The sign is a flag in the format and not part of the number: -3 means three layers.
  if (count < 0) count = -count;
  std::vector<std::unique_ptr<PSDLayer>> layers;
  for (int n = 0; n < count; ++n) {
    auto layer = std::make_unique<PSDLayer>();
    layer->recordIndex = size_t(n);
    layer->rect = readRect(in);
    unsigned channels = in.be(2);
    if (!in.ok) return kPsdReadError;
    if (channels > 56) return kPsdMalformed;
    for (unsigned c = 0; c < channels; ++c) {
      PSDChannel channel;
      channel.id = int16_t(in.be(2));
      uint32_t stored = in.be(4);
      // The stored length counts the 2-byte compression field, which the second pass reads
      // separately. Lengths below 2 become 0, where a plain subtraction would wrap to about 4
      // billion.
      channel.length = stored >= 2 ? stored - 2 : 0;
      layer->channels.push_back(std::move(channel));
    }
    char signature[4];
    in.bytes(signature, 4);
    if (!in.ok) return kPsdReadError;
    if (std::memcmp(signature, "8BIM", 4) != 0) return kPsdMalformed;
    in.bytes(layer->key, 4);
    layer->opacity = uint8_t(in.be(1));
    layer->clipping = in.be(1) != 0;
    // A set bit 2 means hidden, hence the inverted test.
    layer->visible = (in.be(1) & 2) == 0;
    in.be(1);
    uint32_t extra = in.be(4);
    if (!in.ok) return kPsdReadError;
    int64_t extraStart = in.tell(), extraEnd = extraStart + int64_t(extra);
    if (uint64_t(extraEnd) > in.size) return kPsdReadError;
    uint32_t maskLength = in.be(4);
    int64_t maskEnd = in.tell() + int64_t(maskLength);
    // Mask data of another length is passed over and the layer gets no mask. For the longer form
    // the seek to maskEnd skips what is not read here.
    if (maskLength == 20 || maskLength == 36) {
      PSDLayerMask mask;
      mask.rect = readRect(in);
      mask.defaultColour = uint8_t(in.be(1));
      // The flags are read only for these two default colours; with another value the mask stays
      // enabled and not inverted.
      if (mask.defaultColour == 0 || mask.defaultColour == 255) {
        unsigned flags = in.be(1);
        mask.disabled = flags & 2;
        mask.invert = flags & 4;
      }
      layer->mask = mask;
    }
    in.seek(maskEnd);
    uint32_t ranges = in.be(4);
    in.skip(ranges);
    unsigned nameLength = in.be(1);
    // The length byte and the name fill a multiple of 4 bytes, and the length byte is already
    // consumed: a name of 5 takes 8 in all, so 7 are skipped. The layer's name is taken from the
    // luni block instead and is empty without one.
    in.skip(int64_t((nameLength + 1 + 3) / 4 * 4) - 1);
    // A block needs 12 bytes for signature, key and size before its data, so a shorter remainder
    // holds none.
    while (in.ok && extraEnd - in.tell() > 12) {
      char blockSignature[4], key[4];
      in.bytes(blockSignature, 4);
      if (!in.ok || std::memcmp(blockSignature, "8BIM", 4) != 0) break;
      in.bytes(key, 4);
      uint32_t size = in.be(4);
      int64_t next = in.tell() + int64_t(size);
      // A block reaching past the record ends the list without an error, as the seek to extraEnd
      // finds the next record anyway.
      if (!in.ok || next > extraEnd) break;
      if (std::memcmp(key, "luni", 4) == 0) {
        uint32_t units = in.be(4);
        if (in.ok && unitsFit(in, units) && in.tell() + int64_t(units) * 2 <= next)
          layer->name = utf16Name(in, units);
      } else if (std::memcmp(key, "iOpa", 4) == 0) {
        // The second opacity scales the first, rounding down: 128 and 128 give 16384 / 255 = 64.
        layer->opacity = uint8_t(unsigned(layer->opacity) * in.be(1) / 255);
      } else if (std::memcmp(key, "lsct", 4) == 0) {
        uint32_t type = in.be(4);
        // Types 1 and 2 both become a group folder and 3 the end of a group; other values leave an
        // ordinary layer.
        if (type == 1 || type == 2) layer->sectionType = 1;
        if (type == 3) layer->sectionType = 2;
        // This longer form carries a blend key for the group, which replaces the one from the
        // layer record.
        if (size == 12) {
          char sub[4];
          in.bytes(sub, 4);
          if (!in.ok) return kPsdReadError;
          if (std::memcmp(sub, "8BIM", 4) != 0) return kPsdMalformed;
          in.bytes(layer->key, 4);
        }
      }
      in.seek(next);
    }
    if (!in.ok || !in.seek(extraEnd)) return kPsdReadError;
    layers.push_back(std::move(layer));
  }
  for (auto& layer : layers) {
    for (PSDChannel& channel : layer->channels) {
      // Ids -1 to 2 cover the layer's rectangle and -2 the mask's. Other channels, and -2 without
      // a mask, keep an empty rectangle, so readPSDChannel gives them no pixels.
      if (channel.id >= -1 && channel.id <= 2) {
        channel.rect = layer->rect;
      } else if (channel.id == -2 && layer->mask) {
        channel.rect = layer->mask->rect;
        // The distance from the first element is the channel's index. An index stays valid when
        // the layer's vector is moved, and until this point the mask holds -1.
        layer->mask->channel = int(&channel - layer->channels.data());
      }
      channel.compression = uint16_t(in.be(2));
      channel.offset = in.tell();
      if (!in.ok || channel.length > in.remaining()) return kPsdReadError;
      in.skip(int64_t(channel.length));
    }
  }
  if (!in.ok) return kPsdReadError;
  // Handed over only when all records and channels were accepted, so an error leaves doc.layers as
  // it was. A later call with a non-empty section replaces the whole list.
  doc.layers = std::move(layers);
  in.seek(start + int64_t((length + 3) / 4 * 4));
  return in.ok ? kPsdOk : kPsdReadError;
}

int readPSDLayerSection(PSDInput& in, PSDDocument& doc) {
  uint32_t length = in.be(4);
  if (!in.ok) return kPsdReadError;
  int64_t end = in.tell() + int64_t(length);
  uint32_t infoLength = in.be(4);
  if (!in.ok) return kPsdReadError;
  int64_t infoStart = in.tell();
  if (int code = readPSDLayerInfo(in, doc, infoLength)) return code;
  // The next field follows at the exact stored length, so the position readPSDLayerInfo leaves,
  // rounded up to 4, is not used.
  in.seek(infoStart + int64_t(infoLength));
  uint32_t globalMask = in.be(4);
  in.skip(globalMask);
  while (in.ok && end - in.tell() > 12) {
    char signature[4], key[4];
    in.bytes(signature, 4);
    if (!in.ok || std::memcmp(signature, "8BIM", 4) != 0) break;
    in.bytes(key, 4);
    uint32_t size = in.be(4);
    if (!in.ok) break;
    int64_t dataStart = in.tell();
    // These blocks hold layer records in the same layout as the main layer info, so the same
    // function parses them.
    if (std::memcmp(key, "Lr16", 4) == 0 || std::memcmp(key, "Lr32", 4) == 0) {
      if (int code = readPSDLayerInfo(in, doc, size)) return code;
      in.seek(dataStart + int64_t((uint64_t(size) + 3) / 4 * 4));
      continue;
    }
    bool fourAligned = !std::memcmp(key, "LMsk", 4) || !std::memcmp(key, "Layr", 4) ||
                       !std::memcmp(key, "Mt16", 4) || !std::memcmp(key, "Mtrn", 4) ||
                       !std::memcmp(key, "Alph", 4);
    // Padding depends on the key: a size of 5 takes 8 bytes for the keys listed above and 6 for
    // others.
    uint64_t skip = fourAligned ? (uint64_t(size) + 3) / 4 * 4 : (uint64_t(size) + 1) / 2 * 2;
    in.seek(dataStart + int64_t(skip));
  }
  // Failures after the layer records are forgiven: the section's end is known from its length, and
  // without this reset the sticky flag would make the seek below report an error.
  in.ok = true;
  return in.seek(end) ? kPsdOk : kPsdReadError;
}

// PackBits into exactly out.size() bytes; excess is dropped, shortage stays 0.
void unpackBits(const uint8_t* in, size_t n, uint8_t* out, size_t capacity) {
  // A header byte of 2 copies the next 3 bytes, FE (-2) repeats the next byte 3 times, and 80
  // (-128) does nothing. Both input and output are bounded at each step, so a run cut off by the
  // end of the data simply stops.
  size_t i = 0, o = 0;
  while (i < n && o < capacity) {
    int header = int8_t(in[i++]);
    if (header >= 0) {
      size_t count = size_t(header) + 1;
      for (size_t k = 0; k < count && i < n; ++k, ++i)
        if (o < capacity) out[o++] = in[i];
    } else if (header != -128) {
      if (i >= n) break;
      uint8_t value = in[i++];
      for (int k = 0; k < 1 - header && o < capacity; ++k) out[o++] = value;
    }
  }
}

// Scales 0..1 to 0..255, rounding down: 0.5 gives 127. The negated comparison also catches NaN,
// which must not reach the integer cast.
uint8_t floatTo8(const uint8_t* p) {
  uint32_t bits = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  float v;
  std::memcpy(&v, &bits, 4);
  v *= 255.0f;
  if (!(v > 0.0f)) return 0;
  if (v > 255.0f) return 255;
  return uint8_t(v);
}

// For 16 bits the high byte comes first and is the result: 80FF becomes 80. Bitmap rows are passed
// with depth 8 and a byte count, so their packed bits are copied unchanged.
void rowTo8Bit(const uint8_t* row, size_t samples, unsigned depth, uint8_t* out) {
  if (depth == 16) {
    for (size_t i = 0; i < samples; ++i) out[i] = row[2 * i];
  } else if (depth == 32) {
    for (size_t i = 0; i < samples; ++i) out[i] = floatTo8(row + 4 * i);
  } else {
    std::memcpy(out, row, samples);
  }
}

// Expects the file just after the layer section and one entry of needed per channel. Channels are
// stored one whole plane after another, so unneeded ones must be skipped, not ignored, to reach
// the next.
int readPSDMergedImage(PSDInput& in, PSDDocument& doc, const std::vector<bool>& needed) {
  const PSDHeader& h = doc.header;
  // Bitmap rows pack 8 pixels to a byte, so a width of 10 takes 2 bytes. The header allows depth 1
  // in that mode only, so depth / 8 is never 0 in the other branch.
  size_t rowBytes = h.mode == 0 ? (size_t(h.width) + 7) / 8 : size_t(h.depth / 8) * h.width;
  size_t rowOut = h.mode == 0 ? rowBytes : h.width;
  // Unneeded channels get an empty vector too, so that merged can be indexed by channel number.
  doc.merged.assign(h.channels, {});
  // The planes are made only once the file is known to hold their data, so that a
  // small file cannot claim the memory of a large image it does not contain.
  auto allocate = [&] {
    for (unsigned c = 0; c < h.channels; ++c)
      if (needed[c]) doc.merged[c].assign(rowOut * h.height, 0);
  };
  unsigned compression = in.be(2);
  if (!in.ok) return kPsdReadError;
  std::vector<uint8_t> row(rowBytes);
  if (compression == 0) {
    if (uint64_t(rowBytes) * h.height * h.channels > in.remaining()) return kPsdReadError;
    allocate();
    for (unsigned c = 0; c < h.channels; ++c) {
      if (!needed[c]) {
        if (!in.skip(int64_t(rowBytes * h.height))) return kPsdReadError;
        continue;
      }
      for (uint32_t y = 0; y < h.height; ++y) {
        if (!in.bytes(row.data(), rowBytes)) return kPsdReadError;
        rowTo8Bit(row.data(), h.mode == 0 ? rowBytes : h.width, h.mode == 0 ? 8 : h.depth,
                  doc.merged[c].data() + rowOut * y);
      }
    }
    return kPsdOk;
  }
  if (compression == 1) {
    // The packed byte counts of all rows of all channels come in one table before the first pixel,
    // so the whole table is read even if few channels are needed.
    size_t rows = size_t(h.channels) * h.height;
    if (rows * 2 > in.remaining()) return kPsdReadError;
    std::vector<uint16_t> counts(rows);
    uint64_t packedBytes = 0;
    for (uint16_t& count : counts) packedBytes += count = uint16_t(in.be(2));
    if (!in.ok || packedBytes > in.remaining()) return kPsdReadError;
    allocate();
    std::vector<uint8_t> packed;
    for (unsigned c = 0; c < h.channels; ++c) {
      for (uint32_t y = 0; y < h.height; ++y) {
        // Counts are ordered by channel, then row: with a height of 100, row 5 of channel 2 is
        // entry 205.
        uint16_t count = counts[size_t(c) * h.height + y];
        if (!needed[c]) {
          if (!in.skip(count)) return kPsdReadError;
          continue;
        }
        packed.resize(count);
        if (!in.bytes(packed.data(), count)) return kPsdReadError;
        // unpackBits does not touch bytes the packed data fails to cover; without the clearing
        // they would show the row before.
        std::fill(row.begin(), row.end(), 0);
        unpackBits(packed.data(), count, row.data(), rowBytes);
        rowTo8Bit(row.data(), h.mode == 0 ? rowBytes : h.width, h.mode == 0 ? 8 : h.depth,
                  doc.merged[c].data() + rowOut * y);
      }
    }
    return kPsdOk;
  }
  if (compression == 2 || compression == 3) return kPsdNotSupported;
  // Another compression reads nothing: the planes are as made, all zero, which the
  // compositor takes from planes it does not have.
  doc.mergedUnread = true;
  return kPsdOk;
}

// Reads the sections in file order, each starting where the one before it ended. The supported
// combinations are checked straight after the header, before the sink is sized or pixels are read.
int readPSDStructure(PSDInput& in, PSDDocument& doc, const PSDString& layers,
                     const std::vector<bool>* neededOverride, ImgBuffer* sink, const PSDString& alpha) {
  if (int code = readPSDHeader(in, doc.header)) return code;
  const PSDHeader& h = doc.header;
  // The merged image alone answers such a request, so the layer section is skipped by its length
  // and doc.layers stays empty.
  bool composite = layers.empty() || psdEquals(layers, "Composite");
  if (h.mode == 7) return kPsdNotSupported;
  if (h.mode == 8 && !psdEquals(layers, "Composite")) return kPsdNotSupported;
  if (h.depth == 32 && !composite) return kPsdNotSupported;
  if (sink) {
    sink->setSize(h.width, h.height);
    // Outside the PSDResult values, so that loadPSD can tell failed memory from a fault in the
    // file.
    if (!sink->allocate()) return -4;
  }
  uint32_t modeLength = in.be(4);
  if (!in.ok) return kPsdReadError;
  if (h.mode == 2) {
    if (modeLength != 768) return kPsdMalformed;
    std::array<uint8_t, 768> palette;
    if (!in.bytes(palette.data(), 768)) return kPsdReadError;
    doc.palette = palette;
  } else if (!in.skip(modeLength)) {
    return kPsdReadError;
  }
  if (int code = readPSDResources(in, doc)) return code;
  if (!composite) {
    if (int code = readPSDLayerSection(in, doc)) return code;
  } else {
    uint32_t length = in.be(4);
    if (!in.ok || !in.skip(length)) return kPsdReadError;
  }
  // Only the colour channels and a selected alpha channel are ever used.
  std::vector<bool> needed(h.channels, false);
  // A file may hold fewer channels than its mode calls for; the clamp keeps the index inside
  // needed.
  unsigned colour = std::min(psdColourChannels(h.mode), h.channels);
  for (unsigned c = 0; c < colour; ++c) needed[c] = true;
  // Alpha names belong in order to the channels after the colour ones: in RGB the second name (j =
  // 1) is channel 4. The first match decides, even when the file has no such channel.
  for (size_t j = 0; j < doc.alphaNames.size(); ++j) {
    if (doc.alphaNames[j] != alpha) continue;
    size_t d = j + psdColourChannels(h.mode);
    if (d < h.channels) needed[d] = true;
    break;
  }
  (void)neededOverride;
  return readPSDMergedImage(in, doc, needed);
}

}  // namespace

// Null gives an empty string. The bytes C3 A9 become 3 << 6 | 0x29 = 0xE9. The continuation loop
// tests for the terminator, so a sequence cut short does not run past the end of the text.
PSDString psdStringFromUtf8(const char* text) {
  PSDString out;
  if (!text) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    unsigned lead = *p++;
    int extra = lead >= 240 ? 3 : lead >= 224 ? 2 : lead >= 192 ? 1 : 0;
    char32_t code = extra == 3 ? lead & 0x07 : extra == 2 ? lead & 0x0F : extra == 1 ? lead & 0x1F : lead;
    for (int i = 0; i < extra && *p; ++i) code = code << 6 | (*p++ & 0x3F);
    out += code;
  }
  return out;
}

// Exact and case-sensitive. The cast through uint8_t keeps a char above 127 from being
// sign-extended to a huge code.
bool psdEquals(const PSDString& text, const char* ascii) {
  size_t n = std::strlen(ascii);
  if (text.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (text[i] != char32_t(uint8_t(ascii[i]))) return false;
  return true;
}

// Indexed by the header's mode: 3 gives 3 channels, 4 gives 4. Modes 5 and 6, which the header
// check refuses, and those past the table give 0.
unsigned psdColourChannels(unsigned mode) {
  static const unsigned kChannels[10] = {1, 1, 1, 3, 4, 0, 0, 4, 1, 3};
  return mode < 10 ? kChannels[mode] : 0;
}

// An empty rectangle makes empty planes, so allocated() stays false and at() answers with the
// outside colour.
void PSDPlanes::allocate(const PSDRect& r) {
  rect = r;
  size_t n = size_t(r.width() * r.height());
  for (auto& p : plane) p.assign(n, 0);
}

// clear() alone would keep the memory. The rectangle stays set, but at() reads as outside from now
// on because the alpha plane is empty.
void PSDPlanes::release() {
  for (auto& p : plane) {
    p.clear();
    p.shrink_to_fit();
  }
}

namespace {

// The output must already have its full size and be zeroed: inflating stops when it is full, and
// what a short or damaged stream does not reach stays zero.
void inflatePSDChannel(const std::vector<uint8_t>& stored, std::vector<uint8_t>& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return;
  z.next_in = const_cast<Bytef*>(stored.data());
  z.avail_in = uInt(stored.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  while (z.avail_out > 0) {
    int r = inflate(&z, Z_PARTIAL_FLUSH);
    // The end of the stream is a code of its own, not Z_OK, so it leaves the loop as an error
    // does.
    if (r != Z_OK) break;
  }
  inflateEnd(&z);
}

}  // namespace

// Returns with data untouched when the size is refused; otherwise data gets its full size, with
// zeros where the file fell short. The file position is restored, so channels can be read in
// whatever order is wanted.
void readPSDChannel(PSDDocument& doc, PSDChannel& channel) {
  const unsigned depth = doc.header.depth;
  uint64_t width = uint64_t(channel.rect.width()), height = uint64_t(channel.rect.height());
  uint64_t rowBytes = depth == 1 ? (width + 7) / 8 : width * depth / 8;
  // Dividing the limit avoids a product that could overflow, and the maximum with 1 avoids
  // dividing by zero for an empty rectangle.
  if (rowBytes > (uint64_t(1) << 32) || height > (uint64_t(1) << 32) / std::max<uint64_t>(rowBytes, 1))
    return;
  uint64_t decoded = rowBytes * height;
  // A claimed size no stored data could expand to is not decoded; only the bytes the
  // file really holds count, so a forged length cannot make many layers claim
  // gigabytes from a small file.
  uint64_t present = channel.offset >= 0 && uint64_t(channel.offset) < doc.fileSize
                         ? std::min<uint64_t>(channel.length, doc.fileSize - uint64_t(channel.offset))
                         : 0;
  if (channel.compression == 1 && 2 * height > present) return;  // the row counts alone
  // The most one stored byte can become: itself when raw, at most 128 for PackBits, about 1032 for
  // deflate. With 84 raw bytes present, up to (84 + 16) * 1 = 100 decoded bytes are accepted.
  uint64_t expansion = channel.compression == 1 ? 128 : channel.compression >= 2 ? 1032 : 1;
  if (decoded > (present + 16) * expansion || decoded > (uint64_t(1) << 32)) return;
  PSDInput in{doc.file, doc.fileSize};
  int64_t saved = in.tell();
  std::vector<uint8_t> data(size_t(decoded), 0);
  in.seek(channel.offset);
  if (channel.compression == 0) {
    // Stored bytes beyond the decoded size are not read, and missing ones leave zeros at the end
    // of data.
    std::vector<uint8_t> stored(size_t(std::min<uint64_t>(channel.length, decoded)));
    in.bytes(stored.data(), stored.size());
    std::copy(stored.begin(), stored.end(), data.begin());
  } else if (channel.compression == 1) {
    std::vector<uint16_t> counts{};
    counts.resize(size_t(height));
    // Unlike in the merged image, this table covers the rows of one channel only.
    for (uint16_t& count : counts) count = uint16_t(in.be(2));
    std::vector<uint8_t> packed;
    for (uint64_t y = 0; y < height && in.ok; ++y) {
      packed.resize(counts[y]);
      if (!in.bytes(packed.data(), packed.size())) break;
      // Each row starts at its own offset, so a row that unpacks short does not shift the ones
      // below.
      unpackBits(packed.data(), packed.size(), data.data() + rowBytes * y, size_t(rowBytes));
    }
  } else if (channel.compression == 2 || channel.compression == 3) {
    std::vector<uint8_t> stored(size_t(channel.length));
    if (in.bytes(stored.data(), stored.size())) inflatePSDChannel(stored, data);
    // Samples are stored as differences from their left neighbour, so a running sum restores them,
    // modulo 256 at 8 bits: 10, 5, 250 become 10, 15, 9. The sum restarts in each row.
    if (channel.compression == 3 && width > 0) {
      for (uint64_t y = 0; y < height; ++y) {
        uint8_t* row = data.data() + rowBytes * y;
        if (depth == 8) {
          for (uint64_t x = 1; x < width; ++x) row[x] = uint8_t(row[x] + row[x - 1]);
        } else if (depth == 16) {
          for (uint64_t x = 1; x < width; ++x) {
            // The left sample is already restored, which is why x must rise. The sum may need 17
            // bits; the two casts drop the carry.
            unsigned v = (unsigned(row[2 * x]) << 8 | row[2 * x + 1]) +
                         (unsigned(row[2 * x - 2]) << 8 | row[2 * x - 1]);
            row[2 * x] = uint8_t(v >> 8);
            row[2 * x + 1] = uint8_t(v);
          }
        }
      }
    }
  }
  in.seek(saved);
  // Every channel is used at 8 bits.
  if (depth == 16 || depth == 32) {
    std::vector<uint8_t> eight(size_t(width * height));
    for (uint64_t y = 0; y < height; ++y)
      rowTo8Bit(data.data() + rowBytes * y, size_t(width), depth, eight.data() + width * y);
    data.swap(eight);
  }
  channel.data = std::move(data);
}

// The destructor of doc closes the file, so the early returns need no cleanup. The file must stay
// open until compositing is done, as layer pixels are read from it on demand.
int readPSDFile(const char* path, const char* layersText, const char* alphaText, PSDDocument& doc,
                ImgBuffer* sink) {
  doc.file = fopenUtf8(path, "rb");
  if (!doc.file) return kPsdCannotOpen;
  std::fseek(doc.file, 0, SEEK_END);
  doc.fileSize = uint64_t(ftello(doc.file));
  std::fseek(doc.file, 0, SEEK_SET);
  PSDString layers = psdStringFromUtf8(layersText), alpha = psdStringFromUtf8(alphaText);
  // This alpha text is a switch, not a channel name: it selects extractPSDLayer instead of the
  // compositor.
  bool single = psdEquals(alpha, "ZethSingleLayer");
  // The alpha channel a selection can name; which one is decided again by the compositor.
  PSDString wanted = alpha;
  // wanted only settles which merged alpha plane readPSDStructure keeps; the compositor still gets
  // the caller's own alpha text.
  if (single)
    wanted = psdStringFromUtf8(layers.empty() ? "Transparency" : "Default");
  else if (layers.empty() || alpha.empty())
    wanted = psdStringFromUtf8("Transparency");
  PSDInput in{doc.file, doc.fileSize};
  int code = readPSDStructure(in, doc, layers, nullptr, sink, wanted);
  if (code) return code;
  if (single) return extractPSDLayer(doc, layers);
  return compositePSDDocument(doc, layers, alpha, alphaText && *alphaText);
}

// Reads the header and no more, so it is cheap for large files. info may be null and is left alone
// on failure.
ErrorCode LoadPSDHeader(const char* path, ImageInfo* info) {
  FILE* file = openWithRetry(path, "rb");
  if (!file) return makeImgError(1);
  // A size of 0 is enough here because readPSDHeader only reads forward and never seeks or asks
  // what remains.
  PSDInput in{file, 0};
  PSDHeader header;
  int code = readPSDHeader(in, header);
  std::fclose(file);
  if (code == 0 && info) {
    info->width = header.width;
    info->height = header.height;
    info->bitsPerPixel = 32;
    info->channels = 4;
    info->bytesPerPixel = 4;
  }
  // Malformed files are reported as 3, because 4, the value of kPsdMalformed, stands for failed
  // memory in loadPSD.
  return makeImgError(code == kPsdMalformed ? 3 : code);
}

namespace {

// Parses and composites into doc.canvas, then hands the sink one row of floats at a time. The sink
// must not be null; readPSDStructure has sized it by the time rows are written.
ErrorCode loadPSD(const char* path, const char* layerSelection, const char* alphaSelection, ImgBuffer* sink,
                  ImageInfo* info) {
  PSDDocument doc;
  int code = readPSDFile(path, layerSelection, alphaSelection, doc, sink);
  if (code == -4) return makeImgError(4);
  if (code) return makeImgError(code == kPsdMalformed ? 3 : code);
  const PSDPlanes& canvas = doc.canvas;
  unsigned width = doc.header.width, height = doc.header.height;
  // The planes cover where data drew, inside the document; the rest reads as the
  // canvas's outside colour.
  if (canvas.allocated()) {
    // The canvas must lie wholly within the document: if clipping it changes a side, the result is
    // refused.
    const PSDRect inside = canvas.rect.intersect(doc.rect());
    if (inside.top != canvas.rect.top || inside.left != canvas.rect.left ||
        inside.bottom != canvas.rect.bottom || inside.right != canvas.rect.right)
      return makeImgError(6);
  }
  CheckedVector<float> row;
  try {
    row.resize(size_t(width) * 4);
  } catch (const ExceptionMsg&) {
    return makeImgError(4);
  }
  const float outside[4] = {canvas.outside[0] / 255.0f, canvas.outside[1] / 255.0f,
                            canvas.outside[2] / 255.0f, canvas.outside[3] / 255.0f};
  // Lets a stretch of rows above or below the canvas share one fill. It must be cleared when
  // canvas pixels overwrite the row.
  bool rowIsOutside = false;  // row holds the outside colour throughout
  for (unsigned y = 0; y < height; ++y) {
    if (!canvas.allocated() || y < canvas.rect.top || y >= canvas.rect.bottom) {
      if (!rowIsOutside)
        for (unsigned x = 0; x < width; ++x) std::copy(outside, outside + 4, &row[size_t(x) * 4]);
      rowIsOutside = true;
    } else {
      // Pixels left or right of the canvas need no case of their own, since at() gives the outside
      // colour there.
      for (unsigned x = 0; x < width; ++x)
        for (int k = 0; k < 4; ++k) row[size_t(x) * 4 + k] = float(canvas.at(k, y, x)) / 255.0f;
      rowIsOutside = false;
    }
    sink->setPixelColorRow(y, row.data(), width);
  }
  // Filled in last, so a failed load leaves info unchanged. The values describe the four-channel
  // result, not the depth and channels of the file.
  if (info) {
    info->width = width;
    info->height = height;
    info->bitsPerPixel = 32;
    info->channels = 4;
    info->bytesPerPixel = 4;
  }
  return {};
}

}  // namespace

// The whole load runs inside memoryCheckedRead; loadPSD itself catches only the failure of its row
// buffer.
ErrorCode LoadPSDFile(const char* path, const char* layerSelection, const char* alphaSelection,
                      ImgBuffer* sink, ImageInfo* info) {
  return memoryCheckedRead([&] { return loadPSD(path, layerSelection, alphaSelection, sink, info); });
}

}  // namespace ZUtils
