// The token filter in front of the tree builder: a model of the stack of open elements and of the
// list of active formatting elements, kept from tokens alone, that drops start tags which would
// nest too deep, would open too many formatting elements, or come after too many tags.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmorant/sanitize/cleaner.hpp"
#include "velmorant/sanitize/depth.hpp"

namespace velmorant::depth {
namespace {

enum Flag : std::uint16_t {
  kNotNesting = 1 << 0,
  kForeignRoot = 1 << 1,
  kIntegration = 1 << 2,
  kParagraphCloser = 1 << 3,
  kScopeBoundary = 1 << 4,
  kRawText = 1 << 5,
  kFormatting = 1 << 6,
  kMarker = 1 << 7,
  kNoReconstruct = 1 << 8,
  kSpecial = 1 << 9,       // the tree builder's special category (by name)
  kSpecialStop = 1 << 10,  // special, and stops the search for an open li, dd or dt
  kBlockEnd = 1 << 11,     // its end tag closes only when the element is in scope
  kTableEnd = 1 << 12,     // its end tag closes only when the element is in table scope
  kTablePart = 1 << 13,    // a start tag the tree builder ignores outside a table
};

struct KnownName {
  std::string_view name;
  std::uint16_t flags;
};

// Names the model knows something about. Flags combine; a name may appear once only.
constexpr std::uint16_t kBlock = kParagraphCloser | kNoReconstruct;
constexpr KnownName kKnown[] = {
    {"area", kNotNesting},
    {"base", kNotNesting | kNoReconstruct},
    {"basefont", kNotNesting | kNoReconstruct},
    {"bgsound", kNotNesting | kNoReconstruct},
    {"body", kNotNesting | kNoReconstruct},
    {"br", kNotNesting},
    {"col", kNotNesting | kNoReconstruct},
    {"embed", kNotNesting},
    {"frame", kNotNesting | kNoReconstruct},
    {"frameset", kNotNesting | kNoReconstruct},
    {"head", kNotNesting | kNoReconstruct},
    {"hr", kNotNesting | kBlock},
    {"html", kNotNesting | kScopeBoundary | kNoReconstruct},
    {"image", kNotNesting},
    {"img", kNotNesting},
    {"input", kNotNesting},
    {"keygen", kNotNesting},
    {"link", kNotNesting | kNoReconstruct},
    {"meta", kNotNesting | kNoReconstruct},
    {"param", kNotNesting | kNoReconstruct},
    {"source", kNotNesting | kNoReconstruct},
    {"track", kNotNesting | kNoReconstruct},
    {"wbr", kNotNesting},
    {"svg", kForeignRoot | kScopeBoundary},
    {"math", kForeignRoot | kScopeBoundary},
    {"foreignobject", kIntegration},
    {"desc", kIntegration},
    {"title", kIntegration | kRawText | kNoReconstruct},
    {"mi", kIntegration},
    {"mo", kIntegration},
    {"mn", kIntegration},
    {"ms", kIntegration},
    {"mtext", kIntegration},
    {"annotation-xml", kIntegration},
    {"address", kBlock},
    {"article", kBlock},
    {"aside", kBlock},
    {"blockquote", kBlock},
    {"center", kBlock},
    {"details", kBlock},
    {"dialog", kBlock},
    {"dir", kBlock},
    {"div", kBlock},
    {"dl", kBlock},
    {"dd", kBlock},
    {"dt", kBlock},
    {"fieldset", kBlock},
    {"figcaption", kBlock},
    {"figure", kBlock},
    {"footer", kBlock},
    {"form", kBlock},
    {"h1", kBlock},
    {"h2", kBlock},
    {"h3", kBlock},
    {"h4", kBlock},
    {"h5", kBlock},
    {"h6", kBlock},
    {"header", kBlock},
    {"hgroup", kBlock},
    {"li", kBlock},
    {"listing", kBlock},
    {"main", kBlock},
    {"menu", kBlock},
    {"nav", kBlock},
    {"ol", kBlock | kScopeBoundary},
    {"p", kBlock},
    {"pre", kBlock},
    {"section", kBlock},
    {"summary", kBlock},
    {"table", kBlock | kScopeBoundary},
    {"ul", kBlock | kScopeBoundary},
    {"applet", kScopeBoundary | kMarker},
    {"button", kScopeBoundary},
    {"caption", kScopeBoundary | kMarker | kNoReconstruct},
    {"marquee", kScopeBoundary | kMarker},
    {"object", kScopeBoundary | kMarker},
    {"td", kScopeBoundary | kMarker | kNoReconstruct},
    {"th", kScopeBoundary | kMarker | kNoReconstruct},
    {"template", kScopeBoundary | kMarker | kNoReconstruct},
    {"plaintext", kRawText | kNoReconstruct},
    {"textarea", kRawText | kNoReconstruct},
    {"noframes", kRawText | kNoReconstruct},
    {"iframe", kRawText | kNoReconstruct},
    {"noembed", kRawText | kNoReconstruct},
    {"script", kRawText | kNoReconstruct},
    {"xmp", kRawText},
    {"noscript", kRawText | kNoReconstruct},
    {"style", kRawText | kNoReconstruct},
    {"a", kFormatting},
    {"b", kFormatting},
    {"big", kFormatting},
    {"code", kFormatting},
    {"em", kFormatting},
    {"font", kFormatting},
    {"i", kFormatting},
    {"nobr", kFormatting},
    {"s", kFormatting},
    {"small", kFormatting},
    {"strike", kFormatting},
    {"strong", kFormatting},
    {"tt", kFormatting},
    {"u", kFormatting},
    {"colgroup", kNoReconstruct},
    {"tbody", kNoReconstruct},
    {"thead", kNoReconstruct},
    {"tfoot", kNoReconstruct},
    {"tr", kNoReconstruct},
    {"option", 0},
    {"optgroup", 0},
    // Names the model treats as any other, listed so that mail's most common tags are found
    // without interning them afresh in every run.
    {"span", 0},
    {"o:p", 0},
    {"sub", 0},
    {"sup", 0},
    {"ins", 0},
    {"del", 0},
    {"cite", 0},
    {"q", 0},
    {"abbr", 0},
    {"mark", 0},
    {"label", 0},
    {"time", 0},
};
constexpr std::uint32_t kKnownCount = static_cast<std::uint32_t>(std::size(kKnown));

constexpr bool names_unique() {
  for (std::uint32_t i = 0; i < kKnownCount; ++i) {
    for (std::uint32_t j = i + 1; j < kKnownCount; ++j) {
      if (kKnown[i].name == kKnown[j].name) return false;
    }
  }
  return true;
}
static_assert(names_unique(), "a name's flags belong in one entry");

constexpr std::string_view kSpecialNames[] = {
    "address", "applet", "area", "article", "aside", "base", "basefont", "bgsound", "blockquote",
    "body", "br", "button", "caption", "center", "col", "colgroup", "dd", "details", "dir", "div",
    "dl", "dt", "embed", "fieldset", "figcaption", "figure", "footer", "form", "frame",
    "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head", "header", "hgroup", "hr", "html",
    "iframe", "img", "input", "keygen", "li", "link", "listing", "main", "marquee", "menu",
    "meta", "nav", "noembed", "noframes", "noscript", "object", "ol", "p", "param", "plaintext",
    "pre", "script", "search", "section", "select", "source", "style", "summary", "table",
    "tbody", "td", "template", "textarea", "tfoot", "th", "thead", "title", "tr", "track", "ul",
    "wbr", "xmp", "mi", "mo", "mn", "ms", "mtext", "annotation-xml", "foreignobject", "desc"};
constexpr std::string_view kStopExempt[] = {"address", "div", "p", "li", "dd", "dt"};
constexpr std::string_view kBlockEndNames[] = {
    "address", "article", "aside", "blockquote", "button", "center", "details", "dialog", "dir",
    "div", "dl", "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "listing",
    "main", "menu", "nav", "ol", "pre", "search", "section", "summary", "ul", "form", "p", "li",
    "dd", "dt", "h1", "h2", "h3", "h4", "h5", "h6", "applet", "marquee", "object", "select"};
constexpr std::string_view kTableEndNames[] = {"table", "tbody", "thead", "tfoot", "tr",
                                               "td", "th", "caption", "colgroup", "template"};
constexpr std::string_view kTablePartNames[] = {"caption", "col", "colgroup", "tbody", "td",
                                                "tfoot", "th", "thead", "tr"};

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view name) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

// Every flag of a name, looked up once when the name is first seen.
std::uint16_t flags_for(std::string_view name, std::uint16_t known) {
  std::uint16_t f = known;
  if (listed(kSpecialNames, name)) {
    f |= kSpecial;
    if (!listed(kStopExempt, name)) f |= kSpecialStop;
  }
  if (listed(kBlockEndNames, name)) f |= kBlockEnd;
  if (listed(kTableEndNames, name)) f |= kTableEnd;
  if (listed(kTablePartNames, name)) f |= kTablePart;
  return f;
}

// The known names and their flags, worked out once per process: a filter starts with every
// known name interned under its index in kKnown, without allocating.
struct KnownTable {
  std::array<std::uint16_t, kKnownCount> flags{};
  // The known names by hash, open addressing in a table at most half full.
  static constexpr std::size_t kSlots = 512;
  static_assert(kSlots >= 2 * kKnownCount);
  static constexpr std::uint32_t kEmpty = ~0u;
  struct Slot {
    std::size_t hash = 0;
    std::uint32_t id = kEmpty;
  };
  std::array<Slot, kSlots> slots{};
  // The known names of at most eight bytes (nearly every tag a message holds) by their bytes read
  // as one word, open addressing in a table at most half full: one multiplication and one or two
  // word comparisons where the general table hashes byte by byte and compares strings.
  static constexpr std::size_t kShortSlots = 256;
  static_assert(kShortSlots >= 2 * kKnownCount);
  struct ShortSlot {
    std::uint64_t word = 0;
    std::uint32_t id = kEmpty;
    std::uint8_t size = 0;
  };
  std::array<ShortSlot, kShortSlots> short_slots{};

