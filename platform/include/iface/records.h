#pragma once
// Records crossing the library boundaries: packed, little-endian, owned by the
// caller. Pointer fields are native pointers, so a record holding one is
// larger here than its 32-bit size (each size is pinned below).
#include <cstdint>

#pragma pack(push, 1)

// --- updater <-> HLVDm <-> HLVCmd ---------------------------------------
struct ThreadInfo {
  uint32_t thread_id;
  uint32_t thread_handle;
};

struct LoginInfo {
  uint16_t value;
  uint8_t bytes[3];
};

struct FlashLibRequest {
  uint8_t byte0;  // passed to the target unchanged
  uint32_t flash_start;
};

struct FlashLibInfo {
  uint16_t id[4];  // identifier 1..4
};

struct FlashLibSelection {
  uint16_t id1;
  uint16_t id4;
};

struct EraseFailure {
  uint32_t address;
  uint32_t code;  // the target's byte, zero-extended
};

struct EraseResult {
  uint16_t count;
  EraseFailure* list;  // allocated by the command library
};

struct ExitRequest {
  uint8_t mode;
  uint32_t value;
};

// --- HEX image ------------------------------------------------------------
struct HexSector {
  uint32_t first;
  uint32_t last;  // inclusive
  uint32_t size;
};

struct HexFileInfo {
  uint32_t image_size;
  uint32_t sector_count;
  HexSector* sectors;  // allocated by HLVDm
};

// --- flash geometry -------------------------------------------------------
struct SectorBlock {
  uint32_t start;
  uint32_t sector_size;
  uint16_t sector_count;
};

struct SectorInfos {
  uint8_t reserved[32];
  uint32_t flash_size;
  uint32_t flash_id;
  uint16_t block_count;
  SectorBlock* blocks;  // allocated by HLVDm
};

struct GeneralInfos {
  char module_name[32];
  char microcontroller[32];
  int32_t flash_mode;
};

struct AddressRange {
  uint32_t first;
  uint32_t last;
};

struct ProtectedAreas {
  uint16_t protected_count;
  uint16_t no_access_count;
  AddressRange* protected_areas;  // allocated by HLVDm, null when none
  AddressRange* no_access_areas;  // allocated by HLVDm, null when none
};

// --- operations -------------------------------------------------------------
struct ProgChunk {
  uint32_t address;
  uint16_t length;
  uint8_t* data;
};

struct EraseRange {
  uint32_t first;
  uint32_t last;
  uint32_t value;  // passed to the target unchanged
};

struct ReadRequest {
  uint32_t address;
  uint32_t length;
};

struct ReadBuffer {
  uint32_t count;
  uint8_t* buffer;
};

struct BaseAddressRecord {
  uint32_t flash_start;
  uint8_t flash_mode;
};

struct PasswordRecord {
  uint32_t length;
  uint8_t* bytes;
};

struct StatusRequest {
  uint32_t first;
  uint32_t last;
  uint32_t sector_size;
};

struct StatusEntry {
  uint32_t sector_id;
  uint8_t status;
};

struct StatusResult {
  uint16_t count;
  StatusEntry* list;  // allocated by the command library
};

#pragma pack(pop)

constexpr unsigned kPtr = sizeof(void*);
static_assert(sizeof(ThreadInfo) == 8);
static_assert(sizeof(LoginInfo) == 5);
static_assert(sizeof(FlashLibRequest) == 5);
static_assert(sizeof(FlashLibInfo) == 8);
static_assert(sizeof(FlashLibSelection) == 4);
static_assert(sizeof(EraseFailure) == 8);
static_assert(sizeof(EraseResult) == 2 + kPtr);
static_assert(sizeof(ExitRequest) == 5);
static_assert(sizeof(HexSector) == 12);
static_assert(sizeof(HexFileInfo) == 8 + kPtr);
static_assert(sizeof(SectorBlock) == 10);
static_assert(sizeof(SectorInfos) == 42 + kPtr);
static_assert(sizeof(GeneralInfos) == 68);
static_assert(sizeof(AddressRange) == 8);
static_assert(sizeof(ProtectedAreas) == 4 + 2 * kPtr);
static_assert(sizeof(ProgChunk) == 6 + kPtr);
static_assert(sizeof(EraseRange) == 12);
static_assert(sizeof(ReadRequest) == 8);
static_assert(sizeof(ReadBuffer) == 4 + kPtr);
static_assert(sizeof(BaseAddressRecord) == 5);
static_assert(sizeof(PasswordRecord) == 4 + kPtr);
static_assert(sizeof(StatusRequest) == 12);
static_assert(sizeof(StatusEntry) == 5);
static_assert(sizeof(StatusResult) == 2 + kPtr);
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are little-endian");
