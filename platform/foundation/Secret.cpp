/*
 * Implements the wiping buffer behind the secret types: each buffer is calloc'd with one extra
 * byte for the zero terminator, grown by copying into a fresh buffer and wiping the old one, and
 * wiped over its capacity plus terminator before it is cleared or freed. Secret comparison XORs
 * every byte, so its time depends only on the lengths.
 */
#include "platform/foundation/Secret.h"

#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace qv {
namespace detail {

void wipeMemory(void* data, std::size_t size) {
  if (data && size) ::explicit_bzero(data, size);
}

unsigned char* WipingBuffer::emptyBytes() {
  // data() of an empty secret: one zero byte, so c_str() is "" without a buffer. Never written:
  // every write first reserves a buffer of the secret's own.
  static unsigned char zero = 0;
  return &zero;
}

WipingBuffer::~WipingBuffer() { release(); }

WipingBuffer::WipingBuffer(WipingBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

WipingBuffer& WipingBuffer::operator=(WipingBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void WipingBuffer::reserve(std::size_t capacity) {
  // The data_ check makes reserve(0) on an empty buffer still allocate its terminator byte.
  if (capacity <= capacity_ && data_) return;
  // capacity + 1 would wrap to 0 here.
  if (capacity == std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
  // calloc zeroes the new bytes, so the terminator and the unused tail are already 0.
  auto* fresh = static_cast<unsigned char*>(std::calloc(capacity + 1, 1));
  if (!fresh) throw std::bad_alloc();
  if (data_) {
    std::memcpy(fresh, data_, size_);
    wipeMemory(data_, capacity_ + 1);
    std::free(data_);
  }
  data_ = fresh;
  capacity_ = capacity;
}

void WipingBuffer::append(const void* data, std::size_t size) {
  if (size == 0) return;
  // Rejects sizes for which needed + 1 would overflow size_t.
  if (size > std::numeric_limits<std::size_t>::max() - size_ - 1) throw std::bad_alloc();
  const std::size_t needed = size_ + size;
  // Grow geometrically so that appending piece by piece costs few wiped copies.
  if (needed > capacity_ || !data_) reserve(needed > capacity_ ? std::max(needed, capacity_ * 2) : capacity_);
  std::memcpy(data_ + size_, data, size);
  size_ = needed;
  data_[size_] = 0;
}

void WipingBuffer::resize(std::size_t size) {
  if (size > size_) {
    reserve(std::max(size, capacity_));
    // Zeroes the grown part and the new terminator: from size 3 to 5, bytes 3 to 5.
    std::memset(data_ + size_, 0, size - size_ + 1);
  } else if (data_) {
    // The wiped tail leaves a 0 at the new size, which becomes the terminator.
    wipeMemory(data_ + size, size_ - size);
  }
  size_ = size;
}

void WipingBuffer::clear() {
  if (data_) wipeMemory(data_, capacity_ + 1);
  size_ = 0;
}

void WipingBuffer::release() {
  if (data_) {
    wipeMemory(data_, capacity_ + 1);
    std::free(data_);
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
}

}  // namespace detail

namespace {
bool constantTimeEquals(const unsigned char* a, std::size_t aSize, const unsigned char* b, std::size_t bSize) {
  if (aSize != bSize) return false;
  unsigned char diff = 0;
  // OR-accumulates the XOR of every pair, with no early exit.
  for (std::size_t i = 0; i < aSize; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}
}  // namespace

bool SecretString::equals(std::string_view other) const {
  return constantTimeEquals(buffer_.data(), buffer_.size(), reinterpret_cast<const unsigned char*>(other.data()),
                            other.size());
}

bool SecretBytes::equals(std::span<const std::uint8_t> other) const {
  return constantTimeEquals(buffer_.data(), buffer_.size(), other.data(), other.size());
}

}  // namespace qv
