/*
 * Turns JSON values into text and text back into JSON values. Writing goes through write_value, a
 * recursion over the value that sends its pieces to a sink and takes layout and escaping from
 * Form; one_line runs it twice, first to count bytes and then to store them, while indented runs
 * it once. Reading hands the events of nlohmann's SAX parser to DocumentBuilder, which grows the
 * tree in place with a stack of open containers and a pointer to the member awaiting its value.
 * That builder relies on events arriving in document order, each key directly before its value.
 */
#include "app/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/unicode.h"

namespace xov {

// Takes the shortest digits and the exponent from to_chars and lays them out anew. 56.7 arrives as
// 5.67e+01: the digits become 567, the exponent is 1, and the point goes after two digits.
std::string format_double(double v) {
  // Infinities and NaN are settled first because their to_chars text has no exponent to split off
  // below.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // sci: [-]d[.ddd]e(+|-)xx
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const std::size_t e = sci.find('e');
  std::string digits = sci.substr(0, e);
  // stoi accepts the leading sign, so "+01" gives 1 and "-05" gives -5.
  const int exp = std::stoi(sci.substr(e + 1));
  if (digits.size() > 1) digits.erase(1, 1);  // drop the '.'
  if (exp < -4 || exp >= 16) {
    std::string m = digits.substr(0, 1);
    if (digits.size() > 1) m += "." + digits.substr(1);
    char eb[16];
    // At least two exponent digits, as in 1e-05; a longer exponent keeps all of its digits, as in
    // 1e+100.
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    return sign + m + eb;
  }
  std::string out;
  if (exp < 0) {
    // The first digit stands -exp places after the point, so -exp - 1 zeros come before it: digits
    // 1 with exponent -4 give 0.0001.
    out = "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
  } else {
    const auto int_len = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= int_len) {
      // Digits that stop short of the point are filled up with zeros, and ".0" keeps the number a
      // float when it is read back: 1500 has digits 15 and int_len 4, which gives 1500.0.
      out = digits + std::string(int_len - digits.size(), '0') + ".0";
    } else {
      out = digits.substr(0, int_len) + "." + digits.substr(int_len);
    }
  }
  return sign + out;
}

namespace json_text {

std::string scalar(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return format_double(value.get<double>());
    default:
      throw std::invalid_argument("not a JSON scalar");
  }
}

std::string_view short_escape(char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return {};
  }
}

// Takes the four hex digits from the top down with shifts of 12, 8, 4 and 0, so 0xE9 ends in 00e9.
// Bits above the low 16 are lost, so a caller must split larger code points into surrogates first.
std::array<char, 6> unicode_escape(unsigned unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::array<char, 6> e{'\\', 'u'};
  for (int i = 0; i < 4; ++i) e[2 + i] = kHex[(unit >> (12 - 4 * i)) & 15];
  return e;
}