  // The bytes of a name of at most eight bytes, zero-padded, as one word (the first byte lowest).
  // Two loads that may overlap, rather than a copy of a variable length, which is a library call.
  static std::uint64_t word_of(std::string_view name) {
    static_assert(std::endian::native == std::endian::little, "the word holds the bytes in order");
    const std::size_t n = name.size();
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    if (n >= 4) {
      std::uint32_t low = 0;
      std::uint32_t high = 0;
      std::memcpy(&low, p, 4);
      std::memcpy(&high, p + n - 4, 4);
      return std::uint64_t{low} | (std::uint64_t{high} << (8 * (n - 4)));
    }
    if (n == 0) return 0;
    return std::uint64_t{p[0]} | (std::uint64_t{p[n / 2]} << (8 * (n / 2))) | (std::uint64_t{p[n - 1]} << (8 * (n - 1)));
  }
  static std::size_t short_slot(std::uint64_t word) {
    return static_cast<std::size_t>((word * 0x9E3779B97F4A7C15ULL) >> 56) & (kShortSlots - 1);
  }

  KnownTable() {
    for (std::uint32_t i = 0; i < kKnownCount; ++i) {
      flags[i] = flags_for(kKnown[i].name, kKnown[i].flags);
      const std::size_t h = html::NameHash{}(kKnown[i].name);
      std::size_t at = h & (kSlots - 1);
      while (slots[at].id != kEmpty) at = (at + 1) & (kSlots - 1);
      slots[at] = {h, i};
      const std::string_view name = kKnown[i].name;
      if (name.size() > 8) continue;
      const std::uint64_t word = word_of(name);
      std::size_t s = short_slot(word);
      while (short_slots[s].id != kEmpty) s = (s + 1) & (kShortSlots - 1);
      short_slots[s] = {word, i, static_cast<std::uint8_t>(name.size())};
    }
  }

