#pragma once
// Result<T>: what an operation on the host that can fail gives back, the value or an Error that
// says why in one line a sysop can read. A caller must look at it ([[nodiscard]]); taking the
// value of a failure, or the error of a success, is a fault in the caller and throws.
//
//   Result<FileOwner> owner = LookUpFileOwner(text);
//   if (!owner) return Error{"--owner " + text + ": " + owner.error().message};
//   Give(path, *owner);
//
// Status is Result<void>: success carries nothing. A failure passes up as it is:
//   if (Status made = MakeDir(dir); !made) return made.error();
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

struct Error {
  std::string message;
};

template <class T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::remove_cv_t<T>, Error>, "a Result holds a value or an Error");

 public:
  // From anything a T is made of (a string literal for Result<std::string>, a derived pointer).
  template <class U = T>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Error> &&
           !std::is_same_v<std::remove_cvref_t<U>, Result>) Result(U&& value)
      : held_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(Error error) : held_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return held_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(held_); }
  const T& value() const& { return std::get<0>(held_); }
  // Moved out of a temporary by value, so that `for (x : Make().value())` holds no reference
  // into a Result that is gone.
  T value() && { return std::get<0>(std::move(held_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(held_); }

 private:
  std::variant<T, Error> held_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  const Error& error() const { return error_.value(); }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

// The success of a Status, where `return {};` would not say what it means.
inline Status Ok() {
  return {};
}
