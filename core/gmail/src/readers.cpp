#include "readers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "label_ids.hpp"
#include "model.hpp"

namespace velmorant::gmail {
namespace {

using json::Kind;
using json::Value;

struct Palette {
  LabelColour colour;
  std::string_view background;
  std::string_view text;
};
constexpr Palette kPalette[] = {
    {LabelColour::red, "#f6c5be", "#ac2b16"},    {LabelColour::orange, "#ffe6c7", "#a46a21"},
    {LabelColour::amber, "#fef1d1", "#aa8831"},  {LabelColour::lime, "#fbe983", "#594c05"},
    {LabelColour::green, "#b9e4d0", "#0b804b"},  {LabelColour::mint, "#b3efd3", "#0b4f30"},
    {LabelColour::cyan, "#98d7e4", "#0d3b44"},   {LabelColour::sky, "#c9daf8", "#285bac"},
    {LabelColour::indigo, "#b6cff5", "#0d3472"}, {LabelColour::violet, "#e4d7f5", "#653e9b"},
    {LabelColour::pink, "#fcdee8", "#b65775"},   {LabelColour::brown, "#ffc8af", "#7a2e0b"},
    {LabelColour::slate, "#e7e7e7", "#464646"},  {LabelColour::grey, "#efefef", "#666666"},
};

struct Hsl {
  double h, s, l;
};
std::optional<Hsl> to_hsl(std::string_view hex) {
  if (hex.size() != 7 || hex[0] != '#') return std::nullopt;
  int v[3];
  for (int i = 0; i < 3; ++i) {
    auto [end, ec] = std::from_chars(hex.data() + 1 + i * 2, hex.data() + 3 + i * 2, v[i], 16);
    if (ec != std::errc{} || end != hex.data() + 3 + i * 2) return std::nullopt;
  }
  const double r = v[0] / 255.0, g = v[1] / 255.0, b = v[2] / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const double l = (mx + mn) / 2;
  if (mx == mn) return Hsl{0, 0, l};
  const double d = mx - mn;
  const double s = d / (1 - std::fabs(2 * l - 1));
  double h;
  if (mx == r) {
    h = std::fmod((g - b) / d, 6.0);
    if (h < 0) h += 6;
    h *= 60;
  } else if (mx == g) {
    h = 60 * ((b - r) / d + 2);
  } else {
    h = 60 * ((r - g) / d + 4);
  }
  return Hsl{h, s, l};
}

std::string label_name(const Value& label, const std::string& id) {
  const std::string* n = model::string_member(label, "name");
  return n != nullptr && !n->empty() ? *n : id;
}

}  // namespace

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string history_cursor(std::string_view id) { return std::string(kCursorPrefix) + "hist:" + std::string(id); }

std::string colour_object(LabelColour c) {
  for (const auto& p : kPalette) {
    if (p.colour == c) {
      return "{\"backgroundColor\":\"" + std::string(p.background) + "\",\"textColor\":\"" + std::string(p.text) + "\"}";
    }
  }
  return "{}";
}

std::optional<FeedCursor> read_cursor(std::string_view text) {
  if (text.size() <= 7 || !text.starts_with(kCursorPrefix)) return std::nullopt;
  std::string_view rest = text.substr(kCursorPrefix.size());
  if (rest.starts_with("list:")) {
    rest.remove_prefix(5);
    std::string_view f[3];
    for (auto& field : f) {
      const auto colon = rest.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      field = rest.substr(0, colon);
      rest.remove_prefix(colon + 1);
    }
    if (f[0] != "F" && f[0] != "f") return std::nullopt;
    if (!all_digits(f[1]) || rest.empty()) return std::nullopt;
    std::int64_t after = 0;
    std::string_view a = f[2];
    if (a.starts_with('+')) a.remove_prefix(1);
    auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), after);
    if (a.empty() || ec != std::errc{} || end != a.data() + a.size()) return std::nullopt;
    return ListCursor{f[0] == "F", std::string(f[1]), after, std::string(rest)};
  }
  if (rest.starts_with("hist:")) {
    rest.remove_prefix(5);
    const auto colon = rest.find(':');
    HistoryCursor c;
    if (colon == std::string_view::npos) {
      c.history_id = std::string(rest);
    } else {
      if (colon + 1 == rest.size()) return std::nullopt;
      c.history_id = std::string(rest.substr(0, colon));
      c.token = std::string(rest.substr(colon + 1));
    }
    if (!all_digits(c.history_id)) return std::nullopt;
    return c;
  }
  return std::nullopt;
}

std::string write_cursor(const FeedCursor& cursor) {
  if (const auto* l = std::get_if<ListCursor>(&cursor)) {
    return std::string(kCursorPrefix) + "list:" + (l->full ? "F" : "f") + ":" + l->history_id + ":" +
           std::to_string(l->after) + ":" + l->token;
  }
  const auto& h = std::get<HistoryCursor>(cursor);
  return history_cursor(h.history_id) + (h.token ? ":" + *h.token : "");
}