  // The index of `name` in kKnown, or kEmpty.
  [[nodiscard]] std::uint32_t find(std::string_view name) const {
    if (name.size() <= 8) {
      // The size is compared too: a name may hold NUL bytes, which the padding cannot tell apart.
      const std::uint64_t word = word_of(name);
      for (std::size_t s = short_slot(word);; s = (s + 1) & (kShortSlots - 1)) {
        const ShortSlot& slot = short_slots[s];
        if (slot.id == kEmpty) return kEmpty;
        if (slot.word == word && slot.size == name.size()) return slot.id;
      }
    }
    const std::size_t h = html::NameHash{}(name);
    for (std::size_t at = h & (kSlots - 1);; at = (at + 1) & (kSlots - 1)) {
      const Slot& slot = slots[at];
      if (slot.id == kEmpty) return kEmpty;
      if (slot.hash == h && kKnown[slot.id].name == name) return slot.id;
    }
  }
};

// Never destroyed: the core's threads may still sanitise while the process exits.
const KnownTable& known_table() {
  static const KnownTable* const table = new KnownTable;
  return *table;
}

// Hash for the per-run table of other names, looked up by string_view. These names come from the
// input, so they keep the library's hash rather than the short-name one of the fixed tables.
struct ViewHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Fixed ids of the names the rules refer to directly: their index in kKnown.
constexpr std::uint32_t id_of(std::string_view name) {
  for (std::uint32_t i = 0; i < kKnownCount; ++i) {
    if (kKnown[i].name == name) return i;
  }
  return ~0u;
}
constexpr std::uint32_t kP = id_of("p");
constexpr std::uint32_t kLi = id_of("li");
constexpr std::uint32_t kDd = id_of("dd");
constexpr std::uint32_t kDt = id_of("dt");
constexpr std::uint32_t kTr = id_of("tr");
constexpr std::uint32_t kTd = id_of("td");
constexpr std::uint32_t kTh = id_of("th");
constexpr std::uint32_t kTable = id_of("table");
constexpr std::uint32_t kThead = id_of("thead");
constexpr std::uint32_t kTbody = id_of("tbody");
constexpr std::uint32_t kTfoot = id_of("tfoot");
constexpr std::uint32_t kOption = id_of("option");
constexpr std::uint32_t kOptgroup = id_of("optgroup");
constexpr std::uint32_t kA = id_of("a");
constexpr std::uint32_t kNobr = id_of("nobr");
constexpr std::uint32_t kSvg = id_of("svg");
constexpr std::uint32_t kMath = id_of("math");
constexpr std::uint32_t kTemplate = id_of("template");
constexpr std::uint32_t kHtml = id_of("html");
static_assert(kOptgroup != ~0u && kMath != ~0u && kNobr != ~0u);

TokenizerState raw_state_of(std::string_view n) {
  if (n == "title" || n == "textarea") return TokenizerState::Rcdata;
  if (n == "script") return TokenizerState::ScriptData;
  if (n == "plaintext") return TokenizerState::Plaintext;
  if (n == "noscript") return TokenizerState::Data;  // scripting is off in our parser
  return TokenizerState::Rawtext;
}

constexpr int kNone = -1;

}  // namespace

