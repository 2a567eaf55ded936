// The hardware encoder interface as the program calls it: the two exports of the
// encoder library, its function table, the structures, GUIDs, version words and
// statuses the program and the stand-in use. The project's own subset: only what is
// called is declared, and a structure carries only the fields that are read or written.
// C-compatible, so the table crosses the library boundary without C++ types.
#pragma once

#include <stdint.h>

#include <wsl/winadapter.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NVENCAPI_MAJOR_VERSION 10
#define NVENCAPI_MINOR_VERSION 0
// The API version word a session is opened with.
#define NVENCAPI_VERSION ((uint32_t)NVENCAPI_MAJOR_VERSION | ((uint32_t)NVENCAPI_MINOR_VERSION << 24))
// A structure's version word: the API version, the structure's own version and a tag.
#define NVENCAPI_STRUCT_VERSION(ver) ((uint32_t)NVENCAPI_VERSION | ((uint32_t)(ver) << 16) | (0x7u << 28))
// The form NvEncodeAPIGetMaxSupportedVersion answers in: major in the upper bits, minor
// in the low four (10.0 is 0xA0).
#define NVENCAPI_SUPPORTED_VERSION(major, minor) (((uint32_t)(major) << 4) | (uint32_t)(minor))

typedef enum NVENCSTATUS {
  NV_ENC_SUCCESS = 0,
  NV_ENC_ERR_INVALID_DEVICE = 4,
  NV_ENC_ERR_INVALID_PTR = 6,
  NV_ENC_ERR_INVALID_PARAM = 8,
  NV_ENC_ERR_INVALID_CALL = 9,
  NV_ENC_ERR_OUT_OF_MEMORY = 10,
  NV_ENC_ERR_ENCODER_NOT_INITIALIZED = 11,
  NV_ENC_ERR_UNSUPPORTED_PARAM = 12,
  NV_ENC_ERR_LOCK_BUSY = 13,
  NV_ENC_ERR_NOT_ENOUGH_BUFFER = 14,
  NV_ENC_ERR_INVALID_VERSION = 15,
  NV_ENC_ERR_ENCODER_BUSY = 18,
  NV_ENC_ERR_EVENT_NOT_REGISTERED = 19,
  NV_ENC_ERR_GENERIC = 20,
  NV_ENC_ERR_RESOURCE_NOT_MAPPED = 25,
} NVENCSTATUS;

typedef void* NV_ENC_INPUT_PTR;
typedef void* NV_ENC_OUTPUT_PTR;
typedef void* NV_ENC_REGISTERED_PTR;

// {6BC82762-4E63-4CA4-AA85-1E50F321F6BF}
static const GUID NV_ENC_CODEC_H264_GUID = {
    0x6bc82762, 0x4e63, 0x4ca4, {0xaa, 0x85, 0x1e, 0x50, 0xf3, 0x21, 0xf6, 0xbf}};
// {21C6E6B4-297A-4CBA-998F-B6CBDE72ADE3}
static const GUID NV_ENC_PRESET_P5_GUID = {
    0x21c6e6b4, 0x297a, 0x4cba, {0x99, 0x8f, 0xb6, 0xcb, 0xde, 0x72, 0xad, 0xe3}};

typedef enum NV_ENC_TUNING_INFO {
  NV_ENC_TUNING_INFO_UNDEFINED = 0,
  NV_ENC_TUNING_INFO_HIGH_QUALITY = 1,
} NV_ENC_TUNING_INFO;

typedef enum NV_ENC_DEVICE_TYPE { NV_ENC_DEVICE_TYPE_DIRECTX = 0 } NV_ENC_DEVICE_TYPE;
typedef enum NV_ENC_INPUT_RESOURCE_TYPE { NV_ENC_INPUT_RESOURCE_TYPE_DIRECTX = 0 } NV_ENC_INPUT_RESOURCE_TYPE;

