#pragma once
// What an operation of the file access manager did with a replaced call:
// served it, with the value the caller gets, or passed it to the real function
// (the value is then unused). Made with Serve(v) and PassThrough().
#include <utility>

namespace quillon {

struct PassThroughResult { };
template <typename U> struct ServedValue {
    U value;
};

// The call goes to the real function.
constexpr PassThroughResult PassThrough()
{
    return {};
}
// The call is served: the caller gets value.
template <typename U> ServedValue<U> Serve(U value)
{
    return {std::move(value)};
}

template <typename T> struct Served {
    Served(PassThroughResult) : passThrough(true), value() { }
    template <typename U> Served(ServedValue<U> served) : passThrough(false), value(std::move(served.value)) { }

    bool passThrough;
    T value;
};

}  // namespace quillon
