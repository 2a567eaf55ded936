/*
 * Builds the process's table of software adapters from environment settings and exposes each one
 * through a DXGI interface. The table is made on the first call to adapterRecords() and handed out
 * by pointer, so budgets, usage and reservations live in the records and not in the COM objects.
 * Allocation code moves the usage counters with reserve and unreserve, and query turns the same
 * counters into the figures that QueryVideoMemoryInfo reports. An interface leads back to its
 * record through a private GUID that adapterRecordOf passes to QueryInterface.
 */
#include "adapter.h"

#include <unistd.h>

#include <cstdlib>
#include <cwchar>
#include <memory>

#include "com_object.h"
#include "not_implemented.h"

namespace swd {
namespace {

// Accepts a value only if the whole string parses as a decimal number above zero: "8" gives 8,
// while "8x", "0", an empty string or an unset variable give the fallback.
uint64_t envNumber(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  unsigned long long n = std::strtoull(v, &end, 10);
  return end && *end == 0 && n > 0 ? n : fallback;
}

// The machine's adapters, owned for the life of the process.
struct AdapterTable {
  // Records hold atomics and a mutex and so cannot be moved; allocating each one separately keeps
  // its address fixed while the vector grows, which the raw pointers in `records` depend on.
  std::vector<std::unique_ptr<AdapterRecord>> owned;
  std::vector<AdapterRecord*> records;
};

AdapterTable makeRecords() {
  uint64_t count = std::min<uint64_t>(envNumber("SWD_ADAPTERS", 1), 16);
  // Megabytes to bytes: the default 4096 becomes 4096 << 20 = 4294967296.
  uint64_t budget = envNumber("SWD_VIDEO_MEMORY_MB", 4096) << 20;
  uint64_t physical = uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE));
  AdapterTable table;
  for (uint32_t i = 0; i < count; ++i) {
    table.owned.push_back(std::make_unique<AdapterRecord>());
    AdapterRecord* r = table.owned.back().get();
    r->index = i;
    // The low part differs per adapter, 0x53574401 for index 0 and 0x53574402 for index 1, so
    // adapterByLuid finds exactly one record.
    r->luid = {0x53574400u + i + 1, 0};
    r->localBudget = budget;
    r->nonLocalBudget = physical / 2;
    table.records.push_back(r);
  }
  return table;
}

}  // namespace

// Checks and adds in one atomic step, so threads reserving at once cannot together pass the
// budget. When another thread changes the counter first, the exchange fails, reloads `old`, and
// the check runs again on the new value.
bool AdapterRecord::reserve(DXGI_MEMORY_SEGMENT_GROUP segment, uint64_t bytes) {
  uint64_t budget = segment == DXGI_MEMORY_SEGMENT_GROUP_LOCAL ? localBudget : nonLocalBudget;
  std::atomic<uint64_t>& u = usage[segment];
  uint64_t old = u.load();
  do {
    // The second test catches a sum that wraps past 64 bits: with old = 4096 and bytes = 2^64 - 1
    // the sum is 4095, within budget but below `old`.
    if (old + bytes > budget || old + bytes < old) return false;
  } while (!u.compare_exchange_weak(old, old + bytes));
  return true;
}

// Must be given the byte count that was taken earlier; the counter is unsigned and is not checked
// for going below zero.
void AdapterRecord::unreserve(DXGI_MEMORY_SEGMENT_GROUP segment, uint64_t bytes) {
  usage[segment] -= bytes;
}

DXGI_QUERY_VIDEO_MEMORY_INFO AdapterRecord::query(DXGI_MEMORY_SEGMENT_GROUP segment) const {
  DXGI_QUERY_VIDEO_MEMORY_INFO info{};
  info.Budget = segment == DXGI_MEMORY_SEGMENT_GROUP_LOCAL ? localBudget : nonLocalBudget;
  info.CurrentUsage = usage[segment].load();
  // A fixed half of the budget, whatever is in use or already reserved: 2048 MB with the default
  // 4096.
  info.AvailableForReservation = info.Budget / 2;
  info.CurrentReservation = reservation[segment].load();
  return info;
}

const std::vector<AdapterRecord*>& adapterRecords() {
  // A function-local static is initialised once even when threads race here; later changes to the
  // environment have no effect.
  static const AdapterTable table = makeRecords();
  return table.records;
}

AdapterRecord* adapterByLuid(LUID luid) {
  for (AdapterRecord* r : adapterRecords())
    if (r->luid.LowPart == luid.LowPart && r->luid.HighPart == luid.HighPart) return r;
  return nullptr;
}

