#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

/// An error as a value: a message and, optionally, the inner error it wraps.
/// Each level that hands an error upward wraps it with a prefix naming its
/// own step, so the message reads from the outside in.
class [[nodiscard]] Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  /// "prefix: inner message", keeping `inner` reachable.
  static Error wrap(std::string_view prefix, Error inner) {
    std::string message{prefix};
    message += ": ";
    message += inner.message_;
    Error outer{std::move(message)};
    outer.inner_ = std::make_shared<const Error>(std::move(inner));
    return outer;
  }

  const std::string& message() const { return message_; }
  /// The wrapped error, or null for an innermost one.
  const Error* inner() const { return inner_.get(); }

 private:
  std::string message_;
  std::shared_ptr<const Error> inner_;  // Immutable, so sharing on copy is safe.
};

/// No error, or one.
using MaybeError = std::optional<Error>;

/// A value or the error that prevented it.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : state_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return std::holds_alternative<T>(state_); }
  T& value() { return std::get<T>(state_); }
  const Error& error() const { return std::get<Error>(state_); }
  Error takeError() { return std::move(std::get<Error>(state_)); }

 private:
  std::variant<T, Error> state_;
};
