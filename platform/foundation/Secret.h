#pragma once
// Key material, passcodes and passwords live in these types and nowhere else.
//
// A secret is held in one heap buffer that this type owns. The buffer is wiped (explicit_bzero, which
// the compiler may not drop) when the secret is destroyed, cleared, moved from, or outgrows its
// buffer: growing copies into a new buffer and wipes the old one, so no stale copy is left behind in
// freed memory the way std::string's reallocation leaves one. Reserve the final size up front where it
// is known (reserve()), so that building a statement around a key never reallocates at all.
//
// Secrets are not copyable (copies are how keys leak); move them, or copy explicitly with
// duplicate(). They have no stream operator and no conversion to std::string, so a secret cannot
// slip into a log line by accident. Any thread may use a secret it owns; one secret is not to be
// used by two threads at once.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qv {

namespace detail {
// The shared buffer behind SecretString and SecretBytes: `size_` bytes in use, `capacity_` owned,
// always followed by one zero byte so that a SecretString can be handed to C as text.
class WipingBuffer {
 public:
  WipingBuffer() = default;
  ~WipingBuffer();
  WipingBuffer(WipingBuffer&& other) noexcept;
  WipingBuffer& operator=(WipingBuffer&& other) noexcept;
  WipingBuffer(const WipingBuffer&) = delete;
  WipingBuffer& operator=(const WipingBuffer&) = delete;

  void reserve(std::size_t capacity);
  void append(const void* data, std::size_t size);
  void resize(std::size_t size);  // new bytes are zero
  void clear();                   // wipes; keeps the buffer
  void release();                 // wipes and frees the buffer

  unsigned char* data() { return data_ ? data_ : emptyBytes(); }
  const unsigned char* data() const { return data_ ? data_ : emptyBytes(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

 private:
  static unsigned char* emptyBytes();
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Overwrites `size` bytes at `data` with zeros in a way the optimiser keeps.
void wipeMemory(void* data, std::size_t size);
}  // namespace detail

class SecretString {
 public:
  SecretString() = default;
  // Copies `text`. The caller remains responsible for wiping its own copy.
  explicit SecretString(std::string_view text) { append(text); }
  SecretString(SecretString&&) noexcept = default;
  SecretString& operator=(SecretString&&) noexcept = default;

  // An explicit copy, for the rare place that must keep two.
  SecretString duplicate() const { return SecretString(view()); }

  void reserve(std::size_t capacity) { buffer_.reserve(capacity); }
  SecretString& append(std::string_view text) {
    buffer_.append(text.data(), text.size());
    return *this;
  }
  SecretString& append(char c) { return append(std::string_view(&c, 1)); }
  void clear() { buffer_.clear(); }

  // Zero-terminated text, valid until the next change of this secret.
  const char* c_str() const { return reinterpret_cast<const char*>(buffer_.data()); }
  std::string_view view() const { return {c_str(), buffer_.size()}; }
  std::size_t size() const { return buffer_.size(); }
  bool empty() const { return buffer_.size() == 0; }
  std::size_t capacity() const { return buffer_.capacity(); }

  // Compares in time that depends only on the lengths, not on where the texts differ.
  bool equals(std::string_view other) const;

 private:
  detail::WipingBuffer buffer_;
};

class SecretBytes {
 public:
  SecretBytes() = default;
  // `size` zero bytes, to be filled through data().
  explicit SecretBytes(std::size_t size) { buffer_.resize(size); }
  // Copies `bytes`. The caller remains responsible for wiping its own copy.
  explicit SecretBytes(std::span<const std::uint8_t> bytes) { append(bytes); }
  SecretBytes(SecretBytes&&) noexcept = default;
  SecretBytes& operator=(SecretBytes&&) noexcept = default;

  SecretBytes duplicate() const { return SecretBytes(span()); }

  void reserve(std::size_t capacity) { buffer_.reserve(capacity); }
  SecretBytes& append(std::span<const std::uint8_t> bytes) {
    buffer_.append(bytes.data(), bytes.size());
    return *this;
  }
  void resize(std::size_t size) { buffer_.resize(size); }
  void clear() { buffer_.clear(); }

  std::uint8_t* data() { return buffer_.data(); }
  const std::uint8_t* data() const { return buffer_.data(); }
  std::span<const std::uint8_t> span() const { return {data(), size()}; }
  std::size_t size() const { return buffer_.size(); }
  bool empty() const { return buffer_.size() == 0; }

  bool equals(std::span<const std::uint8_t> other) const;

 private:
  detail::WipingBuffer buffer_;
};

// A std::string copy of secret text for an interface that takes only std::string, wiped when it goes.
// Keep it to the one call that needs it; it is not a place to keep a secret.
class PlainSecretText {
 public:
  explicit PlainSecretText(const SecretString& secret) : text_(secret.view()) {}
  explicit PlainSecretText(std::string_view text) : text_(text) {}
  // Takes over a string that already holds a secret; its buffer is wiped with this object.
  explicit PlainSecretText(std::string&& text) : text_(std::move(text)) {}
  ~PlainSecretText() { detail::wipeMemory(text_.data(), text_.size()); }
  PlainSecretText(const PlainSecretText&) = delete;
  PlainSecretText& operator=(const PlainSecretText&) = delete;

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace qv
