// The FTS5 tokenizer "vl_norm": folds the whole text once (fold::fold_with_offsets), lets
// FTS5's own "unicode61" split the folded text, reports every token at its offsets in the
// unfolded text, and adds an Arabic word's form without its article as a second token at the
// same position. Only an auxiliary function (highlight, snippet) reads the offsets; a document
// being indexed and a query get the same tokens with their offsets in the folded text, which
// saves the offset map (eight bytes a byte of text) on every write of the index.
#include <sqlite3.h>

#include <climits>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/sanitize/utf8.hpp"
#include "velmorant/store/foundation/connection_setup.hpp"
#include "velmorant/store/foundation/fold.hpp"

namespace velmorant::fts {
namespace {

// One tokenizer instance: the unicode61 instance made for the same table, and its functions.
struct NormTokenizer {
  Fts5Tokenizer* inner = nullptr;
  decltype(fts5_tokenizer::xCreate) create = nullptr;
  decltype(fts5_tokenizer::xDelete) remove = nullptr;
  decltype(fts5_tokenizer::xTokenize) tokenize = nullptr;
};

using TokenCallback = int (*)(void*, int, const char*, int, int, int);

// What unicode61 hands back to `norm_token` for one tokenize call. Without an offset map (a
// document or a query) the offsets are passed on as unicode61 gives them.
struct TokenContext {
  TokenCallback token = nullptr;
  const std::vector<std::size_t>* offsets = nullptr;
  void* fts_context = nullptr;
  int flags = 0;
};

// The offset in the unfolded text of folded offset `at`.
int map_offset(const std::vector<std::size_t>& offsets, int at) {
  if (offsets.empty()) return 0;
  if (at >= 0 && static_cast<std::size_t>(at) < offsets.size()) return static_cast<int>(offsets[static_cast<std::size_t>(at)]);
  return static_cast<int>(offsets.back());
}

int norm_token(void* context, int token_flags, const char* token, int length, int start, int end) {
  const auto* ctx = static_cast<const TokenContext*>(context);
  const int mapped_start = ctx->offsets != nullptr ? map_offset(*ctx->offsets, start) : start;
  const int mapped_end = ctx->offsets != nullptr ? map_offset(*ctx->offsets, end) : end;
  if (token == nullptr || length <= 0) {
    return ctx->token(ctx->fts_context, token_flags, token, length, mapped_start, mapped_end);
  }
  const std::string_view text(token, static_cast<std::size_t>(length));
  if (!utf8::valid(text)) return ctx->token(ctx->fts_context, token_flags, token, length, mapped_start, mapped_end);
  const auto stripped = fold::strip_arabic_article(text);
  if (!stripped) return ctx->token(ctx->fts_context, token_flags, token, length, mapped_start, mapped_end);
  const int stripped_length = static_cast<int>(stripped->size());
  if ((ctx->flags & FTS5_TOKENIZE_QUERY) != 0) {
    return ctx->token(ctx->fts_context, token_flags, stripped->data(), stripped_length, mapped_start, mapped_end);
  }
  if (const int rc = ctx->token(ctx->fts_context, token_flags, token, length, mapped_start, mapped_end); rc != SQLITE_OK) {
    return rc;
  }
  return ctx->token(ctx->fts_context, token_flags | FTS5_TOKEN_COLOCATED, stripped->data(), stripped_length, mapped_start,
                    mapped_end);
}

int norm_create(void* user_data, const char** args, int arg_count, Fts5Tokenizer** out) {
  auto* api = static_cast<fts5_api*>(user_data);
  if (api == nullptr || api->xFindTokenizer == nullptr) return SQLITE_ERROR;
  void* inner_user_data = nullptr;
  fts5_tokenizer unicode61{};
  if (const int rc = api->xFindTokenizer(api, "unicode61", &inner_user_data, &unicode61); rc != SQLITE_OK) return rc;
  if (unicode61.xCreate == nullptr) return SQLITE_ERROR;
  Fts5Tokenizer* inner = nullptr;
  if (const int rc = unicode61.xCreate(inner_user_data, args, arg_count, &inner); rc != SQLITE_OK) return rc;
  auto* tokenizer = new (std::nothrow) NormTokenizer{inner, unicode61.xCreate, unicode61.xDelete, unicode61.xTokenize};
  if (tokenizer == nullptr) {
    if (unicode61.xDelete != nullptr) unicode61.xDelete(inner);
    return SQLITE_NOMEM;
  }
  *out = reinterpret_cast<Fts5Tokenizer*>(tokenizer);
  return SQLITE_OK;
}

void norm_delete(Fts5Tokenizer* instance) {
  auto* tokenizer = reinterpret_cast<NormTokenizer*>(instance);
  if (tokenizer == nullptr) return;
  if (tokenizer->remove != nullptr) tokenizer->remove(tokenizer->inner);
  delete tokenizer;
}

int norm_tokenize(Fts5Tokenizer* instance, void* fts_context, int flags, const char* text, int length,
                  TokenCallback token) {
  auto* tokenizer = reinterpret_cast<NormTokenizer*>(instance);
  if (tokenizer == nullptr || token == nullptr || tokenizer->tokenize == nullptr) return SQLITE_ERROR;
  if (text == nullptr || length <= 0) {
    text = "";
    length = 0;
  }
  const std::string_view source(text, static_cast<std::size_t>(length));
  if (!utf8::valid(source)) return tokenizer->tokenize(tokenizer->inner, fts_context, flags, text, length, token);
  try {
    if ((flags & FTS5_TOKENIZE_AUX) == 0) {
      const std::string folded = fold::fold_text(source);
      if (folded.size() > static_cast<std::size_t>(INT_MAX)) return SQLITE_TOOBIG;
      TokenContext ctx{token, nullptr, fts_context, flags};
      return tokenizer->tokenize(tokenizer->inner, &ctx, flags, folded.data(), static_cast<int>(folded.size()),
                                 norm_token);
    }
    const fold::FoldedText folded = fold::fold_with_offsets(source);
    if (folded.text.size() > static_cast<std::size_t>(INT_MAX)) return SQLITE_TOOBIG;
    TokenContext ctx{token, &folded.offsets, fts_context, flags};
    return tokenizer->tokenize(tokenizer->inner, &ctx, flags, folded.text.data(), static_cast<int>(folded.text.size()),
                               norm_token);
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (const std::exception&) {
    return SQLITE_ERROR;
  }
}

}  // namespace

Result<fts5_api*> fts5_interface(db::Connection& conn) {
  static constexpr std::string_view kFts5Api = "SELECT fts5(?1)";
  sqlite3* db = conn.handle();
  sqlite3_stmt* stmt = nullptr;
  if (const int rc = sqlite3_prepare_v2(db, kFts5Api.data(), static_cast<int>(kFts5Api.size()), &stmt, nullptr);
      rc != SQLITE_OK) {
    // Without FTS5 the function itself is missing.
    const std::string_view message = sqlite3_errmsg(db);
    if (message.starts_with("no such function")) return store_error("FTS5 is not compiled in");
    return std::unexpected(conn.last_error(rc));
  }
  fts5_api* api = nullptr;
  if (const int rc = sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr); rc != SQLITE_OK) {
    CoreError error = conn.last_error(rc);
    sqlite3_finalize(stmt);
    return std::unexpected(std::move(error));
  }
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (api == nullptr) return store_error("FTS5 is not compiled in");
  return api;
}

Status register_norm_tokenizer(db::Connection& conn) {
  auto api = fts5_interface(conn);
  if (!api) return std::unexpected(api.error());
  if ((*api)->xCreateTokenizer == nullptr) return store_error("xCreateTokenizer missing");
  fts5_tokenizer functions{norm_create, norm_delete, norm_tokenize};
  if (const int rc = (*api)->xCreateTokenizer(*api, "vl_norm", *api, &functions, nullptr); rc != SQLITE_OK) {
    return std::unexpected(conn.last_error(rc));
  }
  return {};
}

}  // namespace velmorant::fts