namespace {

// {7a1c9b02-5e43-4f7d-9c2e-51d0a7e4b6f1}: asks an adapter interface for its record.
constexpr GUID kAdapterRecordGuid = {
    0x7a1c9b02, 0x5e43, 0x4f7d, {0x9c, 0x2e, 0x51, 0xd0, 0xa7, 0xe4, 0xb6, 0xf1}};

class Adapter final : public ComObject<IDXGIAdapter3, IDXGIObject, IDXGIAdapter, IDXGIAdapter1, IDXGIAdapter2,
                                       IDXGIAdapter3> {
 public:
  // Holds a reference on the factory for as long as the adapter lives, so GetParent can hand it
  // out. A null factory is allowed and makes GetParent return E_NOINTERFACE.
  Adapter(AdapterRecord* record, IUnknown* factory) : record_(record), factory_(factory) {
    if (factory_) factory_->AddRef();
  }
  ~Adapter() override {
    if (factory_) factory_->Release();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    // Answers with a plain record pointer, not a COM interface: no reference is added, and the
    // receiver must not call Release on it.
    if (out && sameGuid(riid, kAdapterRecordGuid)) {
      *out = record_;
      return S_OK;
    }
    return ComObject::QueryInterface(riid, out);
  }

  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID n, UINT s, const void* d) override {
    return private_.set(n, s, d);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID n, const IUnknown* u) override {
    return private_.setInterface(n, u);
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID n, UINT* s, void* d) override {
    return private_.get(n, s, d);
  }
  HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** out) override {
    if (!factory_) return E_NOINTERFACE;
    return factory_->QueryInterface(riid, out);
  }

  HRESULT STDMETHODCALLTYPE EnumOutputs(UINT, IDXGIOutput** out) override {
    if (out) *out = nullptr;
    return DXGI_ERROR_NOT_FOUND;  // a software adapter drives no display
  }
  HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* d) override {
    if (!d) return E_INVALIDARG;
    DXGI_ADAPTER_DESC1 d1;
    GetDesc1(&d1);
    // DXGI_ADAPTER_DESC1 is DXGI_ADAPTER_DESC with Flags appended, so copying the shorter size
    // takes exactly the shared fields.
    std::memcpy(d, &d1, sizeof *d);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CheckInterfaceSupport(REFGUID, LARGE_INTEGER*) override {
    return DXGI_ERROR_UNSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* d) override {
    if (!d) return E_INVALIDARG;
    *d = {};
    swprintf(d->Description, 128, L"Prosket Software Device %u (CPU)", record_->index);
    d->VendorId = 0x10DE;
    d->DeviceId = 0x5344;
    d->SubSysId = 0x53570000u + record_->index;
    d->Revision = 1;
    d->DedicatedVideoMemory = record_->localBudget;
    d->DedicatedSystemMemory = 0;
    d->SharedSystemMemory = record_->nonLocalBudget;
    d->AdapterLuid = record_->luid;
    d->Flags = DXGI_ADAPTER_FLAG_NONE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDesc2(void*) override { return notImplemented("IDXGIAdapter2::GetDesc2"); }
  HRESULT STDMETHODCALLTYPE RegisterHardwareContentProtectionTeardownStatusEvent(HANDLE, DWORD*) override {
    return notImplemented("IDXGIAdapter3::RegisterHardwareContentProtectionTeardownStatusEvent");
  }
  void STDMETHODCALLTYPE UnregisterHardwareContentProtectionTeardownStatus(DWORD) override {
    notImplemented("IDXGIAdapter3::UnregisterHardwareContentProtectionTeardownStatus");
  }
  HRESULT STDMETHODCALLTYPE QueryVideoMemoryInfo(UINT node, DXGI_MEMORY_SEGMENT_GROUP segment,
                                                 DXGI_QUERY_VIDEO_MEMORY_INFO* info) override {
    // The segment indexes two-element arrays in the record, so values above 1 must be turned away
    // before query runs.
    if (!info || node != 0 || uint32_t(segment) > 1) return E_INVALIDARG;
    *info = record_->query(segment);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetVideoMemoryReservation(UINT node, DXGI_MEMORY_SEGMENT_GROUP segment,
                                                      UINT64 bytes) override {
    if (node != 0 || uint32_t(segment) > 1) return E_INVALIDARG;
    if (bytes > record_->query(segment).AvailableForReservation) return E_INVALIDARG;
    // Replaces the previous reservation and does not add to it. The value is only reported back by
    // query; reserve does not consult it.
    record_->reservation[segment] = bytes;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterVideoMemoryBudgetChangeNotificationEvent(HANDLE, DWORD* cookie) override {
    if (cookie) *cookie = 0;  // the budget never changes
    return S_OK;
  }
  void STDMETHODCALLTYPE UnregisterVideoMemoryBudgetChangeNotification(DWORD) override {}

 private:
  AdapterRecord* record_;
  IUnknown* factory_;
  PrivateData private_;
};

}  // namespace

// Adapters made for the same record share its counters, so usage and reservations seen through one
// show in the others.
IDXGIAdapter3* makeAdapter(AdapterRecord* record, IUnknown* factory) {
  return new Adapter(record, factory);
}

// Works from whichever interface of the adapter the caller holds, since the lookup goes through
// QueryInterface; null input or an object that rejects the GUID gives null.
AdapterRecord* adapterRecordOf(IUnknown* adapter) {
  void* record = nullptr;
  if (!adapter || FAILED(adapter->QueryInterface(kAdapterRecordGuid, &record))) return nullptr;
  return static_cast<AdapterRecord*>(record);
}

}  // namespace swd
