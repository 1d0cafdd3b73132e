// The line reader over any bytes from the service, with small buffers: every
// line is NUL-terminated inside its buffer and holds no CR or LF.
#include "connections/connection.h"
#include "connections/exceptions.h"
#include "kestrane.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
class byte_source final : public kestrane::connection {
  public:
    byte_source(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    char readbyte() override {
        if (position_ == size_) throw kestrane::kstn_xcpt_conn_closed();
        return static_cast<char>(data_[position_++]);
    }
    void recvfile(const char*) override {}
    void sendstr(const char*) override {}

  private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Truncation boxes are answered at once instead of going to stderr.
    kestrane_set_message_box_handler(
        [](void*, void*, const char*, const char*, int, int) { return KESTRANE_IDOK; }, nullptr);
    if (size == 0) return 0;
    const int buffer_size = 1 + data[0] % 16; // small, so that truncation happens
    byte_source source(data + 1, size - 1);
    std::vector<char> buffer(buffer_size);
    try {
        for (;;) {
            source.cin(buffer.data(), buffer_size);
            const void* end = std::memchr(buffer.data(), '\0', buffer.size());
            if (end == nullptr) std::abort();
            if (std::strpbrk(buffer.data(), "\r\n") != nullptr) std::abort();
        }
    } catch (const kestrane::kstn_xcpt_conn_closed&) {
    }
    return 0;
}
