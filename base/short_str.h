#pragma once
// ShortStr: the system's text value. A length of 0 to 255 and that many code page 437 bytes,
// held in place (no heap). Positions in the system's own algorithms are 1-based; the accessors
// here are 0-based like the standard library's, and every operation clamps to the 255-byte
// capacity instead of growing, so no text can ever run past its storage.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

class ShortStr {
 public:
  static constexpr std::size_t kCapacity = 255;

  constexpr ShortStr() = default;
  constexpr ShortStr(const char* text) { Assign(std::string_view(text)); }  // NOLINT
  constexpr ShortStr(std::string_view text) { Assign(text); }               // NOLINT
  ShortStr(const std::string& text) { Assign(text); }                       // NOLINT

  constexpr std::size_t size() const { return len_; }
  constexpr bool empty() const { return len_ == 0; }
  constexpr const char* data() const { return data_.data(); }
  constexpr std::string_view view() const { return {data_.data(), len_}; }
  std::string str() const { return std::string(view()); }
  // Byte at a 0-based index, as an unsigned code page 437 value; 0 past the end.
  constexpr std::uint8_t at(std::size_t i) const {
    return i < len_ ? static_cast<std::uint8_t>(data_[i]) : 0;
  }
  constexpr char operator[](std::size_t i) const { return i < len_ ? data_[i] : '\0'; }
  constexpr char back() const { return len_ ? data_[len_ - 1] : '\0'; }

  constexpr void clear() { len_ = 0; }
  constexpr void Assign(std::string_view text) {
    len_ = static_cast<std::uint8_t>(std::min(text.size(), kCapacity));
    for (std::size_t i = 0; i < len_; ++i) data_[i] = text[i];
  }
  // Appends what fits; the rest is dropped.
  constexpr ShortStr& operator+=(std::string_view text) {
    std::size_t n = std::min(text.size(), kCapacity - len_);
    for (std::size_t i = 0; i < n; ++i) data_[len_ + i] = text[i];
    len_ = static_cast<std::uint8_t>(len_ + n);
    return *this;
  }
  constexpr ShortStr& operator+=(const ShortStr& text) { return *this += text.view(); }
  constexpr ShortStr& operator+=(const char* text) { return *this += std::string_view(text); }
  ShortStr& operator+=(const std::string& text) { return *this += std::string_view(text); }
  constexpr ShortStr& operator+=(char c) {
    if (len_ < kCapacity) data_[len_++] = c;
    return *this;
  }
  constexpr void push_back(char c) { *this += c; }
  constexpr void pop_back() {
    if (len_) --len_;
  }
  // Cuts the text to at most n characters.
  constexpr void Truncate(std::size_t n) {
    if (n < len_) len_ = static_cast<std::uint8_t>(n);
  }
  constexpr void SetChar(std::size_t i, char c) {
    if (i < len_) data_[i] = c;
  }
  // Characters from a 0-based position, at most n of them; empty when pos is past the end.
  constexpr ShortStr Sub(std::size_t pos, std::size_t n = kCapacity) const {
    if (pos >= len_) return {};
    return ShortStr(view().substr(pos, n));
  }
  constexpr std::size_t Find(char c, std::size_t from = 0) const {
    for (std::size_t i = from; i < len_; ++i)
      if (data_[i] == c) return i;
    return std::string_view::npos;
  }
  constexpr std::size_t Find(std::string_view s) const { return view().find(s); }

  friend constexpr bool operator==(const ShortStr& a, const ShortStr& b) {
    return a.view() == b.view();
  }
  friend constexpr bool operator==(const ShortStr& a, std::string_view b) { return a.view() == b; }
  friend constexpr bool operator==(const ShortStr& a, const char* b) {
    return a.view() == std::string_view(b);
  }
  friend bool operator==(const ShortStr& a, const std::string& b) { return a.view() == b; }
  friend ShortStr operator+(ShortStr a, const ShortStr& b) { return a += b; }
  friend ShortStr operator+(ShortStr a, std::string_view b) { return a += b; }
  friend ShortStr operator+(ShortStr a, const char* b) { return a += std::string_view(b); }
  friend ShortStr operator+(ShortStr a, const std::string& b) { return a += std::string_view(b); }
  friend ShortStr operator+(ShortStr a, char b) { return a += b; }

 private:
  std::uint8_t len_ = 0;
  std::array<char, kCapacity> data_{};
};
