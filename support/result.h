// Result<T>: what a step that can fail gives back - its value, or the reason
// it failed as the sysop or the caller is to read it. One way for every such
// step, instead of out-parameters, empty strings that mean success and
// optionals beside an error number. It is std::expected<T, E> (E a reason text
// unless the step needs another kind of reason)
// where the standard library has it, and a small type with the same
// members (has_value, operator bool, value, operator*, operator->, error)
// where it has not; either way the compiler warns of a Result thrown away.
//
//   Result<Socket> Bind(...) { if (...) return Failed("no room"); return socket; }
//   Result<> Check(...) { ...; return {}; }
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <version>

#if defined(__cpp_lib_expected) && __cpp_lib_expected >= 202202L
#include <expected>
#else
#include <optional>
#include <variant>
#endif

namespace tarnell {

#if defined(__cpp_lib_expected) && __cpp_lib_expected >= 202202L

template <class E>
using Unexpected = std::unexpected<E>;
template <class T, class E>
using ExpectedBase = std::expected<T, E>;

#else

// The failure side, as std::unexpected holds it.
template <class E>
class Unexpected {
 public:
  explicit Unexpected(E e) : error_(std::move(e)) {}
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

// A value or an error, as much of std::expected as the door uses.
template <class T, class E>
class ExpectedBase {
 public:
  ExpectedBase() : v_(std::in_place_index<0>) {}
  ExpectedBase(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  ExpectedBase(Unexpected<E> u) : v_(std::in_place_index<1>, std::move(u).error()) {}  // NOLINT
  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class ExpectedBase<void, E> {
 public:
  ExpectedBase() = default;
  ExpectedBase(Unexpected<E> u) : error_(std::move(u).error()) {}  // NOLINT: implicit
  bool has_value() const { return !error_; }
  explicit operator bool() const { return has_value(); }
  void value() const {}
  const E& error() const { return *error_; }

 private:
  std::optional<E> error_;
};

#endif

// A step's value or why it failed; Result<> for a step with no value. The
// reason is a text unless the caller needs something else (a kit status, an
// errno it turns into its own number): Result<Port, KitCode>.
template <class T = void, class E = std::string>
class [[nodiscard]] Result : public ExpectedBase<T, E> {
 public:
  using ExpectedBase<T, E>::ExpectedBase;
};

// The failure of a step, with its reason: `return Failed("...");`.
inline Unexpected<std::string> Failed(std::string why) {
  return Unexpected<std::string>(std::move(why));
}

// The failure of a step whose reason is no text: `return Failed(KitCode::kX);`.
template <class E>
requires(!std::is_convertible_v<E, std::string>) Unexpected<E> Failed(E why) {
  return Unexpected<E>(std::move(why));
}

}  // namespace tarnell
