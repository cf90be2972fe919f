#pragma once
// Status and Result<T>: how an operation inside the library (vfs, storage and
// the layers below them) says that it failed and why. The reason is the Win32
// error code that the caller of the replaced function is to see; only the
// fronts (the file access manager's operations and the hooks) turn a Status
// into a BOOL, a handle or an NTSTATUS and the thread's last error. Nothing
// inside calls SetLastError to report.
#include <cstdint>
#include <utility>

namespace quillon {

class [[nodiscard]] Status {
public:
    // Done, as Done() is.
    constexpr Status() : m_error(0) { }
    static constexpr Status Done() { return Status(0); }
    // A failure, with its Win32 error code; 0 is no reason and becomes
    // ERROR_INTERNAL_ERROR, so that a failure never reads as done.
    static constexpr Status Failed(uint32_t error) { return Status(error != 0 ? error : kInternalError); }

    constexpr bool Ok() const { return m_error == 0; }
    // 0 when done.
    constexpr uint32_t Error() const { return m_error; }

    constexpr bool operator==(const Status &other) const { return m_error == other.m_error; }
    constexpr bool operator!=(const Status &other) const { return m_error != other.m_error; }

private:
    static constexpr uint32_t kInternalError = 1359;  // ERROR_INTERNAL_ERROR
    explicit constexpr Status(uint32_t error) : m_error(error) { }
    uint32_t m_error;
};

// A value, or the Status of a failure that gave none.
template <typename T> class [[nodiscard]] Result {
public:
    Result(T value) : m_status(Status::Done()), m_value(std::move(value)) { }
    // REQUIRES: failed is a failure (a done status would carry no value).
    Result(Status failed) : m_status(failed.Ok() ? Status::Failed(0) : failed), m_value() { }

    bool Ok() const { return m_status.Ok(); }
    uint32_t Error() const { return m_status.Error(); }
    Status GetStatus() const { return m_status; }
    // REQUIRES: Ok().
    const T &Value() const { return m_value; }

private:
    Status m_status;
    T m_value;
};

}  // namespace quillon
