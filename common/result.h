// A value or the error that prevented it: the way every layer reports failure.
//
// Errors are values here, never exceptions that cross a layer. A function that
// can fail returns Result<T, E>; the caller tests ok() and then reads value()
// or error(). Reading the wrong side is a programming error (asserted). A
// call that only succeeds or fails returns Result<Done, E>, not an optional
// error; one whose failure is only told in words fails with an
// ErrorMessage.
#ifndef ORVANE_COMMON_RESULT_H_
#define ORVANE_COMMON_RESULT_H_

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvane {

// Wraps an error so that Result<T, E> can be built from it even when T and E
// could be confused (for example both strings).
template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value)
      : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F>>>
  Result(Failure<F> failure)  // NOLINT: implicit by design
      : state_(std::in_place_index<1>, std::move(failure.error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(state_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, E> state_;
};

// For operations that return nothing on success.
struct Done {};

// The error of a call that can only say in words what went wrong: a
// complete sentence for the user, unless the call says otherwise.
struct ErrorMessage {
  std::string text;

  friend bool operator==(const ErrorMessage&, const ErrorMessage&) = default;
};

}  // namespace orvane

#endif  // ORVANE_COMMON_RESULT_H_
