#pragma once
// Immutable bytes shared by reference count (a GBytes underneath): copies share one buffer, so
// a page's raw body travels from the web process's message to a worker without a copy.
#include <cstddef>
#include <string>
#include <string_view>

typedef struct _GBytes GBytes;

namespace shell {

class Bytes {
 public:
  Bytes() = default;
  // Takes the string over, without copying its bytes.
  explicit Bytes(std::string bytes);
  // Takes over one reference of `bytes`.
  static Bytes adopt(GBytes* bytes);

  Bytes(const Bytes& other);
  Bytes(Bytes&& other) noexcept;
  Bytes& operator=(Bytes other) noexcept;
  ~Bytes();

  const char* data() const;
  size_t size() const;
  bool empty() const { return size() == 0; }
  std::string_view view() const { return {data(), size()}; }
  const unsigned char* begin() const { return reinterpret_cast<const unsigned char*>(data()); }
  const unsigned char* end() const { return begin() + size(); }
  GBytes* get() const { return bytes_; }  // borrowed; none when empty and default-made

 private:
  GBytes* bytes_ = nullptr;
};

}  // namespace shell
