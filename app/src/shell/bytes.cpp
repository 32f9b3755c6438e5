/*
 * Wraps a GBytes reference so that copies share one buffer, released with its last holder.
 */
#include "shell/bytes.h"

#include <glib.h>

#include <utility>

namespace shell {

Bytes::Bytes(std::string bytes) {
  // The string object moves to the heap because short strings keep their bytes inside themselves.
  auto* heap = new std::string(std::move(bytes));
  bytes_ = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                      [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
}

Bytes Bytes::adopt(GBytes* bytes) {
  Bytes b;
  b.bytes_ = bytes;
  return b;
}

Bytes::Bytes(const Bytes& other) : bytes_(other.bytes_ ? g_bytes_ref(other.bytes_) : nullptr) {}
Bytes::Bytes(Bytes&& other) noexcept : bytes_(std::exchange(other.bytes_, nullptr)) {}

// Taking other by value serves copy, move and self-assignment; the old reference goes with it.
Bytes& Bytes::operator=(Bytes other) noexcept {
  std::swap(bytes_, other.bytes_);
  return *this;
}

Bytes::~Bytes() {
  if (bytes_) g_bytes_unref(bytes_);
}

const char* Bytes::data() const {
  const void* p = bytes_ ? g_bytes_get_data(bytes_, nullptr) : nullptr;
  // Never null, even when empty.
  return p ? static_cast<const char*>(p) : "";
}

size_t Bytes::size() const { return bytes_ ? g_bytes_get_size(bytes_) : 0; }

}  // namespace shell