namespace {

// Where serialised text goes: a string, or a counter that only measures it,
// so that a line is sized once and written without growing.
struct Measure {
  // Bytes seen so far. Each member here has to count exactly what its counterpart in Append
  // writes, or the size reserved in one_line no longer fits the text.
  std::size_t size = 0;
  void append(const char*, std::size_t n) { size += n; }
  void append(std::string_view v) { size += v.size(); }
  void push(char) { ++size; }
  void pad(std::size_t n) { size += n; }
};

// Refers to the caller's string without owning it, so the string must outlive the sink.
struct Append {
  std::string& out;
  void append(const char* p, std::size_t n) { out.append(p, n); }
  void append(std::string_view v) { out.append(v); }
  void push(char c) { out.push_back(c); }
  void pad(std::size_t n) { out.append(n, ' '); }
};

enum class Form { kOneLine, kIndented };

template <class Sink>
void write_escape(Sink& out, unsigned v) {
  const std::array<char, 6> e = unicode_escape(v);
  out.append(e.data(), e.size());
}

// A string with every character outside printable ASCII escaped.
template <class Sink>
void write_ascii_string(Sink& out, const std::string& s) {
  out.push('"');
  const char* p = s.data();
  const char* const end = p + s.size();
  while (p < end) {
    // Runs of printable ASCII go through as they are.
    const char* run = p;
    while (p < end && *p >= 0x20 && *p <= 0x7E && *p != '"' && *p != '\\') ++p;
    // The run is handed over in one call; it is empty when two characters that need escaping
    // follow each other.
    if (p > run) out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    const auto b = static_cast<unsigned char>(*p);
    if (b < 0x80) {
      const std::string_view e = short_escape(*p);
      // Control characters without a short form, and U+007F, take the four-digit form.
      if (e.empty()) {
        write_escape(out, b);
      } else {
        out.append(e);
      }
      ++p;
      continue;
    }
    // One non-ASCII character (an invalid byte reads as U+FFFD).
    std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // A lead byte near the end of the string may promise more bytes than are left; the cut keeps
    // the view inside the string.
    n = std::min<std::size_t>(n, static_cast<std::size_t>(end - p));
    const std::u32string cps = text::to_u32(std::string_view(p, n));
    const std::size_t used = text::to_utf8(cps.substr(0, 1)).size();
    const char32_t c = cps.empty() ? 0xFFFD : cps[0];
    // JSON escapes are UTF-16 code units, so a character beyond U+FFFF needs two. U+1F600 leaves v
    // = 0xF600, whose upper bits 0x3D give d83d and whose low ten bits 0x200 give de00.
    if (c > 0xFFFF) {
      const unsigned v = static_cast<unsigned>(c) - 0x10000;
      write_escape(out, 0xD800 + (v >> 10));
      write_escape(out, 0xDC00 + (v & 0x3FF));
    } else {
      write_escape(out, static_cast<unsigned>(c));
    }
    p += (c == 0xFFFD && used != n) ? 1 : used;
  }
  out.push('"');
}

// A string as UTF-8, only '"', '\\' and the control characters escaped.
template <class Sink>
void write_utf8_string(Sink& out, const std::string& s) {
  out.push('"');
  for (const char32_t c : text::to_u32(s)) {
    // The range test has to come before the cast: U+0122 cut down to a char would be 0x22 and be
    // escaped as a quotation mark.
    const std::string_view e = c < 0x80 ? short_escape(static_cast<char>(c)) : "";
    if (!e.empty()) {
      out.append(e);
    } else if (c < 0x20) {
      write_escape(out, static_cast<unsigned>(c));
    } else {
      out.append(text::to_utf8(c));
    }
  }
  out.push('"');
}

// Member names and string values both pass through here, so they are escaped alike within one
// form.
template <class Sink>
void write_string(Sink& out, const std::string& s, Form form) {
  if (form == Form::kOneLine) {
    write_ascii_string(out, s);
  } else {
    write_utf8_string(out, s);
  }
}

template <class Sink>
void newline_indent(Sink& out, int level) {
  out.push('\n');
  out.pad(static_cast<std::size_t>(level) * 2);
}

// What goes before an element or member: the separator after the previous
// one, and in the indented form a line break and the indentation.
template <class Sink>
void write_lead(Sink& out, Form form, bool first, int level) {
  if (form == Form::kOneLine) {
    if (!first) out.append(", ", 2);
    return;
  }
  if (!first) out.push(',');
  newline_indent(out, level);
}

// Recurses once per nesting level, so stack use grows with the depth of the value. `level` is the
// depth of the container itself: its elements are indented at level + 1 and its closing bracket at
// level.
template <class Sink>
void write_value(Sink& out, const Json& j, Form form, int level) {
  switch (j.type()) {
    case Json::value_t::null:
    case Json::value_t::boolean:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      out.append(scalar(j));
      break;
    case Json::value_t::string:
      write_string(out, j.get_ref<const std::string&>(), form);
      break;
    case Json::value_t::array: {
      out.push('[');
      bool first = true;
      for (const Json& e : j) {
        write_lead(out, form, first, level + 1);
        first = false;
        write_value(out, e, form, level + 1);
      }
      // The closing bracket gets its own line only after at least one element, which is what keeps
      // an empty container as "[]".
      if (form == Form::kIndented && !j.empty()) newline_indent(out, level);
      out.push(']');
      break;
    }
    case Json::value_t::object: {
      out.push('{');
      bool first = true;
      for (auto it = j.begin(); it != j.end(); ++it) {
        write_lead(out, form, first, level + 1);
        first = false;
        write_string(out, it.key(), form);
        out.append(": ", 2);
        write_value(out, it.value(), form, level + 1);
      }
      if (form == Form::kIndented && !j.empty()) newline_indent(out, level);
      out.push('}');
      break;
    }
    default:
      throw std::runtime_error("cannot serialise a binary JSON value");
  }
}

}  // namespace

// Measuring and writing must use the same form and the same unchanged value; the one allocation
// then holds the whole text, and a caller can add a line end without another.
std::string one_line(const Json& value) {
  Measure measure;
  write_value(measure, value, Form::kOneLine, 0);
  std::string out;
  out.reserve(measure.size + 1);  // room for the line end
  Append sink{out};
  write_value(sink, value, Form::kOneLine, 0);
  return out;
}

std::string indented(const Json& value) {
  std::string out;
  Append sink{out};
  write_value(sink, value, Form::kIndented, 0);
  return out;
}

