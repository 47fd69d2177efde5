#pragma once
// What the parts of the names detector share, and the tests reach.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace xov::names::detail {

// What the lists say of one folded word; a word can be several at once.
enum WordClass : unsigned {
  kGiven = 1,       // nombres.txt
  kSurname = 2,     // apellidos.txt
  kNever = 4,       // no_nombres.txt: never part of a name
  kPlace = 8,       // lugares.txt: makes what follows a place's name
  kTitle = 16,      // titulos.txt: may stand between a place word and a name
  kHonorific = 32,  // tratamientos.txt: announces a name
  kPost = 64,       // cargos.txt: a post under a signature, never a name
  kPostCue = 128    // cargos.txt, marked "*": also announces a name after it
};

struct Lexicon {
  std::unordered_map<std::u32string, unsigned> words;  // folded word -> WordClass bits
  std::unordered_set<std::u32string> comunas;          // folded, words one space apart
  std::vector<std::u32string> labels;                  // folded, longest first
  std::vector<std::u32string> companies;               // folded, longest first

  unsigned classes(const std::u32string& folded) const {
    const auto it = words.find(folded);
    return it == words.end() ? 0u : it->second;
  }
};

// The lists, parsed on first use (thread-safe) and kept for the process.
const Lexicon& lexicon();

// The entries of one list file: every line that is neither blank nor a
// comment ("#" first), without surrounding white space.
std::vector<std::string_view> entries(std::string_view list);

// The lists by file name ("nombres", "apellidos", ...), as compiled in.
struct ListFile {
  const char* name;
  std::string_view text;
};
const std::vector<ListFile>& list_files();

// The text folded letter by letter (text::fold_letter), combining accents
// dropped, white space collapsed.
std::u32string fold32(std::u32string_view text);

bool is_letter(char32_t c);
bool is_upper(char32_t c);

}  // namespace xov::names::detail
