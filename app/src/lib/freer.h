#pragma once
// Ownership of a C library's object: Owned<CURL, curl_easy_cleanup> frees it with its own
// release function when it goes.
#include <memory>

template <auto release>
struct Freer {
  template <class T>
  void operator()(T* p) const { release(p); }
};

template <class T, auto release>
using Owned = std::unique_ptr<T, Freer<release>>;
