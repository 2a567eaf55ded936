// Root signatures serialise into the device's blob, read back unchanged, and faulty
// descriptions are refused with a reason.
#include <gtest/gtest.h>

#include <string>

#include "root_signature.h"
#include "test_device.h"

namespace swd::test {
namespace {

// Builds root signature descriptions, serialises them into blobs and checks what the parser and
// the resolver make of those blobs. The path is description, blob, RootLayout, then an argument
// record filled at the offsets the layout gives, and last the Bindings that find descriptors by
// class, register and space. The first test stops at the layout and at creating a device object,
// the second covers descriptions that must not serialise, and the third follows the whole path
// down to descriptor addresses in a real heap. The tests share no state.
TEST(RootSignature, Version11RoundTripsThroughTheBlob) {
  CD3DX12_DESCRIPTOR_RANGE1 ranges[2];
  // No offset is passed, so both ranges use the default, APPEND. This one holds four descriptors,
  // t1 to t4 in space 2, which puts the next range at offset 4.
  ranges[0].Init(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 4, 1, 2);
  // UINT_MAX makes the range unbounded. It has to come last, since nothing can be appended after a
  // range without an end.
  ranges[1].Init(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, UINT_MAX, 0, 3,
                 D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_VOLATILE);
  CD3DX12_ROOT_PARAMETER1 params[4];
  params[0].InitAsConstants(3, 0);
  params[1].InitAsDescriptorTable(2, ranges);
  params[2].InitAsShaderResourceView(0, 1);
  params[3].InitAsUnorderedAccessView(7, 0, D3D12_ROOT_DESCRIPTOR_FLAG_DATA_VOLATILE,
                                      D3D12_SHADER_VISIBILITY_PIXEL);
  CD3DX12_STATIC_SAMPLER_DESC sampler(5, D3D12_FILTER_MAXIMUM_MIN_MAG_MIP_LINEAR,
                                      D3D12_TEXTURE_ADDRESS_MODE_WRAP, D3D12_TEXTURE_ADDRESS_MODE_CLAMP);
  CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC desc;
  desc.Init_1_1(4, params, 1, &sampler, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);

  Ref<ID3DBlob> blob, error;
  ASSERT_EQ(S_OK, D3D12SerializeVersionedRootSignature(&desc, blob.put(), error.put()));
  EXPECT_EQ(nullptr, error.get());
  RootLayout layout;
  // Everything below reads the parsed layout, so a failed parse ends the test here.
  ASSERT_TRUE(parseRootSignature(blob->GetBufferPointer(), blob->GetBufferSize(), &layout));
  EXPECT_EQ(D3D_ROOT_SIGNATURE_VERSION_1_1, layout.version);
  EXPECT_EQ(uint32_t(D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT), layout.flags);
  ASSERT_EQ(4u, layout.parameters.size());
  EXPECT_EQ(D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS, layout.parameters[0].type);
  EXPECT_EQ(3u, layout.parameters[0].num32BitValues);
  const RootParameter& table = layout.parameters[1];
  ASSERT_EQ(2u, table.ranges.size());
  EXPECT_EQ(1u, table.ranges[0].baseRegister);
  EXPECT_EQ(2u, table.ranges[0].space);
  EXPECT_EQ(0u, table.ranges[0].offset);
  EXPECT_EQ(4u, table.ranges[1].offset) << "APPEND follows the previous range";
  EXPECT_EQ(UINT_MAX, table.ranges[1].count);
  EXPECT_EQ(D3D12_SHADER_VISIBILITY_PIXEL, layout.parameters[3].visibility);
  EXPECT_EQ(7u, layout.parameters[3].shaderRegister);
  // Arguments as local root arguments lie: constants packed, descriptors 8-aligned.
  EXPECT_EQ(0u, layout.parameters[0].argumentOffset);
  // Three constants take bytes 0 to 11. The table's 8-byte handle is aligned up from 12 to 16, and
  // the two root descriptors follow at 24 and 32, so the record ends at 32 + 8 = 40.
  EXPECT_EQ(16u, layout.parameters[1].argumentOffset);
  EXPECT_EQ(24u, layout.parameters[2].argumentOffset);
  EXPECT_EQ(40u, layout.argumentSize);
  ASSERT_EQ(1u, layout.staticSamplers.size());
  EXPECT_EQ(D3D12_FILTER_MAXIMUM_MIN_MAG_MIP_LINEAR, layout.staticSamplers[0].sampler.Filter);
  EXPECT_EQ(5u, layout.staticSamplerRegisters[0]);

  TestDevice t;
  Ref<ID3D12RootSignature> sig;
  EXPECT_EQ(S_OK, t.device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                                IID_PPV_ARGS(sig.put())));
  // A truncated blob is not a root signature.
  ID3D12RootSignature* broken = nullptr;
  EXPECT_EQ(E_INVALIDARG, t.device->CreateRootSignature(0, blob->GetBufferPointer(),
                                                        blob->GetBufferSize() - 4, IID_PPV_ARGS(&broken)));
}

// One faulty description. The parameters hold plain pointers to their descriptor ranges, so the
// ranges must outlive the row.
struct Invalid {
  const char* name;
  std::vector<D3D12_ROOT_PARAMETER> params;
  std::vector<D3D12_STATIC_SAMPLER_DESC> samplers;
  const char* reason;  // part of the error text
};

TEST(RootSignature, InvalidDescriptionsAreRefusedWithAnErrorBlob) {
  // The ranges are static because the table lambda stores their address and copies nothing.
  static const D3D12_DESCRIPTOR_RANGE empty{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 0, 0, 0, 0};
  // The two ranges sit at different offsets, 0 and 1, so mixing samplers with views is the only
  // fault in the table.
  static const D3D12_DESCRIPTOR_RANGE mixed[2] = {{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0, 0, 0},
                                                  {D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 1, 0, 0, 1}};
  static const D3D12_DESCRIPTOR_RANGE t0to3{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 4, 0, 0, 0};
  auto table = [](const D3D12_DESCRIPTOR_RANGE* r, UINT n) {
    // Zero initialisation leaves the visibility at ALL, so parameters built by these lambdas are
    // visible to the same stages and their registers can collide.
    D3D12_ROOT_PARAMETER p{};
    p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    p.DescriptorTable = {n, r};
    return p;
  };
  auto srv = [](UINT reg) {
    D3D12_ROOT_PARAMETER p{};
    p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV;
    p.Descriptor = {reg, 0};
    return p;
  };
  auto constants = [](UINT n) {
    D3D12_ROOT_PARAMETER p{};
    p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
    p.Constants = {0, 0, n};
    return p;
  };
  D3D12_STATIC_SAMPLER_DESC s0 = CD3DX12_STATIC_SAMPLER_DESC(0);
  // Each row breaks one rule. For the overlap, t2 lies inside t0 to t3. For the size, 60 constants
  // and three root descriptors of two DWORDs each make 66, while two descriptors would have fitted
  // at exactly 64.
  const Invalid cases[] = {
      {"empty range", {table(&empty, 1)}, {}, "cannot be empty"},
      {"table without ranges", {table(nullptr, 0)}, {}, "at least one range"},
      {"samplers mixed with views", {table(mixed, 2)}, {}, "samplers cannot share"},
      {"overlapping registers", {table(&t0to3, 1), srv(2)}, {}, "overlaps"},
      {"too large", {constants(60), srv(0), srv(1), srv(2)}, {}, "limit is 64"},
      {"zero constants", {constants(0)}, {}, "at least one 32-bit value"},
      {"static sampler twice", {}, {s0, s0}, "already bound"},
  };
  for (const Invalid& c : cases) {
    SCOPED_TRACE(c.name);
    D3D12_ROOT_SIGNATURE_DESC desc{UINT(c.params.size()), c.params.data(), UINT(c.samplers.size()),
                                   c.samplers.data(), D3D12_ROOT_SIGNATURE_FLAG_NONE};
    // Both are fresh for each case, so an error text left from an earlier row cannot satisfy the
    // checks.
    Ref<ID3DBlob> blob, error;
    EXPECT_EQ(E_INVALIDARG,
              D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1_0, blob.put(), error.put()));
    EXPECT_EQ(nullptr, blob.get());
    // Asserted, not just expected, because the next line dereferences the error blob.
    ASSERT_NE(nullptr, error.get());
    std::string text(static_cast<const char*>(error->GetBufferPointer()));
    EXPECT_NE(std::string::npos, text.find(c.reason)) << text;
  }
}

