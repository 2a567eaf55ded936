/*
 * Turns root signature descriptions into a blob of 32-bit words, reads such blobs back into a
 * RootLayout, and resolves root arguments into bindings for shaders. Serialising first brings both
 * description versions into one form, validates it, then writes it. Parsing reads the same words
 * in the same order, so the two functions must change together. Parsing also assigns argument
 * offsets and builds the per-stage register indexes that resolveBindings later hands out with the
 * argument record.
 */
#include "root_signature.h"

#include <algorithm>
#include <cstring>

#include "blob.h"
#include "log.h"
#include "not_implemented.h"

namespace swd {
namespace {

constexpr uint32_t kMagic = 0x53525753;  // "SWRS"

// Rounds up to a multiple of `a`, which must not be zero: 12 aligned to 8 gives (12 + 7) / 8 * 8 =
// 16, and 16 stays 16.
uint64_t alignUpArg(uint64_t v, uint64_t a) {
  return (v + a - 1) / a * a;
}

class Writer {
 public:
  explicit Writer(std::vector<uint8_t>* out) : out_(out) {}
  // Appends the value in the machine's own byte order, which Reader::u32 expects in return.
  void u32(uint32_t v) {
    out_->insert(out_->end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
  }
  void f32(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    u32(u);
  }

 private:
  std::vector<uint8_t>* out_;
};

class Reader {
 public:
  Reader(const void* data, size_t size) : p_(static_cast<const uint8_t*>(data)), left_(size) {}
  // Fails without advancing when fewer than four bytes remain, so a truncated blob ends in a
  // refusal instead of a read past its end.
  bool u32(uint32_t* v) {
    if (left_ < 4) return false;
    std::memcpy(v, p_, 4);
    p_ += 4;
    left_ -= 4;
    return true;
  }
  bool f32(float* v) {
    uint32_t u;
    if (!u32(&u)) return false;
    std::memcpy(v, &u, 4);
    return true;
  }
  bool done() const { return left_ == 0; }

