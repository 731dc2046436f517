// One owner for one file descriptor: closed when the owner goes away, handed
// on by moving, never closed twice. Where the outcome of the close matters (a
// write the disk refuses can show only there), Close() says it.
#pragma once

namespace kv {

class TUniqueFd {
public:
    TUniqueFd() = default;
    explicit TUniqueFd(int fd) : FFd(fd) {}
    ~TUniqueFd() { Reset(); }
    TUniqueFd(TUniqueFd&& other) noexcept : FFd(other.Release()) {}
    TUniqueFd& operator=(TUniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    TUniqueFd(const TUniqueFd&) = delete;
    TUniqueFd& operator=(const TUniqueFd&) = delete;

    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    explicit operator bool() const { return Valid(); }

    // Gives the descriptor up without closing it.
    int Release() {
        int fd = FFd;
        FFd = -1;
        return fd;
    }
    // Closes the one held (if any) and takes `fd`.
    void Reset(int fd = -1);
    // Closes now. False when the close failed (errno in *err); the descriptor
    // is gone either way. Nothing held: true.
    bool Close(int* err = nullptr);

private:
    int FFd = -1;
};

}  // namespace kv
