// Matching approved texts the way a person reads them.

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "app/scrub.h"
#include "app/unicode.h"

namespace xov::scrub {

// Brings a text to the form in which needles and searched texts are compared: lower case,
// ligatures spelled out, then full stops and white space dropped. "12.345.678-5" and "12 345
// 678-5" both give "12345678-5".
std::u32string TextMatcher::key(std::string_view utf8) {
  std::u32string lowered = text::to_u32(text::lower(utf8));
  if (text::has_ligatures(lowered)) {
    std::vector<std::size_t> origin;
    lowered = text::expand_ligatures(lowered, origin);
  }
  std::u32string out;
  out.reserve(lowered.size());
  for (char32_t c : lowered) {
    if (c != U'.' && !text::is_space(c)) out.push_back(c);
  }
  return out;
}

TextMatcher::TextMatcher(const std::vector<std::string>& texts) {
  for (const std::string& t : texts) {
    std::u32string k = key(t);
    // A text of only dots and spaces has an empty key; kept, it would be found in every text.
    if (!k.empty()) keys_.push_back(std::move(k));
  }
  std::sort(keys_.begin(), keys_.end());
  keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
  // The sets hold views into the strings of keys_, so keys_ must be sorted and free of duplicates
  // before this loop and stay unchanged after it.
  for (const std::u32string& k : keys_) {
    auto group = std::find_if(by_length_.begin(), by_length_.end(),
                              [&](const auto& g) { return g.first == k.size(); });
    if (group == by_length_.end()) {
      by_length_.emplace_back(k.size(), std::unordered_set<std::u32string_view>());
      group = std::prev(by_length_.end());
    }
    group->second.insert(std::u32string_view(k));
  }
}

bool TextMatcher::holds_key(std::u32string_view k) const {
  // One pass per distinct needle length, with a set lookup at each start: length 3 in a key of 5
  // tries starts 0, 1 and 2.
  for (const auto& [length, needles] : by_length_) {
    if (length > k.size()) continue;
    for (std::size_t i = 0; i + length <= k.size(); ++i) {
      if (needles.count(k.substr(i, length))) return true;
    }
  }
  return false;
}

bool TextMatcher::holds(std::string_view utf8) const {
  if (keys_.empty() || utf8.empty()) return false;
  return holds_key(key(utf8));
}

namespace {

bool control(unsigned char b) { return b < 0x20 || b == 0x7F; }

}  // namespace

bool TextMatcher::holds_string(pdf_obj* s) const {
  if (keys_.empty()) return false;
  if (holds(pdf::obj::text_of(s))) return true;
  // Without control bytes the decoding above read the whole string.
  const std::string bytes = pdf::obj::bytes_of(s);
  return std::any_of(bytes.begin(), bytes.end(), [](unsigned char b) { return control(b); }) &&
         holds_bytes(bytes);
}

bool TextMatcher::holds_bytes(std::string_view bytes) const {
  if (keys_.empty()) return false;
  std::string latin1;
  latin1.reserve(bytes.size());
  for (unsigned char b : bytes) {
    // Dropping control bytes closes up two-byte text: 00 41 00 6E 00 61 becomes "Ana". Any other
    // byte becomes the code point of the same number.
    if (!control(b)) latin1 += text::to_utf8(static_cast<char32_t>(b));
  }
  return holds(latin1);
}

}  // namespace xov::scrub