 private:
  const uint8_t* p_;
  size_t left_;
};

// The descriptions of both versions, in one form.
struct Range {
  D3D12_DESCRIPTOR_RANGE_TYPE type;
  uint32_t count, base, space, offset, flags;
};
// Tables use only `ranges`; root constants and root descriptors use the scalar fields and leave
// `ranges` empty.
struct Param {
  D3D12_ROOT_PARAMETER_TYPE type;
  D3D12_SHADER_VISIBILITY visibility;
  uint32_t reg = 0, space = 0, num = 0, flags = 0;
  std::vector<Range> ranges;
};

// Everything unlisted becomes Sampler, so callers must have checked the range type already, as
// validate and parseRootSignature do.
RegisterClass classOf(D3D12_DESCRIPTOR_RANGE_TYPE t) {
  switch (t) {
    case D3D12_DESCRIPTOR_RANGE_TYPE_SRV:
      return RegisterClass::Srv;
    case D3D12_DESCRIPTOR_RANGE_TYPE_UAV:
      return RegisterClass::Uav;
    case D3D12_DESCRIPTOR_RANGE_TYPE_CBV:
      return RegisterClass::Cbv;
    default:
      return RegisterClass::Sampler;
  }
}
// Root constants fall into the default and share the Cbv class with root CBVs, so constants at b0
// collide with a CBV at b0. Tables must not be passed here, since they would be taken for Cbv as
// well.
RegisterClass classOf(D3D12_ROOT_PARAMETER_TYPE t) {
  switch (t) {
    case D3D12_ROOT_PARAMETER_TYPE_SRV:
      return RegisterClass::Srv;
    case D3D12_ROOT_PARAMETER_TYPE_UAV:
      return RegisterClass::Uav;
    default:
      return RegisterClass::Cbv;
  }
}

// A run of registers that is already taken. The inclusive end lets an unbounded range be stored as
// last = UINT32_MAX, where an exclusive end would overflow.
struct Claim {
  RegisterClass cls;
  uint32_t space, first, last;  // inclusive
  D3D12_SHADER_VISIBILITY visibility;
};

// Vertex and pixel visibility do not meet, so each of the two stages may bind its own t0; ALL
// meets every visibility.
bool visibilitiesMeet(D3D12_SHADER_VISIBILITY a, D3D12_SHADER_VISIBILITY b) {
  return a == D3D12_SHADER_VISIBILITY_ALL || b == D3D12_SHADER_VISIBILITY_ALL || a == b;
}

// The letter is picked by the numeric value of the class, so RegisterClass must number Cbv, Srv,
// Uav and Sampler from 0 to 3 in that order. An SRV at register 3 in space 1 prints as "t3,
// space1".
std::string registerName(RegisterClass c, uint32_t reg, uint32_t space) {
  const char letters[] = {'b', 't', 'u', 's'};
  return std::string(1, letters[uint32_t(c)]) + std::to_string(reg) + ", space" + std::to_string(space);
}

bool validate(const std::vector<Param>& params, const D3D12_STATIC_SAMPLER_DESC* samplers,
              uint32_t samplerCount, std::string* error) {
  std::vector<Claim> claims;
  // Records a run of registers unless it meets an earlier one of the same class and space with a
  // shared visibility. Two runs are disjoint when one ends before the other starts: t0 to t3
  // conflicts with t3 but not with t4. Ranges of the same table are checked against each other
  // too.
  auto claim = [&](const Claim& c, uint32_t index) {
    for (const Claim& o : claims)
      if (o.cls == c.cls && o.space == c.space && visibilitiesMeet(o.visibility, c.visibility) &&
          !(c.last < o.first || o.last < c.first)) {
        *error = "Root parameter " + std::to_string(index) + ": register " +
                 registerName(c.cls, c.first, c.space) +
                 " overlaps a register already bound by the root signature.";
        return false;
      }
    claims.push_back(c);
    return true;
  };
  // Root size in DWORDs: 1 per table, 2 per root descriptor and 1 per constant. Two tables, a CBV
  // and 16 constants take 2 + 2 + 16 = 20.
  uint32_t cost = 0;
  for (uint32_t i = 0; i < params.size(); ++i) {
    const Param& p = params[i];
    std::string where = "Root parameter " + std::to_string(i) + ": ";
    if (uint32_t(p.visibility) > D3D12_SHADER_VISIBILITY_MESH) {
      *error = where + "unknown shader visibility.";
      return false;
    }
    switch (p.type) {
      case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE: {
        cost += 1;
        if (p.ranges.empty()) {
          *error = where + "a descriptor table needs at least one range.";
          return false;
        }
        bool samplers = false, views = false, unboundedSeen = false;
        for (const Range& r : p.ranges) {
          if (uint32_t(r.type) > D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER) {
            *error = where + "unknown descriptor range type.";
            return false;
          }
          if (r.count == 0) {
            *error = where + "a descriptor range cannot be empty.";
            return false;
          }
          // An appended range starts where the previous one ends, and an unbounded range has no
          // end. A range with an explicit offset is still accepted after it.
          if (unboundedSeen && r.offset == D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND) {
            *error = where + "a range appended after an unbounded range has no offset.";
            return false;
          }
          (r.type == D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER ? samplers : views) = true;
          // Base 5 with count 3 ends at register 7. An unbounded range claims everything from its
          // base up to UINT32_MAX.
          uint32_t last = r.count == UINT32_MAX ? UINT32_MAX : r.base + r.count - 1;
          // The unsigned sum wraps past the last register: base 0xFFFFFFFF with count 2 gives last
          // = 0, below the base. Such a range would slip through the overlap test in claim.
          if (r.count != UINT32_MAX && last < r.base) {
            *error = where + "the register range wraps around.";
            return false;
          }
          if (r.count == UINT32_MAX) unboundedSeen = true;
          if (!claim({classOf(r.type), r.space, r.base, last, p.visibility}, i)) return false;
        }
        // Samplers live in a descriptor heap of their own, and a table is one start position in
        // one heap. The check waits until all ranges of the table have been seen.
        if (samplers && views) {
          *error = where + "samplers cannot share a descriptor table with CBVs, SRVs or UAVs.";
          return false;
        }
        break;
      }
      case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
        cost += p.num;
        if (p.num == 0) {
          *error = where + "root constants need at least one 32-bit value.";
          return false;
        }
        if (!claim({RegisterClass::Cbv, p.space, p.reg, p.reg, p.visibility}, i)) return false;
        break;
      case D3D12_ROOT_PARAMETER_TYPE_CBV:
      case D3D12_ROOT_PARAMETER_TYPE_SRV:
      case D3D12_ROOT_PARAMETER_TYPE_UAV:
        cost += 2;
        if (!claim({classOf(p.type), p.space, p.reg, p.reg, p.visibility}, i)) return false;
        break;
      default:
        *error = where + "unknown root parameter type.";
        return false;
    }
  }
  // Tested after the loop so that the message can give the full total. Static samplers add nothing
  // to it.
  if (cost > 64) {
    *error = "The root signature takes " + std::to_string(cost) + " DWORDs; the limit is 64.";
    return false;
  }
  for (uint32_t i = 0; i < samplerCount; ++i) {
    const D3D12_STATIC_SAMPLER_DESC& s = samplers[i];
    // The valid modes run from 1 to 5, so a zero-initialised sampler description is refused here.
    if (s.AddressU < D3D12_TEXTURE_ADDRESS_MODE_WRAP || s.AddressU > D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE ||
        s.AddressV < D3D12_TEXTURE_ADDRESS_MODE_WRAP || s.AddressV > D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE ||
        s.AddressW < D3D12_TEXTURE_ADDRESS_MODE_WRAP || s.AddressW > D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE) {
      *error = "Static sampler " + std::to_string(i) + ": invalid address mode.";
      return false;
    }
    // Static samplers join the same claims as the parameters, so they conflict with sampler ranges
    // in tables as well as with one another.
    Claim c{RegisterClass::Sampler, s.RegisterSpace, s.ShaderRegister, s.ShaderRegister, s.ShaderVisibility};
    for (const Claim& o : claims)
      if (o.cls == c.cls && o.space == c.space && visibilitiesMeet(o.visibility, c.visibility) &&
          !(c.last < o.first || o.last < c.first)) {
        *error = "Static sampler " + std::to_string(i) + ": register " +
                 registerName(c.cls, c.first, c.space) + " is already bound by the root signature.";
        return false;
      }
    claims.push_back(c);
  }
  return true;
}

// Widens a static sampler into the general form that descriptors hold. The border colour becomes
// four floats: transparent black gives 0, 0, 0, 0 and opaque white gives 1, 1, 1, 1. Register,
// space and visibility have no place in the result; parseRootSignature keeps them separately.
D3D12_SAMPLER_DESC samplerFromStatic(const D3D12_STATIC_SAMPLER_DESC& s) {
  D3D12_SAMPLER_DESC d{};
  d.Filter = s.Filter;
  d.AddressU = s.AddressU;
  d.AddressV = s.AddressV;
  d.AddressW = s.AddressW;
  d.MipLODBias = s.MipLODBias;
  d.MaxAnisotropy = s.MaxAnisotropy;
  d.ComparisonFunc = s.ComparisonFunc;
  float c = s.BorderColor == D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE ? 1.0f : 0.0f;
  float a = s.BorderColor == D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK ? 0.0f : 1.0f;
  d.BorderColor[0] = d.BorderColor[1] = d.BorderColor[2] = c;
  d.BorderColor[3] = a;
  d.MinLOD = s.MinLOD;
  d.MaxLOD = s.MaxLOD;
  return d;
}

}  // namespace

// Flattens the description into Param values, validates them and only then clears and fills
// `blob`, so a refusal leaves the caller's bytes as they were. `error` is written without a null
// check and must be given.
bool serializeRootSignature(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC& desc, std::vector<uint8_t>* blob,
                            std::string* error) {
  std::vector<Param> params;
  const D3D12_STATIC_SAMPLER_DESC* samplers = nullptr;
  uint32_t samplerCount = 0, flags = 0;
  if (desc.Version == D3D_ROOT_SIGNATURE_VERSION_1_0) {
    const D3D12_ROOT_SIGNATURE_DESC& d = desc.Desc_1_0;
    // The comma expression stores the message and then yields false as the return value.
    if (d.NumParameters && !d.pParameters) return *error = "The parameters are missing.", false;
    for (uint32_t i = 0; i < d.NumParameters; ++i) {
      const D3D12_ROOT_PARAMETER& p = d.pParameters[i];
      Param q{p.ParameterType, p.ShaderVisibility, 0, 0, 0, 0, {}};
      if (p.ParameterType == D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE) {
        if (p.DescriptorTable.NumDescriptorRanges && !p.DescriptorTable.pDescriptorRanges)
          return *error = "Root parameter " + std::to_string(i) + ": the ranges are missing.", false;
        for (uint32_t r = 0; r < p.DescriptorTable.NumDescriptorRanges; ++r) {
          const D3D12_DESCRIPTOR_RANGE& g = p.DescriptorTable.pDescriptorRanges[r];
          // Version 1.0 descriptors are volatile, their data static-while-executing.
          q.ranges.push_back({g.RangeType, g.NumDescriptors, g.BaseShaderRegister, g.RegisterSpace,
                              g.OffsetInDescriptorsFromTableStart, 0});
        }
      } else if (p.ParameterType == D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS) {
        q.reg = p.Constants.ShaderRegister;
        q.space = p.Constants.RegisterSpace;
        q.num = p.Constants.Num32BitValues;
      } else {
        // Unknown parameter types land here too; validate refuses them before anything is written.
        q.reg = p.Descriptor.ShaderRegister;
        q.space = p.Descriptor.RegisterSpace;
      }
      params.push_back(std::move(q));
    }
    samplers = d.pStaticSamplers;
    samplerCount = d.NumStaticSamplers;
    flags = d.Flags;
  } else if (desc.Version == D3D_ROOT_SIGNATURE_VERSION_1_1) {
    const D3D12_ROOT_SIGNATURE_DESC1& d = desc.Desc_1_1;
    if (d.NumParameters && !d.pParameters) return *error = "The parameters are missing.", false;
    for (uint32_t i = 0; i < d.NumParameters; ++i) {
      const D3D12_ROOT_PARAMETER1& p = d.pParameters[i];
      Param q{p.ParameterType, p.ShaderVisibility, 0, 0, 0, 0, {}};
      if (p.ParameterType == D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE) {
        if (p.DescriptorTable.NumDescriptorRanges && !p.DescriptorTable.pDescriptorRanges)
          return *error = "Root parameter " + std::to_string(i) + ": the ranges are missing.", false;
        for (uint32_t r = 0; r < p.DescriptorTable.NumDescriptorRanges; ++r) {
          const D3D12_DESCRIPTOR_RANGE1& g = p.DescriptorTable.pDescriptorRanges[r];
          q.ranges.push_back({g.RangeType, g.NumDescriptors, g.BaseShaderRegister, g.RegisterSpace,
                              g.OffsetInDescriptorsFromTableStart, uint32_t(g.Flags)});
        }
      } else if (p.ParameterType == D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS) {
        q.reg = p.Constants.ShaderRegister;
        q.space = p.Constants.RegisterSpace;
        q.num = p.Constants.Num32BitValues;
      } else {
        q.reg = p.Descriptor.ShaderRegister;
        q.space = p.Descriptor.RegisterSpace;
        // Version 1.0 has no such field, so its root descriptors keep flags 0 in the blob.
        q.flags = p.Descriptor.Flags;
      }
      params.push_back(std::move(q));
    }
    samplers = d.pStaticSamplers;
    samplerCount = d.NumStaticSamplers;
    flags = d.Flags;
  } else {
    *error = "Unsupported root signature version.";
    return false;
  }
  if (samplerCount && !samplers) return *error = "The static samplers are missing.", false;
  if (!validate(params, samplers, samplerCount, error)) return false;

  // The stream is 4 header words, 7 words per parameter followed by 6 per range, a sampler count,
  // and 13 words per static sampler. A signature with one root CBV and no samplers takes 4 + 7 + 1
  // = 12 words, or 48 bytes.
  blob->clear();
  Writer w(blob);
  w.u32(kMagic);
  w.u32(desc.Version);
  w.u32(flags);
  w.u32(uint32_t(params.size()));
  for (const Param& p : params) {
    w.u32(p.type);
    w.u32(p.visibility);
    w.u32(p.reg);
    w.u32(p.space);
    w.u32(p.num);
    w.u32(p.flags);
    w.u32(uint32_t(p.ranges.size()));
    for (const Range& r : p.ranges) {
      w.u32(r.type);
      w.u32(r.count);
      w.u32(r.base);
      w.u32(r.space);
      w.u32(r.offset);
      w.u32(r.flags);
    }
  }
  w.u32(samplerCount);
  for (uint32_t i = 0; i < samplerCount; ++i) {
    const D3D12_STATIC_SAMPLER_DESC& s = samplers[i];
    w.u32(s.Filter);
    w.u32(s.AddressU);
    w.u32(s.AddressV);
    w.u32(s.AddressW);
    w.f32(s.MipLODBias);
    w.u32(s.MaxAnisotropy);
    w.u32(s.ComparisonFunc);
    w.u32(s.BorderColor);
    w.f32(s.MinLOD);
    w.f32(s.MaxLOD);
    w.u32(s.ShaderRegister);
    w.u32(s.RegisterSpace);
    w.u32(s.ShaderVisibility);
  }
  return true;
}

// Reads the words in the order serializeRootSignature writes them and derives what the blob does
// not store: resolved table offsets, argument offsets and descriptor numbers. Work goes into a
// local layout, so `out` is untouched on failure.
bool parseRootSignature(const void* data, size_t size, RootLayout* out) {
  Reader r(data, size);
  uint32_t magic, count;
  RootLayout l;
  if (!r.u32(&magic) || magic != kMagic || !r.u32(&l.version) || !r.u32(&l.flags) || !r.u32(&count))
    return false;
  // A parameter costs at least one DWORD of the 64 allowed, so more parameters than that cannot be
  // valid. The bound also keeps a corrupt count from driving the loop.
  if (count > 64) return false;
  uint32_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    RootParameter p;
    uint32_t type, vis, ranges;
    if (!r.u32(&type) || !r.u32(&vis) || !r.u32(&p.shaderRegister) || !r.u32(&p.space) ||
        !r.u32(&p.num32BitValues) || !r.u32(&p.flags) || !r.u32(&ranges) || ranges > 4096)
      return false;
    // Checked while still plain integers, so the casts below yield only known enumerators.
    if (type > D3D12_ROOT_PARAMETER_TYPE_UAV || vis > D3D12_SHADER_VISIBILITY_MESH) return false;
    p.type = D3D12_ROOT_PARAMETER_TYPE(type);
    p.visibility = D3D12_SHADER_VISIBILITY(vis);
    // The offset at which an appended range of this table would start. Appended ranges of 3 and 2
    // descriptors get offsets 0 and 3; after an explicit offset of 10 with count 2, the next
    // appended range starts at 12.
    uint32_t running = 0;
    for (uint32_t k = 0; k < ranges; ++k) {
      RootRange g;
      uint32_t t;
      if (!r.u32(&t) || !r.u32(&g.count) || !r.u32(&g.baseRegister) || !r.u32(&g.space) ||
          !r.u32(&g.offset) || !r.u32(&g.flags))
        return false;
      if (t > D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER || g.count == 0) return false;
      g.type = D3D12_DESCRIPTOR_RANGE_TYPE(t);
      if (g.offset == D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND) g.offset = running;
      running = g.count == UINT32_MAX ? UINT32_MAX : g.offset + g.count;
      p.ranges.push_back(g);
    }
    // Numbers the non-table parameters densely in parameter order. A CBV, a table and a block of
    // constants give the CBV 0 and the constants 1, with synthesizedCount ending at 2; the table's
    // index stays 0 and is not used.
    if (p.type != D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE) p.synthesizedIndex = l.synthesizedCount++;
    if (p.type == D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS) {
      // Bounds the multiplication below, so the running offset cannot overflow within 64
      // parameters.
      if (p.num32BitValues > 64) return false;
      offset = uint32_t(alignUpArg(offset, 4));
      p.argumentOffset = offset;
      offset += 4 * p.num32BitValues;
    } else {
      // Addresses and table pointers take 8 aligned bytes. After three constants (12 bytes) a root
      // CBV goes to offset 16, and the record is 24 bytes long.
      offset = uint32_t(alignUpArg(offset, 8));
      p.argumentOffset = offset;
      offset += 8;
    }
    l.parameters.push_back(std::move(p));
  }
  l.argumentSize = uint32_t(alignUpArg(offset, 8));
  // A record within the 64 DWORD cost fits even with the worst padding: 32 pairs of one constant
  // and one table take 16 bytes each, exactly 512.
  if (l.argumentSize > kMaxRootArgumentBytes) return false;
  if (!r.u32(&count) || count > 2032) return false;
  for (uint32_t i = 0; i < count; ++i) {
    D3D12_STATIC_SAMPLER_DESC s;
    uint32_t v[10];
    // Enumerated fields go through `v` and the rest straight into `s`. The reading order is that
    // of the blob, so v[4] to v[6] are interleaved with plain fields.
    if (!r.u32(&v[0]) || !r.u32(&v[1]) || !r.u32(&v[2]) || !r.u32(&v[3]) || !r.f32(&s.MipLODBias) ||
        !r.u32(&s.MaxAnisotropy) || !r.u32(&v[4]) || !r.u32(&v[5]) || !r.f32(&s.MinLOD) ||
        !r.f32(&s.MaxLOD) || !r.u32(&s.ShaderRegister) || !r.u32(&s.RegisterSpace) || !r.u32(&v[6]))
      return false;
    // Enumerations outside their ranges are refused before they become enum values.
    if (v[0] > 0x1FF || v[1] < 1 || v[1] > 5 || v[2] < 1 || v[2] > 5 || v[3] < 1 || v[3] > 5 || v[4] > 8 ||
        v[5] > D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE_UINT || v[6] > D3D12_SHADER_VISIBILITY_MESH)
      return false;
    s.Filter = D3D12_FILTER(v[0]);
    s.AddressU = D3D12_TEXTURE_ADDRESS_MODE(v[1]);
    s.AddressV = D3D12_TEXTURE_ADDRESS_MODE(v[2]);
    s.AddressW = D3D12_TEXTURE_ADDRESS_MODE(v[3]);
    s.ComparisonFunc = D3D12_COMPARISON_FUNC(v[4]);
    s.BorderColor = D3D12_STATIC_BORDER_COLOR(v[5]);
    s.ShaderVisibility = D3D12_SHADER_VISIBILITY(v[6]);
    Descriptor d{};
    d.kind = DescriptorKind::Sampler;
    d.sampler = samplerFromStatic(s);
    // These four vectors run in parallel: entry i in each belongs to the same sampler, and
    // buildIndexes relies on that.
    l.staticSamplers.push_back(d);
    l.staticSamplerRegisters.push_back(s.ShaderRegister);
    l.staticSamplerSpaces.push_back(s.RegisterSpace);
    l.staticSamplerVisibility.push_back(s.ShaderVisibility);
  }
  // Leftover bytes mean that the blob is not what the serialiser writes, so it is refused.
  if (!r.done()) return false;
  // Has to follow the last sampler, because the indexes keep a pointer to the staticSamplers
  // storage. The move below keeps those pointers valid: vectors hand over their buffers, and each
  // StageIndex stays at its heap address.
  l.buildIndexes();
  *out = std::move(l);
  return true;
}

namespace {

// Ranges up to this many registers are listed register by register.
constexpr uint32_t kListedRange = 64;

// Only vertex and pixel shaders have an index of their own. Any other stage gets slot 0, which
// holds the bindings of every visibility.
uint32_t stageSlot(D3D12_SHADER_VISIBILITY stage) {
  return stage == D3D12_SHADER_VISIBILITY_VERTEX ? 1 : stage == D3D12_SHADER_VISIBILITY_PIXEL ? 2 : 0;
}

}  // namespace

// Builds one lookup table per stage slot, in the order stageSlot expects. Bindings visible to the
// stage are first collected, then placed in an open-addressed hash table keyed by class, register
// and space. Large ranges are kept apart as spans.
void RootLayout::buildIndexes() {
  const D3D12_SHADER_VISIBILITY stageOf[3] = {D3D12_SHADER_VISIBILITY_ALL, D3D12_SHADER_VISIBILITY_VERTEX,
                                              D3D12_SHADER_VISIBILITY_PIXEL};
  for (uint32_t k = 0; k < 3; ++k) {
    D3D12_SHADER_VISIBILITY stage = stageOf[k];
    auto visible = [&](D3D12_SHADER_VISIBILITY v) {
      return stage == D3D12_SHADER_VISIBILITY_ALL || v == D3D12_SHADER_VISIBILITY_ALL || v == stage;
    };
    auto st = std::make_unique<StageIndex>();
    std::vector<BindingSlot> listed;
    for (const RootParameter& p : parameters) {
      if (!visible(p.visibility)) continue;
      if (p.type != D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE) {
        BindingSlot s;
        s.key = bindingKey(classOf(p.type), p.shaderRegister, p.space);
        s.source = BindingSource::Root;
        s.at = p.synthesizedIndex;
        s.rangeLeft = 1;
        listed.push_back(s);
        continue;
      }
      for (const RootRange& r : p.ranges) {
        // Listing a large range would bloat the hash table, and an unbounded one could not be
        // listed at all. A range of exactly 64 registers is still listed.
        if (r.count > kListedRange) {
          st->spans.push_back(
              {classOf(r.type), r.space, r.baseRegister, r.count, p.argumentOffset, r.offset});
          continue;
        }
        // Each register gets its own slot. For base 2, count 4 and offset 10, i = 1 describes
        // register 3 at table offset 11, with 3 registers left in the range counting itself.
        for (uint32_t i = 0; i < r.count; ++i) {
          BindingSlot s;
          s.key = bindingKey(classOf(r.type), r.baseRegister + i, r.space);
          s.source = BindingSource::Table;
          s.at = p.argumentOffset;
          s.offset = r.offset + i;
          s.rangeLeft = r.count - i;
          listed.push_back(s);
        }
      }
    }
    for (uint32_t i = 0; i < staticSamplers.size(); ++i)
      if (visible(staticSamplerVisibility[i])) {
        BindingSlot s;
        s.key = bindingKey(RegisterClass::Sampler, staticSamplerRegisters[i], staticSamplerSpaces[i]);
        s.source = BindingSource::StaticSampler;
        s.at = i;
        s.rangeLeft = 1;
        listed.push_back(s);
      }
    // The size is a power of two so that `size - 1` works as a mask, and at least twice the
    // entries so that probing always meets a free slot. Five entries give 16; none give 4.
    uint32_t size = 4;
    while (size < 2 * listed.size()) size *= 2;
    st->slots.assign(size, BindingSlot{});
    // Linear probing: a slot taken by another key moves the search to the next one, wrapping at
    // the end. Lookups must follow the same hash and step to find the entries.
    for (const BindingSlot& s : listed)
      for (uint32_t h = bindingHash(s.key) & (size - 1);; h = (h + 1) & (size - 1)) {
        if (st->slots[h].key == s.key) break;  // a register claimed twice keeps its first binding
        if (st->slots[h].key == BindingSlot::kFree) {
          st->slots[h] = s;
          break;
        }
      }
    // Stores raw pointers into this stage's vectors and into staticSamplers, so none of them may
    // grow or be replaced afterwards.
    st->index = {st->slots.data(), size - 1, st->spans.data(), uint32_t(st->spans.size()),
                 staticSamplers.data()};
    stages[k] = std::move(st);
  }
}

// Requires buildIndexes to have run, as the stage pointers are null before that. The reference is
// valid as long as the layout's stage entries are.
const BindingIndex& RootLayout::index(D3D12_SHADER_VISIBILITY stage) const {
  return stages[stageSlot(stage)]->index;
}

// Fills one slot of `out` per non-table parameter, at its synthesizedIndex. Tables are skipped
// because their descriptors already exist in a heap.
void synthesizeRootDescriptors(const RootLayout& layout, const uint8_t* args, Descriptor* out) {
  for (const RootParameter& p : layout.parameters) {
    if (p.type == D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE) continue;
    const uint8_t* arg = args + p.argumentOffset;
    Descriptor d{};
    d.dimension = ViewDimension::Buffer;
    if (p.type == D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS) {
      d.kind = DescriptorKind::Cbv;
      // Points straight into the argument record instead of copying, so the constants are readable
      // only while the record exists, and later changes to it show through.
      d.data = const_cast<uint8_t*>(arg);
      d.stride = 4;
      d.count = p.num32BitValues;
    } else {
      uint64_t va;
      // The argument holds a GPU virtual address, which here is the CPU address of the resource's
      // bytes and can be used as a pointer directly.
      std::memcpy(&va, arg, 8);
      d.kind = p.type == D3D12_ROOT_PARAMETER_TYPE_UAV   ? DescriptorKind::Uav
               : p.type == D3D12_ROOT_PARAMETER_TYPE_SRV ? DescriptorKind::Srv
                                                         : DescriptorKind::Cbv;
      d.data = reinterpret_cast<uint8_t*>(va);
      // A root view carries no size (stride 0): shaders address it as the HLSL code does.
      d.stride = 0;
      // With no size known, a non-zero address gets a very large count, while a zero address gets
      // count 0.
      d.count = va ? 0x7FFFFFFF : 0;
    }
    out[p.synthesizedIndex] = d;
  }
}

// The bindings point into `out->synthesized` and at the layout's index, so both must outlive their
// use. Resolving again into the same storage overwrites the earlier result. The resize has to come
// first, as it may move the buffer.
void resolveBindings(const RootLayout& layout, const uint8_t* args, D3D12_SHADER_VISIBILITY stage,
                     BindingStorage* out) {
  out->synthesized.resize(layout.synthesizedCount);
  synthesizeRootDescriptors(layout, args, out->synthesized.data());
  out->bindings = {&layout.index(stage), args, out->synthesized.data()};
}

}  // namespace swd

