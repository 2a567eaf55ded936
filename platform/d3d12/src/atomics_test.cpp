// Atomics and element references stay inside their views: raw buffers, structured elements
// (also when read with another element size) and integer texels; inside, atomics are
// atomic across the workers.
#include <gtest/gtest.h>

#include <swd/shader.h>
#include <swd/swd.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <string>

#include "test_device.h"

namespace swd::test {
namespace {

// 4096 divides evenly by 64, 32 and 4, so whole groups cover the threads and each bit and texel
// gets an equal share.
constexpr uint32_t kThreads = 4096;

// u0: raw view, u1: RWStructuredBuffer<uint>, u2: RWStructuredBuffer<int>,
// u3: RWTexture2D<uint>, u4: answers (RWStructuredBuffer<uint>).
void contended(ComputeContext& c) {
  auto raw = c.uav<RWByteAddressBuffer>(0);
  auto words = c.uav<RWStructuredBuffer<uint32_t>>(1);
  auto ints = c.uav<RWStructuredBuffer<int32_t>>(2);
  auto image = c.uav<RWTexture2D<uint32_t>>(3);
  uint32_t i = c.dispatchThreadID.x;
  // One from each thread: word 0 ends at 4096 when no update is lost.
  raw.InterlockedAdd(0, 1);
  raw.InterlockedMax(4, i);
  // Each bit is set by 4096 / 32 = 128 threads, so word 2 must fill to 0xFFFFFFFF.
  raw.InterlockedOr(8, 1u << (i % 32));
  InterlockedAdd(words[4], 2);  // the structured view aliases the raw one
  // The smallest operand is 4096 - 4095 = 1. The word has to start above that, since a start of 0
  // would stay the minimum.
  InterlockedMin(words[5], kThreads - i);
  // From a start of 0 an unsigned comparison would keep 0; a signed one reaches -4095.
  InterlockedMin(ints[0], -int32_t(i));
  // Operands run from -100 to 3995. Compared as unsigned, -100 would be 0xFFFFFF9C and win.
  InterlockedMax(ints[1], int32_t(i) - 100);
  uint32_t before = 0;
  // 1024 threads share each of the four texels of row 1.
  InterlockedAdd(image[uint2{i % 4, 1}], 1, before);
}

// Aims past the ends of the views, several times at offsets that would land in `neighbour`, 65536
// bytes after `small`, so that a missing bounds check changes words there.
void outside(ComputeContext& c) {
  auto raw = c.uav<RWByteAddressBuffer>(0);
  auto words = c.uav<RWStructuredBuffer<uint32_t>>(1);
  auto image = c.uav<RWTexture2D<uint32_t>>(3);
  auto answers = c.uav<RWStructuredBuffer<uint32_t>>(4);
  // Byte 65540 is word 1 of `neighbour`; the next two atomics aim at its words 0 and 2.
  raw.Store(65540, 0xDEADBEEFu);
  answers[0] = raw.InterlockedAdd(65536, 1000);
  answers[1] = raw.InterlockedMax(65536 + 8, 77);
  // Offset 256 is the first byte after the 64-word view.
  answers[2] = raw.InterlockedExchange(256, 5);
  // Element 16384 of 4 bytes starts at byte 65536: the same neighbour, reached through the
  // structured view.
  words[16384] = 0xABCDu;
  answers[3] = InterlockedAdd(words[16385], 7);
  answers[4] = words[16386];  // a zeroed scratch element
  // The image is 4 by 2 texels. In tightly packed rows x = 4 would be the first texel of row 1; y
  // = 2 lies below the last row.
  answers[5] = InterlockedAdd(image[uint2{4, 0}], 9);
  answers[6] = InterlockedAdd(image[uint2{0, 2}], 9);
  // 1 MiB is past the end of the whole 192 KiB heap.
  answers[7] = raw.InterlockedCompareExchange(1u << 20, 0, 1);
}

// u1 read as float4 elements although its view has a stride of 4 bytes.
void wider(ComputeContext& c) {
  auto four = c.uav<RWStructuredBuffer<float4>>(1);
  auto answers = c.uav<RWStructuredBuffer<uint32_t>>(4);
  // Sixteen float4 fill the 256 bytes, so element 16 is the first one outside: this write has to
  // vanish and the read below has to give zero.
  four[16] = float4(1.0f);
  if (c.groupID.x != 0) return;  // the second group only makes the view resolve again
  answers[0] = four.count;
  // `w` of element 15 is word 15 * 4 + 3 = 63, the last one inside the view.
  answers[1] = asuint(four[15].w);
  answers[2] = asuint(four[16].x);
}

// Raw atomics at offsets a shader computes as a negative int, one thread per offset and
// operation: u0 is a raw view of a buffer placed right after another one.
const int kNegativeOffsets[] = {-4, -1, INT_MIN};
// Thread i takes offset i / 8 and operation i % 8: thread 13 applies operation 5, the maximum, at
// offset -1.
constexpr uint32_t kRawOps = 8;
constexpr uint32_t kBeforeWord = 0x11111111u;  // what the buffer before holds

// Each operand would change a word holding `kBeforeWord`, so a stray write shows: the OR would
// turn 0x11111111 into 0x111111F1, the XOR into 0x111111EE.
uint32_t rawOp(const RWByteAddressBuffer& raw, int offset, uint32_t op) {
  switch (op) {
    case 0:
      return raw.InterlockedAdd(offset, 1000);
    case 1:
      return raw.InterlockedAnd(offset, 0);
    case 2:
      return raw.InterlockedOr(offset, 0xF0);
    case 3:
      return raw.InterlockedXor(offset, 0xFF);
    case 4:
      return raw.InterlockedMin(offset, 0);
    case 5:
      return raw.InterlockedMax(offset, 0xFFFFFFFFu);
    case 6:
      return raw.InterlockedExchange(offset, 0x5A5A5A5Au);
    // The compare value equals what the buffer before holds, so the exchange would go through if
    // it got there.
    default:
      return raw.InterlockedCompareExchange(offset, kBeforeWord, 0x5A5A5A5Au);
  }
}

void negative(ComputeContext& c) {
  auto raw = c.uav<RWByteAddressBuffer>(0);
  auto answers = c.uav<RWStructuredBuffer<uint32_t>>(4);
  const uint32_t i = c.dispatchThreadID.x;
  // A marker other than the expected 0, so an out-parameter left unwritten is noticed.
  uint32_t original = 0xDEADu;
  if (i % kRawOps == 0)
    raw.InterlockedAdd(kNegativeOffsets[i / kRawOps], 1000, original);  // the out-parameter form
  else
    original = rawOp(raw, kNegativeOffsets[i / kRawOps], i % kRawOps);
  answers.store(i, original);
}

// The last argument is the threads per group: 64 groups of `contended` make 4096 threads, while
// the other entries run one thread per group.
const ShaderEntry kEntries[] = {computeEntry("contended", contended, 64), computeEntry("outside", outside, 1),
                                computeEntry("wider", wider, 1), computeEntry("negative", negative, 1)};
const ShaderLibrary kContended = makeLibrary(kEntries, "contended");
const ShaderLibrary kOutside = makeLibrary(kEntries, "outside");
const ShaderLibrary kWider = makeLibrary(kEntries, "wider");
const ShaderLibrary kNegative = makeLibrary(kEntries, "negative");

// Provides five UAVs, u0 to u4, in one descriptor table, over buffers whose neighbours in memory
// are known. `run` dispatches a shader with that table and `words32` reads results back.
struct Atomics : testing::Test {
  TestDevice t;
  Ref<ID3D12RootSignature> sig;
  Ref<ID3D12DescriptorHeap> heap;
  Ref<ID3D12Heap> memory;
  Ref<ID3D12Resource> before, small, neighbour, words, ints, image, answers;

