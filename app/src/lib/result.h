/*
 * Holds either a value or an Err, and lets a function return either one directly through the
 * implicit constructors. Callers test the result before reading it, or use TRY and TRY_ASSIGN,
 * which return the error from the enclosing function; that function must itself return something
 * an Err converts to.
 */
#pragma once
// Every fallible operation of the app returns its value or one line of English text.
#include <string>
#include <utility>
#include <variant>

// A type of its own, so that a Result<std::string> can tell a failure from a value.
struct Err {
  std::string text;
};

inline Err fail(std::string text) { return Err{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Err e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // On a failed result std::get throws std::bad_variant_access, as error() does on a successful
  // one.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_).text; }
  Err take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Err> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Err e) : err_(std::move(e.text)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // Empty on success; unlike the general template, this does not throw.
  const std::string& error() const { return err_; }
  Err take_error() && { return Err{std::move(err_)}; }

 private:
  std::string err_;
  bool failed_ = false;
};

// Propagates a failure of `expr` to the caller; `var` then holds the value.
#define TRY_ASSIGN(var, expr)                                  \
  auto var##_result_ = (expr);                                 \
  if (!var##_result_) return std::move(var##_result_).take_error(); \
  auto var = std::move(var##_result_).value()

#define TRY(expr)                                              \
  do {                                                         \
    auto try_result_ = (expr);                                 \
    if (!try_result_) return std::move(try_result_).take_error(); \
  } while (0)
