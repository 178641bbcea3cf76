#pragma once
/// Error values that cross module edges: a failure is a value, not an exception.

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace util {

/// One failure: `code` is the errno value for file-system and process errors
/// (0 when no system error applies); `message` is the text shown to the user.
struct Error {
  int code = 0;
  std::string message;

  bool not_found() const { return code == ENOENT; }
};

/// A failure that no system error stands behind, worded for the user.
inline Error plain_error(std::string message) { return Error{0, std::move(message)}; }

/// The system's own wording of an errno value ("No such file or directory").
std::string system_error_text(int code);
/// An `Error` for an errno value, worded by the system.
Error system_error(int code);

/// Holds either a value or an `Error`.
template <class T>
class Result {
 public:
  Result(T value) : data_(std::move(value)) {}
  Result(Error error) : data_(std::move(error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  const Error& error() const { return std::get<1>(data_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, Error> data_;
};

/// Success carries nothing.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Status(Unit{}); }

}  // namespace util
