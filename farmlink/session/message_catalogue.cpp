/*
 * Expands message_catalogue.def into one constant table, which the lookups below search from front
 * to back.
 */
#include "session/message_catalogue.h"

namespace farmlink {

namespace {

constexpr MessageInfo kCatalogue[] = {
#define FARMLINK_MESSAGE(number, name, delivery) {number, #name, Delivery::delivery},
#include "session/message_catalogue.def"
#undef FARMLINK_MESSAGE
};

}  // namespace

const MessageInfo* messageCatalogue(int* count) {
  if (count) *count = int(sizeof kCatalogue / sizeof kCatalogue[0]);
  return kCatalogue;
}

const MessageInfo* findMessage(int32_t number) {
  for (const MessageInfo& info : kCatalogue)
    if (info.number == number) return &info;
  return nullptr;
}

const char* messageName(int32_t number) {
  const MessageInfo* info = findMessage(number);
  return info ? info->name : "unknown";
}

bool isInternalOnly(int32_t number) {
  // Covers types that have no table entry. A positive number without an entry gives false, as 4100
  // does: the answer tells who may queue a type, not whether the type exists.
  if (number <= 0) return true;
  const MessageInfo* info = findMessage(number);
  return info && (info->delivery == Delivery::OwnQueue || info->delivery == Delivery::Internal);
}

}  // namespace farmlink