  void SetUp() override {
    CD3DX12_DESCRIPTOR_RANGE range;
    range.Init(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 5, 0);
    CD3DX12_ROOT_PARAMETER param;
    param.InitAsDescriptorTable(1, &range);
    sig.p = t.rootSignature(CD3DX12_ROOT_SIGNATURE_DESC(1, &param));
    D3D12_DESCRIPTOR_HEAP_DESC hd{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 5,
                                  D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    ASSERT_EQ(S_OK, t.device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(heap.put())));
    // A 256-byte buffer right after a 64 KiB one and 64 KiB before another, in one heap.
    D3D12_HEAP_DESC mem{3 << 16, CD3DX12_HEAP_PROPERTIES(D3D12_HEAP_TYPE_DEFAULT), 0,
                        D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS};
    // 3 * 65536 bytes give one 64 KiB slot to each placed buffer, matching the 64 KiB placement
    // alignment.
    ASSERT_EQ(S_OK, t.device->CreateHeap(&mem, IID_PPV_ARGS(memory.put())));
    D3D12_RESOURCE_DESC bd = CD3DX12_RESOURCE_DESC::Buffer(65536, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
    ASSERT_EQ(S_OK, t.device->CreatePlacedResource(memory, 0, &bd, D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                                                   nullptr, IID_PPV_ARGS(before.put())));
    ASSERT_EQ(S_OK,
              t.device->CreatePlacedResource(memory, 2 << 16, &bd, D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                                             nullptr, IID_PPV_ARGS(neighbour.put())));
    bd.Width = 256;
    ASSERT_EQ(S_OK,
              t.device->CreatePlacedResource(memory, 1 << 16, &bd, D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                                             nullptr, IID_PPV_ARGS(small.put())));
    // The shaders' offsets are built on this exact spacing; with another layout they would miss
    // the buffers that the tests inspect.
    ASSERT_EQ(65536u, small->GetGPUVirtualAddress() - before->GetGPUVirtualAddress());
    ASSERT_EQ(65536u, neighbour->GetGPUVirtualAddress() - small->GetGPUVirtualAddress());
    words.p = uavBuffer(16);
    ints.p = uavBuffer(8);
    answers.p = uavBuffer(32);
    image.p = t.texture(DXGI_FORMAT_R32_UINT, 4, 2, 1, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);

    D3D12_UNORDERED_ACCESS_VIEW_DESC raw{};
    raw.Format = DXGI_FORMAT_R32_TYPELESS;
    raw.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
    raw.Buffer.NumElements = 64;
    raw.Buffer.Flags = D3D12_BUFFER_UAV_FLAG_RAW;
    t.device->CreateUnorderedAccessView(small, nullptr, &raw, slot(0));
    // u1 covers the same 256 bytes as u0, so raw and structured access meet in one buffer.
    structured(small, 64, 1);
    structured(ints, 2, 2);
    // A null description takes format and dimensions from the texture itself.
    t.device->CreateUnorderedAccessView(image, nullptr, nullptr, slot(3));
    structured(answers, 8, 4);
  }
  ID3D12Resource* uavBuffer(uint64_t size) {
    return t.buffer(size, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                    D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  }
  D3D12_CPU_DESCRIPTOR_HANDLE slot(int i) {
    return CD3DX12_CPU_DESCRIPTOR_HANDLE(heap->GetCPUDescriptorHandleForHeapStart(), i, kDescriptorSize);
  }
  // The stride is fixed at 4 bytes, which the test with wider elements depends on. Writing a slot
  // again replaces its view.
  void structured(ID3D12Resource* r, uint32_t count, int at) {
    D3D12_UNORDERED_ACCESS_VIEW_DESC ud{};
    ud.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
    ud.Buffer.NumElements = count;
    ud.Buffer.StructureByteStride = 4;
    t.device->CreateUnorderedAccessView(r, nullptr, &ud, slot(at));
  }
  // The pipeline reference is local, so the list is executed before this returns. A failed
  // assertion leaves only this helper, not the calling test.
  void run(const ShaderLibrary& lib, uint32_t groups) {
    Ref<ID3D12PipelineState> pso;
    pso.p = t.computePipeline(sig, bytecode(lib));
    ASSERT_NE(nullptr, pso.get());
    t.list->SetComputeRootSignature(sig);
    t.list->SetPipelineState(pso);
    t.list->SetComputeRootDescriptorTable(0, heap->GetGPUDescriptorHandleForHeapStart());
    t.list->Dispatch(groups, 1, 1);
    t.run();
  }
  std::vector<uint32_t> words32(ID3D12Resource* r, size_t count) {
    std::vector<uint8_t> bytes = t.readBuffer(r, count * 4);
    std::vector<uint32_t> w(count);
    std::memcpy(w.data(), bytes.data(), bytes.size());
    return w;
  }
};

TEST_F(Atomics, ManyWorkersOnOneWordLoseNothing) {
  // The start value of the minimum.
  uint32_t init[8] = {0, 0, 0, 0, 0, 0xFFFFFFFFu, 0, 0};
  Ref<ID3D12Resource> upload;
  upload.p = t.buffer(sizeof init, D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ);
  void* p;
  ASSERT_EQ(S_OK, upload->Map(0, nullptr, &p));
  std::memcpy(p, init, sizeof init);
  t.list->CopyBufferRegion(small, 0, upload, 0, sizeof init);
  t.run();
  run(kContended, kThreads / 64);
  std::vector<uint32_t> w = words32(small, 8);
  EXPECT_EQ(kThreads, w[0]);
  EXPECT_EQ(kThreads - 1, w[1]);
  EXPECT_EQ(0xFFFFFFFFu, w[2]);
  EXPECT_EQ(2 * kThreads, w[4]);
  EXPECT_EQ(1u, w[5]);
  std::vector<uint32_t> i = words32(ints, 2);
  EXPECT_EQ(-int32_t(kThreads - 1), int32_t(i[0]));  // signed minimum
  EXPECT_EQ(int32_t(kThreads - 1 - 100), int32_t(i[1]));
  std::vector<uint8_t> texels = t.readTexture(image);
  uint32_t row1[4];
  // Row 1 begins after four texels of 4 bytes, at byte 16.
  std::memcpy(row1, texels.data() + 16, 16);
  for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(kThreads / 4, row1[x]) << x;
}

TEST_F(Atomics, OutsideTheViewNothingIsWrittenAndTheAnswerIsZero) {
  run(kOutside, 1);
  // 16384 words are the whole 64 KiB buffer, so a stray write at some other offset is caught too.
  std::vector<uint32_t> b = words32(neighbour, 16384);
  for (size_t k = 0; k < b.size(); ++k) ASSERT_EQ(0u, b[k]) << "the neighbouring buffer's word " << k;
  std::vector<uint32_t> a = words32(answers, 8);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(0u, a[k]) << "answer " << k;
  std::vector<uint8_t> texels = t.readTexture(image);
  for (uint8_t v : texels) ASSERT_EQ(0, v);
}

TEST_F(Atomics, NegativeRawOffsetsWriteNothingBeforeTheView) {
  Ref<ID3D12Resource> upload;
  upload.p = t.buffer(65536, D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ);
  void* p;
  ASSERT_EQ(S_OK, upload->Map(0, nullptr, &p));
  // A non-zero pattern exposes leaked reads as well as writes: the answers must be 0, not
  // 0x11111111.
  std::fill_n(static_cast<uint32_t*>(p), 16384, kBeforeWord);
  t.list->CopyBufferRegion(before, 0, upload, 0, 65536);
  t.run();
  constexpr uint32_t kCases = std::size(kNegativeOffsets) * kRawOps;
  Ref<ID3D12Resource> many;
  many.p = uavBuffer(kCases * 4);
  // The 3 * 8 = 24 answers do not fit the fixture's 8-word buffer, so u4 is pointed at a larger
  // one before the dispatch.
  structured(many, kCases, 4);
  run(kNegative, kCases);

  std::vector<uint32_t> b = words32(before, 16384);
  for (size_t k = 0; k < b.size(); ++k) ASSERT_EQ(kBeforeWord, b[k]) << "the buffer before, word " << k;
  // An offset clamped or wrapped into the view would show up here.
  for (uint32_t v : words32(small, 64)) ASSERT_EQ(0u, v);
  std::vector<uint32_t> a = words32(many, kCases);
  for (uint32_t k = 0; k < kCases; ++k)
    EXPECT_EQ(0u, a[k]) << "offset " << kNegativeOffsets[k / kRawOps] << ", operation " << k % kRawOps;
}

// The log sink captures nothing, so it collects into a global.
std::vector<std::string> g_messages;

TEST_F(Atomics, AStructuredViewReadWithWiderElementsStaysInItsBytes) {
  Ref<ID3D12Debug> debug;
  ASSERT_EQ(S_OK, D3D12GetDebugInterface(IID_PPV_ARGS(debug.put())));
  // `structuredCountSlow` logs the mismatch only while the debug layer is on.
  debug->EnableDebugLayer();
  swdSetLogSink([](const char* m) { g_messages.push_back(m); });
  Ref<ID3D12Resource> upload;
  upload.p = t.buffer(256, D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ);
  void* p;
  ASSERT_EQ(S_OK, upload->Map(0, nullptr, &p));
  // Word k holds float(k), so a value read back names the word it came from.
  for (uint32_t k = 0; k < 64; ++k) static_cast<float*>(p)[k] = float(k);
  t.list->CopyBufferRegion(small, 0, upload, 0, 256);
  t.run();
  run(kWider, 2);
  swdSetLogSink(nullptr);
  std::vector<uint32_t> a = words32(answers, 3);
  EXPECT_EQ(16u, a[0]);  // 64 words of 4 bytes hold 16 float4
  EXPECT_EQ(63.0f, asfloat(a[1]));
  EXPECT_EQ(0.0f, asfloat(a[2]));
  for (uint32_t v : words32(neighbour, 64)) ASSERT_EQ(0u, v);
  // Matches the text logged by `structuredCountSlow`; rewording it there breaks this count.
  size_t logged = std::count_if(g_messages.begin(), g_messages.end(), [](const std::string& m) {
    return m.find("structured view of stride 4") != std::string::npos;
  });
  EXPECT_EQ(1u, logged) << "once for the view, not per group";
}

// Calls the free functions on plain local variables, without a dispatch. Each case gives the start
// value, the value expected afterwards and the old value that must be returned, also when nothing
// changes.
TEST_F(Atomics, InsideTheViewTheOldValueComesBack) {
  struct Case {
    const char* what;
    uint32_t start, expected, answer;
    uint32_t (*op)(uint32_t&);
  } cases[] = {
      {"add", 5, 12, 5, [](uint32_t& w) { return InterlockedAdd(w, 7); }},
      {"and", 0xF0, 0x30, 0xF0, [](uint32_t& w) { return InterlockedAnd(w, 0x3Fu); }},
      {"xor", 0xFF, 0x0F, 0xFF, [](uint32_t& w) { return InterlockedXor(w, 0xF0u); }},
      {"min", 9, 4, 9, [](uint32_t& w) { return InterlockedMin(w, 4); }},
      {"max", 9, 9, 9, [](uint32_t& w) { return InterlockedMax(w, 4); }},
      {"exchange", 1, 8, 1, [](uint32_t& w) { return InterlockedExchange(w, 8); }},
      {"compare fails", 3, 3, 3, [](uint32_t& w) { return InterlockedCompareExchange(w, 2, 6); }},
      {"compare holds", 2, 6, 2, [](uint32_t& w) { return InterlockedCompareExchange(w, 2, 6); }},
  };
  for (const Case& c : cases) {
    uint32_t w = c.start;
    EXPECT_EQ(c.answer, c.op(w)) << c.what;
    EXPECT_EQ(c.expected, w) << c.what;
  }
  int32_t s = -5;
  int32_t original = 0;
  // -5 is already the larger value and stays; `original` starts at 0 to show that it is written.
  InterlockedMax(s, -7, original);
  EXPECT_EQ(-5, s);
  EXPECT_EQ(-5, original);
}

}  // namespace
}  // namespace swd::test