// The scene's table shape: 63 single views of mixed kinds, then an unbounded texture
// range, a second table in space 1, root constants and four static samplers.
TEST(RootSignature, EveryRegisterResolvesToItsDescriptorAndArraysStayInTheirHeap) {
  TestDevice t;
  constexpr uint32_t kFixed = 63, kTextures = 5;
  std::vector<CD3DX12_DESCRIPTOR_RANGE> scene(kFixed + 1);
  std::vector<std::pair<D3D12_DESCRIPTOR_RANGE_TYPE, uint32_t>> registers;
  for (uint32_t i = 0; i < kFixed; ++i) {
    auto type = i % 3 == 0   ? D3D12_DESCRIPTOR_RANGE_TYPE_UAV
                : i % 3 == 1 ? D3D12_DESCRIPTOR_RANGE_TYPE_SRV
                             : D3D12_DESCRIPTOR_RANGE_TYPE_CBV;
    // 7 and 67 share no factor, so the 63 values of i give 63 different registers, all below 67; i
    // = 10 gives 70 % 67 = 3. That also keeps them clear of the unbounded range, which starts at
    // t67.
    uint32_t reg = (i * 7) % 67;  // scattered registers, none repeated within a type
    scene[i].Init(type, 1, reg, 0, i);
    registers.push_back({type, reg});
  }
  scene[kFixed].Init(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, UINT_MAX, 67, 0, kFixed);
  CD3DX12_DESCRIPTOR_RANGE geometry[2];
  // In space 1, b0 is at table offset 0 and t1 to t3 are at offsets 1 to 3, four descriptors in
  // all.
  geometry[0].Init(D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 1, 0, 1, 0);
  geometry[1].Init(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 3, 1, 1, 1);
  CD3DX12_ROOT_PARAMETER params[3];
  params[0].InitAsDescriptorTable(UINT(scene.size()), scene.data());
  params[1].InitAsDescriptorTable(2, geometry);
  params[2].InitAsConstants(2, 9, 1);
  CD3DX12_STATIC_SAMPLER_DESC samplers[4];
  for (uint32_t i = 0; i < 4; ++i) samplers[i].Init(i);
  Ref<ID3DBlob> blob, error;
  CD3DX12_ROOT_SIGNATURE_DESC desc(3, params, 4, samplers);
  ASSERT_EQ(S_OK,
            D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1_0, blob.put(), error.put()));
  RootLayout layout;
  ASSERT_TRUE(parseRootSignature(blob->GetBufferPointer(), blob->GetBufferSize(), &layout));

  // A heap with the scene table, its textures, and one geometry's four views at the end.
  D3D12_DESCRIPTOR_HEAP_DESC hd{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, kFixed + kTextures + 4,
                                D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  Ref<ID3D12DescriptorHeap> heap;
  ASSERT_EQ(S_OK, t.device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(heap.put())));
  // The GPU handle is used as the address of the heap's first Descriptor, so slots + i is the
  // address expected for heap slot i. Slots 0 to 62 are the fixed views, 63 to 67 the textures and
  // 68 to 71 the geometry.
  auto* slots = reinterpret_cast<const Descriptor*>(heap->GetGPUDescriptorHandleForHeapStart().ptr);
  uint8_t args[kMaxRootArgumentBytes] = {};
  uint64_t sceneBase = uint64_t(uintptr_t(slots)),
           geometryBase = uint64_t(uintptr_t(slots + kFixed + kTextures));
  // A table's argument is the 8-byte handle of its first descriptor, written where the layout says
  // and not at a fixed offset.
  std::memcpy(args + layout.parameters[0].argumentOffset, &sceneBase, 8);
  std::memcpy(args + layout.parameters[1].argumentOffset, &geometryBase, 8);
  uint32_t constants[2] = {11, 22};
  std::memcpy(args + layout.parameters[2].argumentOffset, constants, 8);
  BindingStorage storage;
  resolveBindings(layout, args, D3D12_SHADER_VISIBILITY_ALL, &storage);
  const Bindings& b = storage.bindings;

  // The last branch stands for CBV, which is enough as only three range types are recorded above.
  auto cls = [](D3D12_DESCRIPTOR_RANGE_TYPE type) {
    return type == D3D12_DESCRIPTOR_RANGE_TYPE_UAV   ? RegisterClass::Uav
           : type == D3D12_DESCRIPTOR_RANGE_TYPE_SRV ? RegisterClass::Srv
                                                     : RegisterClass::Cbv;
  };
  for (uint32_t i = 0; i < kFixed; ++i)
    EXPECT_EQ(slots + i, b.find(cls(registers[i].first), registers[i].second, 0)) << i;
  EXPECT_EQ(slots + kFixed + kTextures, b.find(RegisterClass::Cbv, 0, 1));
  // The range starts at t1 and offset 1, so t3 is at offset 1 + (3 - 1) = 3, heap slot 71. One
  // register further, t4, belongs to no range.
  EXPECT_EQ(slots + kFixed + kTextures + 3, b.find(RegisterClass::Srv, 3, 1));
  EXPECT_EQ(nullptr, b.find(RegisterClass::Srv, 4, 1));
  // Registers are looked up per class: t1 exists in space 1, but u1 does not.
  EXPECT_EQ(nullptr, b.find(RegisterClass::Uav, 1, 1));
  const Descriptor* root = b.find(RegisterClass::Cbv, 9, 1);
  ASSERT_NE(nullptr, root);
  // Element 1 is the second root constant, which shows that both values are reachable through the
  // one register b9.
  EXPECT_EQ(22u, reinterpret_cast<const uint32_t*>(root->data)[1]);
  for (uint32_t i = 0; i < 4; ++i)
    EXPECT_EQ(DescriptorKind::Sampler, b.find(RegisterClass::Sampler, i, 0)->kind);
  EXPECT_EQ(nullptr, b.find(RegisterClass::Sampler, 4, 0));

  // The unbounded range reaches to the end of the heap, no further.
  DescriptorRun textures = b.run(RegisterClass::Srv, 67, 0);
  EXPECT_EQ(slots + kFixed, textures.first);
  // The run counts to the end of the heap, not of the textures: 72 slots less 63 leaves 9, so the
  // geometry's four descriptors are included. The last register found is therefore t75, and t76
  // gives null.
  EXPECT_EQ(kTextures + 4, textures.count);
  EXPECT_EQ(slots + kFixed + 2, b.find(RegisterClass::Srv, 69, 0));
  EXPECT_EQ(nullptr, b.find(RegisterClass::Srv, 67 + kTextures + 4, 0));
  ShaderContext c;
  c.bindings = &b;
  auto array = c.srvArray<Texture2D<float4>>(67);
  EXPECT_EQ(kTextures + 4, array.size());
  EXPECT_EQ(slots + kFixed + 1, array[1].d);
  // Index 9 is one past the run, and the array answers with a null descriptor pointer, not the
  // address after the heap.
  EXPECT_EQ(nullptr, array[kTextures + 4].d);

  // A table placed so that its ranges run past the heap's end finds nothing there.
  uint64_t late = uint64_t(uintptr_t(slots + kFixed + kTextures + 2));
  // Only the argument record changes and resolveBindings is not called again, so the lookups below
  // rely on the bindings reading the table's handle from args at each find. The record must stay
  // alive as long as the bindings are used.
  std::memcpy(args + layout.parameters[1].argumentOffset, &late, 8);
  // The table now starts at slot 70, which puts t1 in slot 71, the last one. t2 and t3 would fall
  // in slots 72 and 73, outside the heap.
  EXPECT_EQ(slots + kFixed + kTextures + 3, b.find(RegisterClass::Srv, 1, 1));
  EXPECT_EQ(nullptr, b.find(RegisterClass::Srv, 2, 1));
  EXPECT_EQ(nullptr, b.find(RegisterClass::Srv, 3, 1));
}

}  // namespace
}  // namespace swd::test
