// The classic Windows Firewall of the simulated Windows: the INetFwMgr family over a
// state file under the root that holds whether the firewall service runs, the
// authorised applications (keyed by image path, case ignored) and the globally open
// ports (keyed by port and protocol). Every collection call reads and rewrites the
// file under a lock, so parent and child processes see the same firewall. While the
// service is stopped the manager cannot be created and every call fails with
// HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE).
//
// Fault operations are the interface and method names ("INetFwMgr::get_LocalPolicy",
// "INetFwAuthorizedApplications::Add", "INetFwOpenPort::put_Port", ...); the subject
// is the image path, the port as "<port>/<protocol number>", the name or "".
#pragma once

#include <string>

#include "win/com.h"

namespace win {

inline constexpr const char* kFirewallFile = "firewall.txt";

enum NET_FW_IP_PROTOCOL : int32_t {
  NET_FW_IP_PROTOCOL_TCP = 6,
  NET_FW_IP_PROTOCOL_UDP = 17,
  NET_FW_IP_PROTOCOL_ANY = 256,
};
enum NET_FW_SCOPE : int32_t { NET_FW_SCOPE_ALL = 0, NET_FW_SCOPE_LOCAL_SUBNET = 1, NET_FW_SCOPE_CUSTOM = 2 };
enum NET_FW_IP_VERSION : int32_t {
  NET_FW_IP_VERSION_V4 = 0,
  NET_FW_IP_VERSION_V6 = 1,
  NET_FW_IP_VERSION_ANY = 2
};
enum NET_FW_PROFILE_TYPE : int32_t { NET_FW_PROFILE_DOMAIN = 0, NET_FW_PROFILE_STANDARD = 1 };

inline constexpr CLSID CLSID_NetFwMgr = {
    0x304CE942, 0x6E39, 0x40D8, {0x94, 0x3A, 0xB9, 0x13, 0xC4, 0x0C, 0x9C, 0xD4}};
inline constexpr CLSID CLSID_NetFwAuthorizedApplication = {
    0xEC9846B3, 0x2762, 0x4A6B, {0xA2, 0x14, 0x6A, 0xCB, 0x60, 0x34, 0x62, 0xD2}};
inline constexpr CLSID CLSID_NetFwOpenPort = {
    0x0CA545C6, 0x37AD, 0x4A6C, {0xBF, 0x92, 0x9F, 0x76, 0x10, 0x06, 0x7E, 0xF5}};

struct INetFwAuthorizedApplication : IUnknown {
  static constexpr IID iid = {0xB5E64FFA, 0xC2C5, 0x444E, {0xA3, 0x01, 0xFB, 0x5E, 0x00, 0x01, 0x80, 0x50}};
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT put_Name(BSTR name) = 0;
  virtual HRESULT get_ProcessImageFileName(BSTR* path) = 0;
  virtual HRESULT put_ProcessImageFileName(BSTR path) = 0;
  virtual HRESULT get_IpVersion(NET_FW_IP_VERSION* version) = 0;
  virtual HRESULT get_Scope(NET_FW_SCOPE* scope) = 0;
  virtual HRESULT get_Enabled(VARIANT_BOOL* enabled) = 0;
  virtual HRESULT put_Enabled(VARIANT_BOOL enabled) = 0;

 protected:
  ~INetFwAuthorizedApplication() = default;
};

struct INetFwAuthorizedApplications : IUnknown {
  static constexpr IID iid = {0x644EFD52, 0xCCF9, 0x486C, {0x97, 0xA2, 0x39, 0xF3, 0x52, 0x57, 0x0B, 0x30}};
  virtual HRESULT get_Count(LONG* count) = 0;
  // An entry with the same image path is replaced.
  virtual HRESULT Add(INetFwAuthorizedApplication* application) = 0;
  // Removing an absent entry has no effect and succeeds.
  virtual HRESULT Remove(BSTR imageFileName) = 0;
  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when there is no such entry.
  virtual HRESULT Item(BSTR imageFileName, INetFwAuthorizedApplication** application) = 0;