namespace {

// Json::parse's document builder, with an index for the members of large
// objects and a filter for the members of the list's elements. The SAX
// interface of nlohmann::json calls it; its members keep that interface's
// names.
class DocumentBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // Keeps a reference to root, which must outlive the builder. A null keep means that every member
  // is built.
  DocumentBuilder(Json& root, MemberFilter keep) : root_(root), keep_(keep) {}

  bool null() { return put(Json()); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  // The parser allows its string to be moved from, which saves a copy of each text.
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Finds or appends the member and points slot_ at it for the value that follows. A repeated name
  // reuses the earlier slot: {"a":1,"b":2,"a":3} becomes a = 3, b = 2.
  bool key(string_t& k) {
    // Inside a member being read past there is no frame for the object, so its names must not
    // touch frames_.
    if (skipped_depth_ > 0) return true;
    Frame& frame = frames_.back();
    // Two open frames under an outer array mean that this object is itself an element of that
    // array; members at other depths are not filtered.
    if (keep_ && frames_.size() == 2 && frames_.front().value->is_array() && !keep_(k)) {
      skip_next_ = true;
      return true;
    }
    // The members as the vector they are, to append without a search.
    Json::object_t::Container& members = frame.value->get_ref<Json::object_t&>();
    // members.size() stands for "not found"; a match replaces it with the member's position.
    std::size_t at = members.size();
    if (frame.index.empty()) {
      for (std::size_t i = 0; i < members.size() && at == members.size(); ++i) {
        if (members[i].first == k) at = i;
      }
    } else if (const auto it = frame.index.find(k); it != frame.index.end()) {
      at = it->second;
    }
    if (at == members.size()) {
      // The index copies the name before the next line moves it away.
      if (!frame.index.empty()) frame.index.emplace(k, at);
      members.emplace_back(std::move(k), Json());
      // The index is built once, when the 17th member arrives, and takes in all members so far;
      // from then on each new one is added above. It holds positions, not pointers, since the
      // vector moves its members as it grows.
      if (frame.index.empty() && members.size() > kIndexFrom) {
        for (std::size_t i = 0; i < members.size(); ++i) frame.index.emplace(members[i].first, i);
      }
    }
    slot_ = &members[at].second;
    return true;
  }

  // Throws the exception with its own type, so callers can catch nlohmann's specific errors, and a
  // failed parse never returns a partly built value.
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    throw e;
  }

 private:
  // Below this many members a linear search is quicker than the index.
  static constexpr std::size_t kIndexFrom = 16;

  struct Frame {
    Json* value;
    std::unordered_map<std::string, std::size_t> index;  // empty while small
  };

  // Where the next value goes: the root, the end of the innermost array or
  // the member that the last key named.
  Json* place(Json&& v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& inner = *frames_.back().value;
    if (inner.is_array()) {
      Json::array_t& elements = inner.get_ref<Json::array_t&>();
      elements.push_back(std::move(v));
      return &elements.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  // Drops a value inside a skipped container, or the single value of a skipped member; the flag is
  // cleared so that the next member is built again.
  bool put(Json&& v) {
    if (skipped_depth_ > 0) return true;
    if (skip_next_) {
      skip_next_ = false;
      return true;
    }
    place(std::move(v));
    return true;
  }

  // A skipped container gets no frame, only a count. If "a" is rejected in [{"a":{"b":[1]}}], its
  // object raises the depth to 1 and the array to 2, and the two closings bring it back to 0.
  bool open(Json&& container) {
    if (skipped_depth_ > 0 || skip_next_) {
      skip_next_ = false;
      ++skipped_depth_;
      return true;
    }
    frames_.push_back(Frame{place(std::move(container)), {}});
    return true;
  }

  // Mirrors open: only a container that pushed a frame may pop one.
  bool close() {
    if (skipped_depth_ > 0) {
      --skipped_depth_;
    } else {
      frames_.pop_back();
    }
    return true;
  }

  Json& root_;
  MemberFilter keep_;
  // The open containers, outermost first. A container's address holds while
  // it is open: only the innermost one grows.
  std::vector<Frame> frames_;
  // Valid only from a key to its value, because appending another member may move the vector's
  // storage.
  Json* slot_ = nullptr;
  bool skip_next_ = false;
  int skipped_depth_ = 0;  // open containers inside a member read past
};

}  // namespace

Json parse(std::string_view text, MemberFilter keep) {
  Json root;
  DocumentBuilder builder(root, keep);
  // The result needs no check: the handlers all return true, so nothing stops the parser early,
  // and a syntax error leaves by exception.
  Json::sax_parse(text, &builder);
  return root;
}

}  // namespace json_text

}  // namespace xov
