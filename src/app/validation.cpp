#include "app/validation.h"

#include <algorithm>
#include <deque>
#include <stdexcept>

#include "app/pdf_utils.h"
#include "app/scrub.h"
#include "app/unicode.h"
#include "app/worker_documents.h"
#include "app/worker_pool.h"

namespace xov {

namespace {

constexpr const char* kMetadataWarning =
    "Advertencia: el PDF final conserva metadatos descriptivos. Revise antes de publicar.";

// Compared with keys already lowered by lower_key, so an entry written here with a capital would
// not match.
constexpr const char* kDescriptiveKeys[] = {"title",   "author",   "creator",
                                            "subject", "keywords", "producer"};

std::string text_warning(const std::string& type) {
  return "Advertencia: se encontro texto coincidente con " + type +
         " censurado en la capa de texto del PDF final.";
}

// The type as the warning names it; a missing or null type reads as "otro",
// as the audit report counts it, any other value that is not a string as its
// JSON text.
std::string type_text(const ReviewedFinding& f) {
  if (f.type.is_null()) return "otro";
  if (f.type.is_string()) return f.type.get<std::string>();
  return f.type.dump();
}

// A finding's "text", trimmed; empty for a missing, null or otherwise empty
// value. A non-empty value that is not a string is a malformed finding.
std::string finding_text(const ReviewedFinding& f, std::size_t index) {
  using Form = ReviewedFinding::TextForm;
  if (f.text_form == Form::kString) return text::trim(f.text);
  if (f.text_form != Form::kOther) return "";
  throw std::runtime_error("El hallazgo aprobado " + std::to_string(index + 1) +
                           " tiene un \"text\" que no es texto.");
}

// A key that is not valid UTF-8 is lowered byte by byte instead of through text::lower. The cast
// to unsigned char is needed because std::tolower is undefined for negative values other than EOF.
std::string lower_key(const std::string& key) {
  if (text::is_valid_utf8(key)) return text::lower(key);
  std::string out = key;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Whether a descriptive entry of the document information dictionary is set
// to a non-empty text (or name), whatever the letter case of its key.
bool descriptive_metadata_set(const pdf::Document& doc) {
  pdf_document* pdoc = doc.pdf();
  if (!pdoc) return false;
  struct Entry {
    std::string key;
    bool set;
  };
  pdf_obj* info = pdf::obj::get(pdf::obj::trailer(pdoc), PDF_NAME(Info));
  const int count = pdf::obj::dict_len(info);
  std::vector<Entry> entries;
  for (int i = 0; i < count; ++i) {
    pdf_obj* key = pdf::obj::key_at(info, i);
    entries.push_back(
        {pdf::obj::name_of(key), !pdf::obj::text_of(pdf::obj::value_at(info, i)).empty()});
  }
  for (const Entry& e : entries) {
    // An empty entry does not end the search: an empty Title followed by a filled Author still
    // gives true.
    if (!e.set) continue;
    const std::string k = lower_key(e.key);
    for (const char* name : kDescriptiveKeys) {
      if (k == name) return true;
    }
  }
  return false;
}

}  // namespace

// ---- MultiSearch -----------------------------------------------------------

int MultiSearch::child(int node, unsigned char byte) const {
  const auto& next = nodes_[static_cast<std::size_t>(node)].next;
  // Finds the first edge whose byte is not below the wanted one, which may be a different byte:
  // with edges a and c, looking up b lands on c and gives -1.
  const auto it =
      std::lower_bound(next.begin(), next.end(), byte,
                       [](const auto& edge, unsigned char b) { return edge.first < b; });
  return it != next.end() && it->first == byte ? it->second : -1;
}

// Builds the trie, then its links. For "ab" and "b" the nodes are 0 (root), 1 (a), 2 (ab) and 3
// (b); node 2 fails to node 3, so reading "ab" reports both needles.
MultiSearch::MultiSearch(const std::vector<std::string>& needles) : needle_count_(needles.size()) {
  nodes_.emplace_back();
  needle_node_.reserve(needles.size());
  for (const std::string& needle : needles) {
    int node = 0;
    for (const char ch : needle) {
      const auto byte = static_cast<unsigned char>(ch);
      int c = child(node, byte);
      if (c < 0) {
        c = static_cast<int>(nodes_.size());
        auto& next = nodes_[static_cast<std::size_t>(node)].next;
        const auto at =
            std::lower_bound(next.begin(), next.end(), byte,
                             [](const auto& edge, unsigned char b) { return edge.first < b; });
        // The edge goes in before nodes_ grows, because growing may move the nodes and leave
        // `next` dangling. The new node's index is the size taken before the growth.
        next.insert(at, {byte, c});
        nodes_.emplace_back();
      }
      node = c;
    }
    // Equal needles end at the same node, and an empty one ends at the root, so needle_node_ keeps
    // one entry per needle.
    nodes_[static_cast<std::size_t>(node)].out = node;
    needle_node_.push_back(node);
  }

  // Failure and dictionary links, breadth first.
  std::deque<int> queue;
  // Nodes one byte deep keep the default failure link to the root.
  for (const auto& [byte, c] : nodes_[0].next) queue.push_back(c);
  // A failure link leads to a shallower node, so breadth-first order ensures that the links read
  // below are already final.
  while (!queue.empty()) {
    const int u = queue.front();
    queue.pop_front();
    for (const auto& [byte, v] : nodes_[static_cast<std::size_t>(u)].next) {
      int f = nodes_[static_cast<std::size_t>(u)].fail;
      int target = child(f, byte);
      // Tries ever shorter suffixes of u's path until one can be extended by this byte, or the
      // root has been tried.
      while (f != 0 && target < 0) {
        f = nodes_[static_cast<std::size_t>(f)].fail;
        target = child(f, byte);
      }
      Node& nv = nodes_[static_cast<std::size_t>(v)];
      nv.fail = target >= 0 ? target : 0;
      const Node& nf = nodes_[static_cast<std::size_t>(nv.fail)];
      // Links to the failure node itself if a needle ends there, otherwise to the nearest such
      // node further along its chain.
      nv.dict_link = nf.out >= 0 ? nv.fail : nf.dict_link;
      queue.push_back(v);
    }
  }
}

std::vector<bool> MultiSearch::find_in(std::string_view haystack) const {
  std::vector<bool> hit(nodes_.size(), false);
  hit[0] = nodes_[0].out >= 0;  // the empty needle
  int state = 0;
  for (const char ch : haystack) {
    const auto byte = static_cast<unsigned char>(ch);
    int c = child(state, byte);
    // `state` stands for the longest suffix of the text read so far that begins some needle; on a
    // mismatch it shortens without stepping back in the text.
    while (state != 0 && c < 0) {
      state = nodes_[static_cast<std::size_t>(state)].fail;
      c = child(state, byte);
    }
    state = c >= 0 ? c : 0;
    const Node& n = nodes_[static_cast<std::size_t>(state)];
    // Every node on a marked node's dictionary chain is marked already, so
    // each node is visited here at most once over the whole text.
    for (int x = n.out >= 0 ? state : n.dict_link; x >= 0 && !hit[static_cast<std::size_t>(x)];
         x = nodes_[static_cast<std::size_t>(x)].dict_link) {
      hit[static_cast<std::size_t>(x)] = true;
    }
  }
  std::vector<bool> found(needle_count_);
  for (std::size_t i = 0; i < needle_count_; ++i) {
    found[i] = hit[static_cast<std::size_t>(needle_node_[i])];
  }
  return found;
}

// ---- Validation ------------------------------------------------------------

Json validate_redacted_pdf(const std::string& path,
                           const std::vector<ReviewedFinding>& approved_findings,
                           long long* page_count) {
  // One needle per approved finding with a non-blank text, searched together.
  std::vector<std::string> needles;
  std::vector<std::string> needle_types;
  for (std::size_t index = 0; index < approved_findings.size(); ++index) {
    const ReviewedFinding& f = approved_findings[index];
    std::string t = finding_text(f, index);
    if (t.empty()) continue;
    needles.push_back(std::move(t));
    needle_types.push_back(type_text(f));
  }

  pdf::Document doc = pdf::open_pdf(path);
  std::string document_text;
  // Needles the output draws where the text layer does not show them
  // (outside the page box, in a layer switched off): still in the file, and
  // as much a leftover as a needle the text layer shows.
  std::vector<bool> drawn_hidden(needles.size(), false);
  const int pages = doc.page_count();
  if (page_count) *page_count = pages;
  {
    struct PageRead {
      std::string text;
      std::vector<std::size_t> hidden;  // needles drawn but not shown
    };
    const int workers = pool::size();
    WorkerDocuments readers(doc, path);
    pool::run_ordered(
        pages, workers,
        [&](int, int i) {
          pdf::Page page = readers.here().load_page(i);
          PageRead r{std::string(page.text()), {}};
          if (!needles.empty() && !scrub::hidden_text_areas(page, needles).empty()) {
            for (std::size_t n = 0; n < needles.size(); ++n) {
              if (!scrub::hidden_text_areas(page, {needles[n]}).empty()) r.hidden.push_back(n);
            }
          }
          return r;
        },
        [&](int i, PageRead&& r) {
          if (i) document_text += '\n';
          document_text += r.text;
          for (const std::size_t n : r.hidden) drawn_hidden[n] = true;
        });
  }
  const bool metadata_set = descriptive_metadata_set(doc);

  std::vector<bool> found = MultiSearch(needles).find_in(document_text);
  for (std::size_t n = 0; n < needles.size(); ++n) found[n] = found[n] || drawn_hidden[n];
  doc.close();

  Json warnings = Json::array();
  long long text_matches = 0;
  for (std::size_t i = 0; i < needles.size(); ++i) {
    if (!found[i]) continue;
    warnings.push_back(text_warning(needle_types[i]));
    ++text_matches;
  }
  if (metadata_set) warnings.push_back(kMetadataWarning);

  Json result = Json::object();
  result["ok"] = warnings.empty();
  result["warnings"] = std::move(warnings);
  result["remainingTextMatches"] = text_matches;
  result["metadataClean"] = !metadata_set;
  return result;
}

}  // namespace xov
