/*
 * Carries either a value or an error message out of a call, without exceptions. A function returns
 * a plain value or fail(...), and the implicit constructors wrap either one. Callers test the
 * result first and then read the side it holds.
 */
#pragma once
// Outcome of an operation: a value, or one human-readable message.
#include <string>
#include <utility>
#include <variant>

namespace ravlin {

struct Failure {
    std::string message;
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }

template <class T>
class Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure f) : v_(std::in_place_index<1>, std::move(f)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Throws std::bad_variant_access when this holds a Failure, as error() does on a success.
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const std::string& error() const { return std::get<1>(v_).message; }

private:
    std::variant<T, Failure> v_;
};

template <>
class Result<void> {
public:
    Result() = default;
    Result(Failure f) : ok_(false), error_(std::move(f.message)) {}
    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    // Empty on success, where the general template would throw.
    const std::string& error() const { return error_; }

private:
    bool ok_ = true;
    std::string error_;
};

using Status = Result<void>;

}  // namespace ravlin