// Packed 8-bit formats, named by the order of a 32-bit word from its high byte: ARGB
// has blue in the low byte (bytes B, G, R, A in memory), ABGR red (bytes R, G, B, A).
typedef enum NV_ENC_BUFFER_FORMAT {
  NV_ENC_BUFFER_FORMAT_UNDEFINED = 0,
  NV_ENC_BUFFER_FORMAT_ARGB = 0x01000000,
  NV_ENC_BUFFER_FORMAT_ABGR = 0x10000000,
} NV_ENC_BUFFER_FORMAT;

typedef enum NV_ENC_PARAMS_RC_MODE {
  NV_ENC_PARAMS_RC_CONSTQP = 0,
  NV_ENC_PARAMS_RC_VBR = 1,
  NV_ENC_PARAMS_RC_CBR = 2,
} NV_ENC_PARAMS_RC_MODE;

typedef enum NV_ENC_PIC_FLAGS { NV_ENC_PIC_FLAG_EOS = 0x8 } NV_ENC_PIC_FLAGS;
typedef enum NV_ENC_PIC_STRUCT { NV_ENC_PIC_STRUCT_FRAME = 1 } NV_ENC_PIC_STRUCT;
typedef enum NV_ENC_PIC_TYPE {
  NV_ENC_PIC_TYPE_P = 0,
  NV_ENC_PIC_TYPE_B = 1,
  NV_ENC_PIC_TYPE_I = 2,
  NV_ENC_PIC_TYPE_IDR = 3,
} NV_ENC_PIC_TYPE;

typedef struct NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS {
  uint32_t version;
  NV_ENC_DEVICE_TYPE deviceType;
  void* device;  // the ID3D11Device
  uint32_t apiVersion;
} NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS;
#define NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER NVENCAPI_STRUCT_VERSION(1)

typedef struct NV_ENC_RC_PARAMS {
  uint32_t version;
  NV_ENC_PARAMS_RC_MODE rateControlMode;
  uint32_t averageBitRate;  // bits per second
  uint32_t maxBitRate;      // bits per second
  uint32_t vbvBufferSize;   // bits; 0 lets the encoder take the maximum bit rate's second
} NV_ENC_RC_PARAMS;
#define NV_ENC_RC_PARAMS_VER NVENCAPI_STRUCT_VERSION(1)

typedef struct NV_ENC_CONFIG {
  uint32_t version;
  uint32_t gopLength;
  int32_t frameIntervalP;  // 1: no B-frames
  NV_ENC_RC_PARAMS rcParams;
} NV_ENC_CONFIG;
#define NV_ENC_CONFIG_VER (NVENCAPI_STRUCT_VERSION(7) | (1u << 31))

typedef struct NV_ENC_PRESET_CONFIG {
  uint32_t version;
  NV_ENC_CONFIG presetCfg;
} NV_ENC_PRESET_CONFIG;
#define NV_ENC_PRESET_CONFIG_VER (NVENCAPI_STRUCT_VERSION(4) | (1u << 31))

typedef struct NV_ENC_INITIALIZE_PARAMS {
  uint32_t version;
  GUID encodeGUID;
  GUID presetGUID;
  uint32_t encodeWidth;
  uint32_t encodeHeight;
  uint32_t darWidth;  // 0 and 0: no display aspect ratio
  uint32_t darHeight;
  uint32_t frameRateNum;
  uint32_t frameRateDen;
  uint32_t enableEncodeAsync;
  uint32_t enablePTD;  // the encoder decides the picture types
  NV_ENC_CONFIG* encodeConfig;
  NV_ENC_TUNING_INFO tuningInfo;
} NV_ENC_INITIALIZE_PARAMS;
#define NV_ENC_INITIALIZE_PARAMS_VER (NVENCAPI_STRUCT_VERSION(5) | (1u << 31))

typedef struct NV_ENC_REGISTER_RESOURCE {
  uint32_t version;
  NV_ENC_INPUT_RESOURCE_TYPE resourceType;
  uint32_t width;
  uint32_t height;
  uint32_t pitch;                            // 0 for a Direct3D texture: its own layout holds
  void* resourceToRegister;                  // the ID3D11Texture2D
  NV_ENC_REGISTERED_PTR registeredResource;  // out
  NV_ENC_BUFFER_FORMAT bufferFormat;
} NV_ENC_REGISTER_RESOURCE;
#define NV_ENC_REGISTER_RESOURCE_VER NVENCAPI_STRUCT_VERSION(3)