 protected:
  ~INetFwAuthorizedApplications() = default;
};

struct INetFwOpenPort : IUnknown {
  static constexpr IID iid = {0xE0483BA0, 0x47FF, 0x4D9C, {0xA6, 0xD6, 0x77, 0x41, 0xD0, 0xB1, 0x95, 0xF7}};
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT put_Name(BSTR name) = 0;
  virtual HRESULT get_Port(LONG* port) = 0;
  // 1 to 65535, else E_INVALIDARG.
  virtual HRESULT put_Port(LONG port) = 0;
  virtual HRESULT get_Protocol(NET_FW_IP_PROTOCOL* protocol) = 0;
  // TCP or UDP, else E_INVALIDARG.
  virtual HRESULT put_Protocol(NET_FW_IP_PROTOCOL protocol) = 0;
  virtual HRESULT get_IpVersion(NET_FW_IP_VERSION* version) = 0;
  virtual HRESULT get_Scope(NET_FW_SCOPE* scope) = 0;
  virtual HRESULT get_Enabled(VARIANT_BOOL* enabled) = 0;
  virtual HRESULT put_Enabled(VARIANT_BOOL enabled) = 0;

 protected:
  ~INetFwOpenPort() = default;
};

struct INetFwOpenPorts : IUnknown {
  static constexpr IID iid = {0xC0E9D7FA, 0xE07E, 0x430A, {0xB1, 0x9A, 0x09, 0x0C, 0xE8, 0x2D, 0x92, 0xE2}};
  virtual HRESULT get_Count(LONG* count) = 0;
  // An entry with the same port and protocol is replaced.
  virtual HRESULT Add(INetFwOpenPort* port) = 0;
  virtual HRESULT Remove(LONG port, NET_FW_IP_PROTOCOL protocol) = 0;
  virtual HRESULT Item(LONG port, NET_FW_IP_PROTOCOL protocol, INetFwOpenPort** openPort) = 0;

 protected:
  ~INetFwOpenPorts() = default;
};

struct INetFwProfile : IUnknown {
  static constexpr IID iid = {0x174A0DDA, 0xE9F9, 0x449D, {0x99, 0x3B, 0x21, 0xAB, 0x66, 0x7C, 0xA4, 0x56}};
  virtual HRESULT get_Type(NET_FW_PROFILE_TYPE* type) = 0;
  virtual HRESULT get_FirewallEnabled(VARIANT_BOOL* enabled) = 0;
  virtual HRESULT get_AuthorizedApplications(INetFwAuthorizedApplications** applications) = 0;
  virtual HRESULT get_GloballyOpenPorts(INetFwOpenPorts** ports) = 0;

 protected:
  ~INetFwProfile() = default;
};

struct INetFwPolicy : IUnknown {
  static constexpr IID iid = {0xD46D2478, 0x9AC9, 0x4008, {0x9D, 0xC7, 0x55, 0x63, 0xCE, 0x55, 0x36, 0xCC}};
  virtual HRESULT get_CurrentProfile(INetFwProfile** profile) = 0;

 protected:
  ~INetFwPolicy() = default;
};

struct INetFwMgr : IUnknown {
  static constexpr IID iid = {0xF7898AF5, 0xCAC4, 0x4632, {0xA2, 0xEC, 0xDA, 0x06, 0xE5, 0x11, 0x1A, 0xF2}};
  virtual HRESULT get_LocalPolicy(INetFwPolicy** policy) = 0;
  virtual HRESULT get_CurrentProfileType(NET_FW_PROFILE_TYPE* type) = 0;

 protected:
  ~INetFwMgr() = default;
};

inline constexpr IID IID_INetFwMgr = INetFwMgr::iid;
inline constexpr IID IID_INetFwAuthorizedApplication = INetFwAuthorizedApplication::iid;
inline constexpr IID IID_INetFwOpenPort = INetFwOpenPort::iid;

// The firewall service, as the service manager would start and stop it.
bool firewallServiceRunning();
void setFirewallServiceRunning(bool running);

// The firewall part of a state dump: the service state, then one line per
// application and per port, sorted.
std::string dumpFirewall(const std::string& root);

}  // namespace win