std::optional<LabelColour> colour_from_gmail(const Value& color) {
  const std::string* bg = model::string_member(color, "backgroundColor");
  if (bg == nullptr) return std::nullopt;
  const std::string* tx = model::string_member(color, "textColor");
  const std::string text = tx != nullptr ? *tx : std::string();
  for (const auto& p : kPalette) {
    if (model::iequals(*bg, p.background) && model::iequals(text, p.text)) return p.colour;
  }
  auto hsl = to_hsl(*bg);
  if (!hsl) return std::nullopt;
  if (auto t = to_hsl(text); t && t->s > hsl->s) hsl = t;
  if (hsl->s < 0.15) return LabelColour::grey;
  if (hsl->h >= 10 && hsl->h < 45 && hsl->l < 0.3) return LabelColour::brown;
  constexpr std::pair<double, LabelColour> kBuckets[] = {
      {15, LabelColour::red},     {38, LabelColour::orange}, {55, LabelColour::amber},   {85, LabelColour::lime},
      {158, LabelColour::green},  {175, LabelColour::mint},  {200, LabelColour::cyan},   {225, LabelColour::sky},
      {250, LabelColour::indigo}, {290, LabelColour::violet}, {345, LabelColour::pink}};
  for (const auto& [limit, colour] : kBuckets) {
    if (hsl->h < limit) return colour;
  }
  return LabelColour::red;
}

FolderPage read_labels(const Value& answer) {
  FolderPage page;
  if (const auto* labels = model::array_member(answer, "labels")) {
    for (const auto& label : *labels) {
      const std::string* id = model::string_member(label, "id");
      if (id == nullptr) continue;
      bool done = false;
      for (const auto& f : system_folders()) {
        if (f.id == *id) {
          page.folders.push_back({*id, std::string(f.name), std::nullopt, f.role});
          done = true;
        }
      }
      for (const auto& l : system_labels()) {
        if (!done && l.id == *id) {
          page.labels.push_back({*id, std::string(l.name), true, l.category, std::nullopt});
          done = true;
        }
      }
      if (done || !is_user_label(*id)) continue;
      if (const std::string* type = model::string_member(label, "type"); type != nullptr && *type != "user") continue;
      std::optional<LabelColour> colour;
      if (const Value* c = model::member(label, "color")) colour = colour_from_gmail(*c);
      page.labels.push_back({*id, label_name(label, *id), false, false, colour});
    }
  }
  return page;
}

std::optional<std::uint64_t> read_profile_total(const Value& answer) {
  const Value* total = model::member(answer, "messagesTotal");
  if (total != nullptr && total->kind == Kind::Unsigned) return total->uint;
  return std::nullopt;
}

HistoryPage read_history_page(const Value& root, const std::string& start) {
  HistoryPage out;
  AccountPage& page = out.page;
  std::vector<std::string>& reread = out.reread;
  struct Entry {
    std::string id;
    std::optional<std::vector<std::string>> labels;
    bool added = false, deleted = false, missing = false, draft = false;
  };
  std::vector<Entry> entries;
  std::unordered_map<std::string, std::size_t> index;
  auto entry_of = [&](const std::string& id) -> Entry& {
    auto [it, fresh] = index.try_emplace(id, entries.size());
    if (fresh) entries.push_back(Entry{id, {}, false, false, false, false});
    return entries[it->second];
  };
  auto has_draft = [](const Value& message) {
    const auto* ids = model::array_member(message, "labelIds");
    if (ids == nullptr) return false;
    return std::any_of(ids->begin(), ids->end(), [](const Value& v) { return v.kind == Kind::String && v.string == "DRAFT"; });
  };
  if (const auto* history = model::array_member(root, "history")) {
    for (const auto& record : *history) {
      for (std::string_view list : {"messagesAdded", "labelsAdded", "labelsRemoved", "messagesDeleted"}) {
        const auto* items = model::array_member(record, list);
        if (items == nullptr) continue;
        for (const auto& item : *items) {
          const Value* message = model::member(item, "message");
          if (message == nullptr) continue;
          const std::string* id = model::string_member(*message, "id");
          if (id == nullptr) continue;
          Entry& e = entry_of(*id);
          if (list == "messagesAdded") {
            e.added = true;
            if (has_draft(*message)) e.draft = true;
          } else if (list == "messagesDeleted") {
            e.deleted = true;
          } else {
            if (has_draft(*message)) e.draft = true;
            if (model::member(*message, "labelIds") != nullptr) {
              e.labels = model::string_items(model::member(*message, "labelIds"));
              e.missing = false;
            } else {
              e.missing = true;
            }
          }
        }
      }
    }
  }
  for (const auto& e : entries) {
    if (e.deleted) {
      page.removed.push_back(e.id);
      continue;
    }
    if (e.draft) page.draft_versions.push_back({e.id, e.id});
    if (e.missing) {
      reread.push_back(e.id);
    } else if (e.labels) {
      const LabelState s = state_from_label_ids(*e.labels);
      page.updates.push_back(MessageUpdate{e.id, s.containers, s.labels, s.read, s.flagged, std::nullopt});
    }
    if (e.added) page.to_fetch.push_back(e.id);
  }
  const std::string* next = model::string_member(root, "nextPageToken");
  if (next != nullptr && !next->empty()) {
    page.next = PageCursor::more(history_cursor(start) + ":" + *next);
  } else {
    const std::string* newest = model::string_member(root, "historyId");
    page.next = PageCursor::done(history_cursor(newest != nullptr && all_digits(*newest) ? *newest : start));
  }
  return out;
}

}  // namespace velmorant::gmail