typedef struct NV_ENC_MAP_INPUT_RESOURCE {
  uint32_t version;
  NV_ENC_REGISTERED_PTR registeredResource;
  NV_ENC_INPUT_PTR mappedResource;       // out
  NV_ENC_BUFFER_FORMAT mappedBufferFmt;  // out
} NV_ENC_MAP_INPUT_RESOURCE;
#define NV_ENC_MAP_INPUT_RESOURCE_VER NVENCAPI_STRUCT_VERSION(4)

typedef struct NV_ENC_CREATE_BITSTREAM_BUFFER {
  uint32_t version;
  NV_ENC_OUTPUT_PTR bitstreamBuffer;  // out
} NV_ENC_CREATE_BITSTREAM_BUFFER;
#define NV_ENC_CREATE_BITSTREAM_BUFFER_VER NVENCAPI_STRUCT_VERSION(1)

typedef struct NV_ENC_EVENT_PARAMS {
  uint32_t version;
  void* completionEvent;
} NV_ENC_EVENT_PARAMS;
#define NV_ENC_EVENT_PARAMS_VER NVENCAPI_STRUCT_VERSION(1)

typedef struct NV_ENC_PIC_PARAMS {
  uint32_t version;
  uint32_t inputWidth;
  uint32_t inputHeight;
  uint32_t inputPitch;
  uint32_t encodePicFlags;
  uint32_t frameIdx;
  uint64_t inputTimeStamp;
  uint64_t inputDuration;
  NV_ENC_INPUT_PTR inputBuffer;
  NV_ENC_OUTPUT_PTR outputBitstream;
  void* completionEvent;
  NV_ENC_BUFFER_FORMAT bufferFmt;
  NV_ENC_PIC_STRUCT pictureStruct;
} NV_ENC_PIC_PARAMS;
#define NV_ENC_PIC_PARAMS_VER (NVENCAPI_STRUCT_VERSION(4) | (1u << 31))

typedef struct NV_ENC_LOCK_BITSTREAM {
  uint32_t version;
  uint32_t doNotWait;
  NV_ENC_OUTPUT_PTR outputBitstream;
  uint32_t frameIdx;              // out
  uint32_t bitstreamSizeInBytes;  // out
  uint64_t outputTimeStamp;       // out
  uint64_t outputDuration;        // out
  void* bitstreamBufferPtr;       // out, valid until the unlock
  NV_ENC_PIC_TYPE pictureType;    // out
} NV_ENC_LOCK_BITSTREAM;
#define NV_ENC_LOCK_BITSTREAM_VER NVENCAPI_STRUCT_VERSION(1)

typedef struct NV_ENC_SEQUENCE_PARAM_PAYLOAD {
  uint32_t version;
  uint32_t inBufferSize;
  void* spsppsBuffer;
  uint32_t* outSPSPPSPayloadSize;
} NV_ENC_SEQUENCE_PARAM_PAYLOAD;
#define NV_ENC_SEQUENCE_PARAM_PAYLOAD_VER NVENCAPI_STRUCT_VERSION(1)

typedef NVENCSTATUS (*PNVENCOPENENCODESESSIONEX)(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS* params,
                                                 void** encoder);
typedef NVENCSTATUS (*PNVENCGETENCODEPRESETCONFIGEX)(void* encoder, GUID encodeGUID, GUID presetGUID,
                                                     NV_ENC_TUNING_INFO tuningInfo,
                                                     NV_ENC_PRESET_CONFIG* config);
