// PCRE2 behind the pattern engine: compiling with JIT, one matcher call at a
// time, and a failure the matcher reports turned into PatternError.

#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "app/detectors/pattern/internal.h"
#include "app/unicode.h"

namespace xov::pattern_internal {

namespace {

std::string pcre2_message(int code) {
  PCRE2_UCHAR buf[256];
  const int n = pcre2_get_error_message(code, buf, sizeof buf / sizeof buf[0]);
  if (n < 0) return "PCRE2 error " + std::to_string(code);
  return text::to_utf8(
      std::u32string_view(reinterpret_cast<const char32_t*>(buf), static_cast<std::size_t>(n)));
}

struct MatchDataDeleter {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

}  // namespace

CodePtr compile(std::u32string_view pattern, uint32_t options, const char* source, bool jit) {
  std::unique_ptr<pcre2_compile_context, void (*)(pcre2_compile_context*)> cc(
      pcre2_compile_context_create(nullptr), pcre2_compile_context_free);
  if (!cc) throw std::bad_alloc();
  pcre2_set_newline(cc.get(), PCRE2_NEWLINE_LF);
  int err = 0;
  PCRE2_SIZE offset = 0;
  CodePtr code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                             options | PCRE2_UTF | PCRE2_UCP, &err, &offset, cc.get()));
  if (!code) {
    throw PatternError("pattern " + std::string(source) +
                       " does not compile: " + pcre2_message(err));
  }
  if (jit) {
    const int rc = pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
    if (rc != 0) {
      throw PatternError("pattern " + std::string(source) +
                         " cannot be JIT-compiled: " + pcre2_message(rc));
    }
  }
  return code;
}

namespace {

Table compute_char_table(std::u32string_view atom, uint32_t options, const char* source) {
  const CodePtr code = compile(atom, options | PCRE2_ANCHORED, source, false);
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> md(
      pcre2_match_data_create_from_pattern(code.get(), nullptr));
  if (!md) throw std::bad_alloc();
  Table t{};
  for (char32_t c = 0; c <= 0xFF; ++c) {
    const PCRE2_UCHAR32 one[1] = {c};
    t[c] = pcre2_match(code.get(), one, 1, 0, 0, md.get(), nullptr) >= 0;
  }
  return t;
}

}  // namespace

Table char_table(std::u32string_view atom, uint32_t options, const char* source) {
  // The catalogue's prefilters ask for the same few classes (word
  // characters, digits, separators) hundreds of times; each answer costs a
  // compilation and 256 matches, a good part of a short document's run.
  static std::mutex mutex;
  static std::map<std::pair<std::u32string, uint32_t>, Table> known;
  std::pair<std::u32string, uint32_t> key(atom, options);
  {
    const std::lock_guard lock(mutex);
    const auto it = known.find(key);
    if (it != known.end()) return it->second;
  }
  const Table t = compute_char_table(atom, options, source);
  const std::lock_guard lock(mutex);
  known.emplace(std::move(key), t);
  return t;
}

// Per-thread match state shared by every pattern: one match-data block (only
// the whole match is read) and a JIT stack, so a search allocates nothing.
struct MatchScratch {
  pcre2_match_data* data = nullptr;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* stack = nullptr;

  MatchScratch() {
    data = pcre2_match_data_create(1, nullptr);
    context = pcre2_match_context_create(nullptr);
    stack = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
    if (!data || !context || !stack) {
      release();
      throw std::bad_alloc();
    }
    pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ~MatchScratch() { release(); }
  MatchScratch(const MatchScratch&) = delete;
  MatchScratch& operator=(const MatchScratch&) = delete;

  void release() {
    if (data) pcre2_match_data_free(data);
    if (context) pcre2_match_context_free(context);
    if (stack) pcre2_jit_stack_free(stack);
    data = nullptr, context = nullptr, stack = nullptr;
  }
};

namespace {

MatchScratch& scratch() {
  thread_local MatchScratch s;
  return s;
}

constexpr char32_t kEmpty[1] = {0};

}  // namespace

Search::Search(std::u32string_view text, const char* source)
    : scratch_(scratch()),
      subject_(reinterpret_cast<PCRE2_SPTR>(text.data() != nullptr ? text.data() : kEmpty)),
      size_(text.size()),
      source_(source) {}

bool Search::attempt(const pcre2_code* code, std::size_t at, Pattern::Match& out) const {
  // 0 only says the match data holds fewer pairs than the pattern has
  // groups; the whole match is there all the same.
  const int rc = pcre2_jit_match(code, subject_, size_, at, 0, scratch_.data, scratch_.context);
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) {
    throw PatternError("search with pattern " + std::string(source_) +
                       " abandoned: " + pcre2_message(rc));
  }
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(scratch_.data);
  out.start = ov[0];
  out.end = ov[1];
  return true;
}

}  // namespace xov::pattern_internal