struct NestingFilter::State {
  struct Open {
    std::uint32_t name;
    int afe;  // index of its entry in `afe`, or kNone
    bool marker;
    int below_same;  // position of the next open element of its name below it, or kNone
  };
  struct Formatting {
    std::uint32_t name;
    // The tag as written (a view of the input) and its hash, which stands in for "same name and
    // attributes". The hash is worked out only when an entry of the same name is compared with
    // it: most formatting elements never meet another of their name between two markers.
    std::string_view source;
    std::size_t key;
    int open;  // position on the stack, or kNone when it would be re-created
    bool marker;
    bool gone;
    bool keyed;  // `key` is worked out

    std::size_t key_of() {
      if (!keyed) {
        key = std::hash<std::string_view>{}(source);
        keyed = true;
      }
      return key;
    }
  };

  FilterMode mode;
  std::size_t reconstruct_budget;
  const KnownTable& known = known_table();
  // Names beyond kKnown, interned in this run: their id is kKnownCount plus their index in
  // `other_names`.
  std::unordered_map<std::string, std::uint32_t, ViewHash, std::equal_to<>> other_ids;
  std::vector<std::string> other_names;
  std::vector<std::uint16_t> flags;
  // Per name: the position of its innermost open element, or kNone; the open elements of one name
  // are chained below it through Open::below_same.
  std::vector<int> innermost_at;
  std::vector<std::uint32_t> dropped;       // per name: dropped start tags not yet matched
  std::vector<Open> open;
  std::vector<int> special_at;  // positions of open special elements, increasing
  std::vector<int> stop_at;     // positions of open elements with kSpecialStop, increasing
  std::vector<Formatting> afe;
  std::vector<std::size_t> marker_at;     // afe indices of markers
  std::vector<std::size_t> outer_live;    // live counts of the sections below each marker
  std::size_t section_live = 0;
  std::size_t section_gone = 0;
  std::vector<int> boundary_at;     // positions of open elements with kScopeBoundary, increasing
  std::vector<int> integration_at;  // positions of open elements with kIntegration, increasing
  std::string out;
  std::uint32_t dropped_total = 0;
  std::uint64_t attributes_dropped = 0;
  std::size_t start_tags = 0;
  std::size_t reconstructed = 0;
  bool formatting_closed = false;
  bool added = false;
  bool raw_pending = false;

