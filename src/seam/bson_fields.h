#pragma once
// Reading one field of a document that the driver handed over.

#include <mongoc/mongoc.h>

#include <cstdint>
#include <string>

namespace bson_fields {

/// The string at `key`, or empty when there is none or it holds another type.
inline std::string text(const bson_t* document, const char* key) {
  bson_iter_t it;
  if (!bson_iter_init_find(&it, document, key) || !BSON_ITER_HOLDS_UTF8(&it)) return {};
  std::uint32_t length = 0;
  const char* value = bson_iter_utf8(&it, &length);
  return {value, length};
}

/// Whether `key` holds a value that reads as true.
inline bool flag(const bson_t* document, const char* key) {
  bson_iter_t it;
  return bson_iter_init_find(&it, document, key) && bson_iter_as_bool(&it);
}

}  // namespace bson_fields