using namespace swd;

// Both outputs are cleared before any work, so a failing call leaves null in them unless an error
// text is returned. The error blob is optional; the result blob is not.
HRESULT WINAPI D3D12SerializeVersionedRootSignature(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC* desc,
                                                    ID3DBlob** blob, ID3DBlob** errorBlob) {
  if (errorBlob) *errorBlob = nullptr;
  if (!blob) return E_INVALIDARG;
  *blob = nullptr;
  if (!desc) return E_INVALIDARG;
  std::vector<uint8_t> bytes;
  std::string error;
  if (!serializeRootSignature(*desc, &bytes, &error)) {
    if (errorBlob) *errorBlob = makeTextBlob(error);
    return E_INVALIDARG;
  }
  *blob = makeBlob(bytes.data(), bytes.size());
  return S_OK;
}

HRESULT WINAPI D3D12SerializeRootSignature(const D3D12_ROOT_SIGNATURE_DESC* desc,
                                           D3D_ROOT_SIGNATURE_VERSION version, ID3DBlob** blob,
                                           ID3DBlob** errorBlob) {
  if (errorBlob) *errorBlob = nullptr;
  if (!desc || !blob) return E_INVALIDARG;
  // The description type is the 1.0 structure, which has no room for the flags of version 1.1.
  if (version != D3D_ROOT_SIGNATURE_VERSION_1_0) {
    *blob = nullptr;
    if (errorBlob) *errorBlob = makeTextBlob("D3D12SerializeRootSignature takes version 1.0 descriptions.");
    return E_INVALIDARG;
  }
  D3D12_VERSIONED_ROOT_SIGNATURE_DESC v{};
  v.Version = D3D_ROOT_SIGNATURE_VERSION_1_0;
  // Copies only the outer structure; the parameter and sampler arrays are still the caller's and
  // are read during the call below.
  v.Desc_1_0 = *desc;
  return D3D12SerializeVersionedRootSignature(&v, blob, errorBlob);
}

// Reading root signatures back into descriptions is not offered; the device reads its
// blobs itself in CreateRootSignature.
HRESULT WINAPI D3D12CreateRootSignatureDeserializer(LPCVOID, SIZE_T, REFIID, void** out) {
  // Cleared so that a caller who ignores the result finds null instead of a stale pointer.
  if (out) *out = nullptr;
  return notImplemented("D3D12CreateRootSignatureDeserializer");
}

HRESULT WINAPI D3D12CreateVersionedRootSignatureDeserializer(LPCVOID, SIZE_T, REFIID, void** out) {
  if (out) *out = nullptr;
  return notImplemented("D3D12CreateVersionedRootSignatureDeserializer");
}