  State(FilterMode m, std::size_t input_bytes)
      : mode(m),
        reconstruct_budget(kReconstructFloor + input_bytes / kReconstructBytes),
        flags(known.flags.begin(), known.flags.end()),
        innermost_at(kKnownCount, kNone),
        dropped(kKnownCount, 0) {}

  // Back to the state of a new filter, keeping the memory. Every member above is set here.
  void reset(FilterMode m, std::size_t input_bytes) {
    mode = m;
    reconstruct_budget = kReconstructFloor + input_bytes / kReconstructBytes;
    other_ids.clear();
    other_names.clear();
    flags.resize(kKnownCount);  // the known names' flags never change
    innermost_at.assign(kKnownCount, kNone);
    dropped.assign(kKnownCount, 0);
    open.clear();
    special_at.clear();
    stop_at.clear();
    afe.clear();
    marker_at.clear();
    outer_live.clear();
    section_live = 0;
    section_gone = 0;
    boundary_at.clear();
    integration_at.clear();
    out.clear();
    dropped_total = 0;
    attributes_dropped = 0;
    start_tags = 0;
    reconstructed = 0;
    formatting_closed = false;
    added = false;
    raw_pending = false;
  }

  // Small enough to keep for the thread's next filter.
  [[nodiscard]] bool worth_keeping() const {
    return other_names.size() <= 256 && open.capacity() <= 4096 && afe.capacity() <= 4096 && out.capacity() <= 64 * 1024;
  }

