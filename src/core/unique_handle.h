#pragma once
// A move-only owner of one system handle, released exactly once. What a handle is and how it is
// released comes from a traits type:
//
//   struct Traits {
//       using Handle = ...;                          // a small copyable value (a pointer, an int)
//       static Handle invalid() noexcept;            // the value that owns nothing
//       bool close(Handle h) const noexcept;         // releases h; false when the system refused
//   };
//
// The traits object is kept beside the handle and moves with it, so a release call that needs
// more than the handle (ReleaseDC needs the window the DC came from) gets it from there. The
// destructor never throws; close() reports whether the release succeeded (a file's late write
// error shows up there).
#include <utility>

namespace tavvy {

template <typename Traits>
class UniqueHandle {
public:
    using Handle = typename Traits::Handle;

    UniqueHandle() noexcept : handle_(Traits::invalid()) {}
    explicit UniqueHandle(Handle handle, Traits traits = Traits{}) noexcept
        : handle_(handle), traits_(std::move(traits)) {}
    ~UniqueHandle() { close(); }

    UniqueHandle(UniqueHandle&& other) noexcept
        : handle_(std::exchange(other.handle_, Traits::invalid())), traits_(std::move(other.traits_)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, Traits::invalid());
            traits_ = std::move(other.traits_);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    Handle get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != Traits::invalid(); }
    const Traits& traits() const noexcept { return traits_; }

    // Releases the handle owned now (if any) and takes handle, to be released with the same
    // traits. Resetting to the handle already owned keeps it open (it is still released once).
    void reset(Handle handle = Traits::invalid()) noexcept {
        const Handle old = std::exchange(handle_, handle);
        if (old != Traits::invalid() && old != handle) traits_.close(old);
    }

    // Gives the handle up without releasing it; the caller releases it.
    [[nodiscard]] Handle release() noexcept { return std::exchange(handle_, Traits::invalid()); }

    // Releases the handle now; true when there was none or the release succeeded.
    bool close() noexcept {
        const Handle old = std::exchange(handle_, Traits::invalid());
        return old == Traits::invalid() || traits_.close(old);
    }

private:
    Handle handle_;
    Traits traits_{};
};

}  // namespace tavvy
