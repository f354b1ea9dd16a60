#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace norvane {

// An error value with an English message. An error built on another keeps it as its cause and
// reads "context: cause".
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  static Error wrap(std::string_view context, Error cause) {
    Error e(std::string(context) + ": " + cause.message());
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// A value, or the error that prevented it; Result<void> for an operation without a value.
// `if (!result)` always means failure.
template <typename T>
using Result = std::expected<T, Error>;

// The failure to return from a function that gives a Result: `return fail("text");`.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace norvane