  std::uint32_t intern(std::string_view name) {
    if (const std::uint32_t id = known.find(name); id != KnownTable::kEmpty) return id;
    if (auto it = other_ids.find(name); it != other_ids.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(kKnownCount + other_names.size());
    other_ids.emplace(std::string(name), id);
    other_names.emplace_back(name);
    flags.push_back(flags_for(name, 0));
    innermost_at.push_back(kNone);
    dropped.push_back(0);
    return id;
  }

  std::string_view name_of(std::uint32_t id) const {
    return id < kKnownCount ? kKnown[id].name : std::string_view(other_names[id - kKnownCount]);
  }

  bool tree() const { return mode == FilterMode::Tree; }

  int innermost(std::uint32_t id) const {
    return innermost_at[id];
  }
  template <typename... Ids>
  int innermost_of(Ids... ids_) const {
    return std::max({innermost(ids_)...});
  }
  // Highest position of an open scope boundary (integration point).
  int innermost_boundary() const { return boundary_at.empty() ? kNone : boundary_at.back(); }
  int innermost_integration() const { return integration_at.empty() ? kNone : integration_at.back(); }
  bool in_scope(std::uint32_t id) const {
    const int at = innermost(id);
    return at != kNone && innermost_boundary() < at;
  }
  // A special element is open above position `at`.
  bool special_above(int at) const { return !special_at.empty() && special_at.back() > at; }
  bool stop_above(int at) const { return !stop_at.empty() && stop_at.back() > at; }

  bool foreign() const {
    const int root = innermost_of(kSvg, kMath);
    return root != kNone && innermost_integration() < root;
  }

  // ---- stack of open elements ----
  int push(std::uint32_t id) {
    const int at = static_cast<int>(open.size());
    open.push_back({id, kNone, (flags[id] & kMarker) != 0, innermost_at[id]});
    innermost_at[id] = at;
    if (flags[id] & kSpecial) special_at.push_back(at);
    if (flags[id] & kScopeBoundary) boundary_at.push_back(at);
    if (flags[id] & kIntegration) integration_at.push_back(at);
    if (flags[id] & kSpecialStop) stop_at.push_back(at);
    return at;
  }

  void close_to(int at) {
    if (at < 0) return;
    while (static_cast<int>(open.size()) > at) {
      const Open top = open.back();
      open.pop_back();
      innermost_at[top.name] = top.below_same;
      if (flags[top.name] & kSpecial) special_at.pop_back();
      if (flags[top.name] & kScopeBoundary) boundary_at.pop_back();
      if (flags[top.name] & kIntegration) integration_at.pop_back();
      if (flags[top.name] & kSpecialStop) stop_at.pop_back();
      if (top.afe != kNone) afe[static_cast<std::size_t>(top.afe)].open = kNone;
      if (top.marker) clear_to_marker();
    }
  }

  // ---- list of active formatting elements ----
  std::size_t section_start() const { return marker_at.empty() ? 0 : marker_at.back() + 1; }

  void push_marker() {
    marker_at.push_back(afe.size());
    afe.push_back({0, {}, 0, kNone, true, false, true});
    outer_live.push_back(section_live);
    section_live = 0;
    section_gone = 0;
  }

  void clear_to_marker() {
    const std::size_t start = marker_at.empty() ? 0 : marker_at.back();
    for (std::size_t i = start; i < afe.size(); ++i) {
      if (!afe[i].marker && !afe[i].gone && afe[i].open != kNone) {
        open[static_cast<std::size_t>(afe[i].open)].afe = kNone;
      }
    }
    afe.resize(start);
    if (!marker_at.empty()) {
      marker_at.pop_back();
      section_live = outer_live.back();
      outer_live.pop_back();
    } else {
      section_live = 0;
    }
    section_gone = 0;
    if (section_live == 0) return;
    for (std::size_t i = section_start(); i < afe.size(); ++i) section_gone += afe[i].gone ? 1 : 0;
  }

  void remove_entry(std::size_t i) {
    auto& e = afe[i];
    if (e.open != kNone) open[static_cast<std::size_t>(e.open)].afe = kNone;
    e.open = kNone;
    e.gone = true;
    --section_live;
    ++section_gone;
    if (section_gone > 2 * section_live + 16) compact();
  }

  void compact() {
    std::size_t w = section_start();
    for (std::size_t r = w; r < afe.size(); ++r) {
      if (afe[r].gone) continue;
      afe[w] = afe[r];
      if (afe[w].open != kNone) open[static_cast<std::size_t>(afe[w].open)].afe = static_cast<int>(w);
      ++w;
    }
    afe.resize(w);
    section_gone = 0;
  }

  int last_entry(std::uint32_t id) const {
    for (std::size_t i = afe.size(); i > section_start(); --i) {
      const auto& e = afe[i - 1];
      if (!e.gone && e.name == id) return static_cast<int>(i - 1);
    }
    return kNone;
  }

  void add_entry(std::uint32_t id, std::string_view source, int at) {
    Formatting added{id, source, 0, at, false, false, false};
    // At most three entries with the same tag between markers: the earliest goes.
    int same = 0;
    int earliest = kNone;
    for (std::size_t i = afe.size(); i > section_start(); --i) {
      auto& e = afe[i - 1];
      if (!e.gone && e.name == id && e.key_of() == added.key_of()) {
        ++same;
        earliest = static_cast<int>(i - 1);
      }
    }
    if (same >= 3) remove_entry(static_cast<std::size_t>(earliest));
    afe.push_back(added);
    open[static_cast<std::size_t>(at)].afe = static_cast<int>(afe.size() - 1);
    ++section_live;
  }

  // Ends the formatting element of entry i as its end tag would. When a special element is open
  // inside it, the tree builder's adoption keeps that block (and its content) open, so the model
  // closes nothing: it may overestimate the depth, never underestimate it.
  void end_formatting(std::size_t i) {
    const int at = afe[i].open;
    remove_entry(i);
    if (at != kNone && !special_above(at)) close_to(at);
  }

  // Every formatting element the tree builder would re-create now goes back on the model's
  // stack; when that would exceed the budget, they are closed instead.
  void reconstruct() {
    if (section_live == 0) return;
    std::size_t stale = 0;
    for (std::size_t i = section_start(); i < afe.size(); ++i) {
      stale += (!afe[i].gone && afe[i].open == kNone) ? 1 : 0;
    }
    if (stale == 0) return;
    if (reconstructed + stale > reconstruct_budget) {
      close_formatting();
      return;
    }
    for (std::size_t i = section_start(); i < afe.size(); ++i) {
      if (afe[i].gone || afe[i].open != kNone) continue;
      const int at = push(afe[i].name);
      afe[i].open = at;
      open[static_cast<std::size_t>(at)].afe = static_cast<int>(i);
      ++reconstructed;
    }
  }

  // The budget is spent: end every active formatting element with an end tag of our own and let
  // no further formatting start tag through.
  void close_formatting() {
    for (std::size_t i = afe.size(); i > section_start(); --i) {
      if (afe[i - 1].gone) continue;
      if (tree()) {
        out += "</";
        out += name_of(afe[i - 1].name);
        out += ">";
      }
      end_formatting(i - 1);
    }
    formatting_closed = true;
    added = true;
  }

  // ---- tokens ----
  void write_tag(const Token& t) {
    const auto& ends = t.attribute_ends;
    if (ends.size() <= kAttributeLimit) {
      if (tree()) out += t.source;
      return;
    }
    attributes_dropped += ends.size() - kAttributeLimit;
    if (tree()) {
      out += t.source.substr(0, ends[kAttributeLimit - 1]);
      out += t.self_closing ? " />" : " >";
    }
  }

  void drop_start(std::uint32_t id, bool expect_end) {
    ++dropped_total;
    if (expect_end) ++dropped[id];
  }

  TokenizerState start_tag(const Token& t) {
    const std::uint32_t id = intern(t.name);
    const std::uint16_t f = flags[id];
    const bool in_foreign = foreign();
    const TokenizerState next =
        (!in_foreign && (f & kRawText)) ? raw_state_of(t.name) : TokenizerState::Data;
    raw_pending = next != TokenizerState::Data;
    // Only an element whose content the tokenizer reads as text must pass whatever the bounds,
    // so that its content is never read as markup; noscript (scripting is off) and raw-text names
    // inside svg or math nest like any other element.
    const bool raw = raw_pending;

    if (start_tags >= kStartTagLimit && !raw) {
      drop_start(id, !(f & kNotNesting) && !t.self_closing);
      return next;
    }
    if (f & kNotNesting) {
      if (!in_foreign && !(f & kNoReconstruct)) reconstruct();
      return pass_start(t), next;
    }
    if (t.self_closing && ((f & kForeignRoot) || in_foreign)) return pass_start(t), next;
    // Cells, rows and the like outside any table are ignored by the tree builder.
    if (!in_foreign && (f & kTablePart) && innermost(kTable) == kNone) return pass_start(t), next;

    if (!in_foreign) {
      implied_closes(id, f);
      if (f & kFormatting) {
        if (id == kA || id == kNobr) {
          if (const int e = last_entry(id); e != kNone) end_formatting(static_cast<std::size_t>(e));
        }
      }
      if (!(f & kNoReconstruct)) reconstruct();
      if ((f & kFormatting) && (formatting_closed || section_live >= kFormattingLimit)) {
        drop_start(id, true);
        return next;
      }
    }
    if (open.size() >= kOpenLimit && !raw) {
      drop_start(id, true);
      return next;
    }
    const int at = push(id);
    if (!in_foreign && (f & kFormatting)) add_entry(id, t.source, at);
    if (!in_foreign && (f & kMarker)) push_marker();
    pass_start(t);
    return next;
  }

  void pass_start(const Token& t) {
    ++start_tags;
    write_tag(t);
  }

  // A row straight in a table gets the tbody the tree builder inserts: it counts towards depth.
  void imply_row_group() {
    const int table = innermost(kTable);
    if (table != kNone && innermost_of(kThead, kTbody, kTfoot) < table) push(kTbody);
  }

  void implied_closes(std::uint32_t id, std::uint16_t f) {
    if ((f & kParagraphCloser) && in_scope(kP)) close_to(innermost(kP));
    // An open li (dd, dt) closes unless a special element other than address, div and p lies
    // above it: the tree builder's search stops there and nests the new item.
    if (id == kLi) {
      const int at = innermost(kLi);
      if (at != kNone && !stop_above(at) && innermost_boundary() < at) close_to(at);
    }
    if (id == kDd || id == kDt) {
      const int at = innermost_of(kDd, kDt);
      if (at != kNone && !stop_above(at) && innermost_boundary() < at) close_to(at);
    }
    if (id == kTr) {
      const int at = innermost(kTr);
      if (at != kNone && innermost(kTable) < at) close_to(at);
      imply_row_group();
    }
    if (id == kTd || id == kTh) {
      const int at = innermost_of(kTd, kTh);
      if (at != kNone && innermost_of(kTable, kTr) < at) close_to(at);
      // A cell straight in a table gets the row group and row the tree builder inserts.
      const int table = innermost(kTable);
      if (table != kNone && innermost(kTr) < table) {
        imply_row_group();
        push(kTr);
      }
    }
    if (id == kThead || id == kTbody || id == kTfoot) {
      const int at = innermost_of(kThead, kTbody, kTfoot);
      if (at != kNone && innermost(kTable) < at) close_to(at);
    }
    if (id == kOption) {
      while (!open.empty() && open.back().name == kOption) close_to(static_cast<int>(open.size()) - 1);
    }
    if (id == kOptgroup) {
      while (!open.empty() && (open.back().name == kOption || open.back().name == kOptgroup)) {
        close_to(static_cast<int>(open.size()) - 1);
      }
    }
  }

  void end_tag(const Token& t) {
    raw_pending = false;
    const std::uint32_t id = intern(t.name);
    if (dropped[id] > 0) {
      --dropped[id];
      return;
    }
    const std::uint16_t f = flags[id];
    if ((f & kFormatting) && !foreign()) {
      if (const int e = last_entry(id); e != kNone) {
        end_formatting(static_cast<std::size_t>(e));
        write_tag(t);
        return;
      }
    }
    // Close only where the tree builder surely closes: table parts within their table, blocks
    // within scope, anything else when no special element is open inside it (there the tree
    // builder ignores the end tag).
    if (const int at = innermost(id); at != kNone) {
      bool closes;
      if (f & kTableEnd) {
        closes = innermost_of(kTable, kTemplate, kHtml) <= at;
      } else if (f & kBlockEnd) {
        closes = innermost_boundary() <= at;
      } else {
        closes = !special_above(at);
      }
      if (closes) close_to(at);
    }
    write_tag(t);
  }

  void text(const Token& t) {
    // Before the text goes out: when the budget closes the formatting elements, their end tags
    // must come first.
    // (reconstruct() has nothing to do without live entries: that is asked first, being cheaper.)
    if (!raw_pending && !t.source.empty() && section_live != 0 && !foreign()) reconstruct();
    if (tree()) out += t.source;
  }
};

// A new state allocates a list per name, and every message runs a filter: the thread keeps the
// last one.
std::unique_ptr<NestingFilter::State>& NestingFilter::spare_state() {
  thread_local std::unique_ptr<State> spare;
  return spare;
}

NestingFilter::NestingFilter(FilterMode mode, std::size_t input_bytes) {
  std::unique_ptr<State>& spare = spare_state();
  if (spare) {
    state_ = std::move(spare);
    state_->reset(mode, input_bytes);
  } else {
    state_ = std::make_unique<State>(mode, input_bytes);
  }
}

NestingFilter::~NestingFilter() {
  if (!state_ || !state_->worth_keeping()) return;
  std::unique_ptr<State>& spare = spare_state();
  if (!spare) spare = std::move(state_);
}
NestingFilter::NestingFilter(NestingFilter&&) noexcept = default;
NestingFilter& NestingFilter::operator=(NestingFilter&&) noexcept = default;

TokenizerState NestingFilter::take(const Token& token) {
  State& s = *state_;
  switch (token.kind) {
    case TokenKind::StartTag: return s.start_tag(token);
    case TokenKind::EndTag: s.end_tag(token); break;
    case TokenKind::Text: s.text(token); break;
    case TokenKind::Comment:
    case TokenKind::Doctype:
      if (s.tree()) s.out += token.source;
      break;
    case TokenKind::EndOfFile: break;
  }
  return TokenizerState::Data;
}

bool NestingFilter::foreign_context() const { return state_->foreign(); }
std::string NestingFilter::finish() { return std::move(state_->out); }
std::uint32_t NestingFilter::dropped_total() const { return state_->dropped_total; }
std::uint64_t NestingFilter::attributes_dropped() const { return state_->attributes_dropped; }
bool NestingFilter::formatting_closed() const { return state_->formatting_closed; }
bool NestingFilter::changed() const {
  return state_->dropped_total > 0 || state_->attributes_dropped > 0 || state_->added;
}

}  // namespace velmorant::depth
