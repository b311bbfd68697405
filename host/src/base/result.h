// Errors as values, the one shape for the whole host: a Result<T> holds a
// value or the error text a caller passes on (to the page, to standard
// error, into a longer text); Result<void> is "done" or that text.
//
//   Result<std::string> read(...) {
//     if (...) return fail("read: " + why);
//     return text;
//   }
//   auto r = read(...);
//   if (!r) return fail(r.error());
//   use(*r);
//
// Nothing else signals success: no empty optional, no errno left behind.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace falavia {

struct Error {
  std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_).message; }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return error_.message; }

 private:
  Error error_;
  bool ok_ = true;
};

}  // namespace falavia