typedef NVENCSTATUS (*PNVENCINITIALIZEENCODER)(void* encoder, NV_ENC_INITIALIZE_PARAMS* params);
typedef NVENCSTATUS (*PNVENCGETSEQUENCEPARAMS)(void* encoder, NV_ENC_SEQUENCE_PARAM_PAYLOAD* payload);
typedef NVENCSTATUS (*PNVENCREGISTERRESOURCE)(void* encoder, NV_ENC_REGISTER_RESOURCE* params);
typedef NVENCSTATUS (*PNVENCUNREGISTERRESOURCE)(void* encoder, NV_ENC_REGISTERED_PTR resource);
typedef NVENCSTATUS (*PNVENCMAPINPUTRESOURCE)(void* encoder, NV_ENC_MAP_INPUT_RESOURCE* params);
typedef NVENCSTATUS (*PNVENCUNMAPINPUTRESOURCE)(void* encoder, NV_ENC_INPUT_PTR mapped);
typedef NVENCSTATUS (*PNVENCCREATEBITSTREAMBUFFER)(void* encoder, NV_ENC_CREATE_BITSTREAM_BUFFER* params);
typedef NVENCSTATUS (*PNVENCDESTROYBITSTREAMBUFFER)(void* encoder, NV_ENC_OUTPUT_PTR buffer);
typedef NVENCSTATUS (*PNVENCREGISTERASYNCEVENT)(void* encoder, NV_ENC_EVENT_PARAMS* params);
typedef NVENCSTATUS (*PNVENCUNREGISTERASYNCEVENT)(void* encoder, NV_ENC_EVENT_PARAMS* params);
typedef NVENCSTATUS (*PNVENCENCODEPICTURE)(void* encoder, NV_ENC_PIC_PARAMS* params);
typedef NVENCSTATUS (*PNVENCLOCKBITSTREAM)(void* encoder, NV_ENC_LOCK_BITSTREAM* params);
typedef NVENCSTATUS (*PNVENCUNLOCKBITSTREAM)(void* encoder, NV_ENC_OUTPUT_PTR buffer);
typedef NVENCSTATUS (*PNVENCDESTROYENCODER)(void* encoder);
typedef const char* (*PNVENCGETLASTERROR)(void* encoder);

// Filled by NvEncodeAPICreateInstance; the caller sets `version` first.
typedef struct NV_ENCODE_API_FUNCTION_LIST {
  uint32_t version;
  uint32_t reserved;
  PNVENCOPENENCODESESSIONEX nvEncOpenEncodeSessionEx;
  PNVENCGETENCODEPRESETCONFIGEX nvEncGetEncodePresetConfigEx;
  PNVENCINITIALIZEENCODER nvEncInitializeEncoder;
  PNVENCGETSEQUENCEPARAMS nvEncGetSequenceParams;
  PNVENCREGISTERRESOURCE nvEncRegisterResource;
  PNVENCUNREGISTERRESOURCE nvEncUnregisterResource;
  PNVENCMAPINPUTRESOURCE nvEncMapInputResource;
  PNVENCUNMAPINPUTRESOURCE nvEncUnmapInputResource;
  PNVENCCREATEBITSTREAMBUFFER nvEncCreateBitstreamBuffer;
  PNVENCDESTROYBITSTREAMBUFFER nvEncDestroyBitstreamBuffer;
  PNVENCREGISTERASYNCEVENT nvEncRegisterAsyncEvent;
  PNVENCUNREGISTERASYNCEVENT nvEncUnregisterAsyncEvent;
  PNVENCENCODEPICTURE nvEncEncodePicture;
  PNVENCLOCKBITSTREAM nvEncLockBitstream;
  PNVENCUNLOCKBITSTREAM nvEncUnlockBitstream;
  PNVENCDESTROYENCODER nvEncDestroyEncoder;
  PNVENCGETLASTERROR nvEncGetLastErrorString;
} NV_ENCODE_API_FUNCTION_LIST;
#define NV_ENCODE_API_FUNCTION_LIST_VER NVENCAPI_STRUCT_VERSION(2)

// The library's two exports, looked up by these names.
typedef NVENCSTATUS (*PNVENCODEAPIGETMAXSUPPORTEDVERSION)(uint32_t* version);
typedef NVENCSTATUS (*PNVENCODEAPICREATEINSTANCE)(NV_ENCODE_API_FUNCTION_LIST* functionList);
#define NVENC_GET_MAX_SUPPORTED_VERSION_NAME "NvEncodeAPIGetMaxSupportedVersion"
#define NVENC_CREATE_INSTANCE_NAME "NvEncodeAPICreateInstance"

#ifdef __cplusplus
}
#endif
