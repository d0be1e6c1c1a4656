/*
 * Turns texts into the fixed-size half-float tensors that an embedding model takes as input. A
 * loaded model pairs a tokenizer with an open descriptor of the token table; the table stays on
 * disk and is read one row per token. For each text, embedding_tensors puts the prefix before the
 * kept part, encodes it, frames the ids with a start and an end token, and converts each row into
 * its place in the output. A failure on one text fails the whole request.
 */
#include "velmorant/ai/embed/embedding_input.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <unicode/utf8.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include <immintrin.h>

#include "velmorant/ai/embed/tokenizer.hpp"

namespace velmorant::ai::embed {

// Owns the table's descriptor from construction on and closes it once, which is why copying is
// ruled out. Holders share it by shared_ptr, so the table stays open until the last of them lets
// go.
class EmbeddingInputModel {
 public:
  EmbeddingInputModel(Tokenizer tokenizer, int fd) : tokenizer_(std::move(tokenizer)), fd_(fd) {}
  ~EmbeddingInputModel() { ::close(fd_); }
  EmbeddingInputModel(const EmbeddingInputModel&) = delete;
  EmbeddingInputModel& operator=(const EmbeddingInputModel&) = delete;

  const Tokenizer& tokenizer() const { return tokenizer_; }
  int fd() const { return fd_; }
  // Held for a whole request: one request at a time reads the table.
  std::mutex& table_lock() const { return table_lock_; }

 private:
  Tokenizer tokenizer_;
  int fd_;
  mutable std::mutex table_lock_;
};

namespace {

// U8_NEXT moves i past one character or one ill-formed sequence and gives a negative c for the
// latter, which becomes U+FFFD. Well-formed bytes are copied unchanged.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto n = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.data() + start, static_cast<size_t>(i - start));
    }
  }
  return out;
}

// Rounds to nearest, ties to even. For 1.0f (0x3F800000) the exponent is rebased by 0x38000000,
// leaving 0x07800000, and the shift by 13 gives 0x3C00, which is 1.0 as a half.
uint16_t half_of(float value) {
  const uint32_t f = std::bit_cast<uint32_t>(value);
  const uint16_t sign = static_cast<uint16_t>((f >> 16) & 0x8000u);
  const uint32_t exp = f & 0x7F800000u;
  uint32_t sig = f & 0x007FFFFFu;
  if (exp >= 0x47800000u) {
    if (exp == 0x7F800000u && sig != 0) return static_cast<uint16_t>(sign | 0x7E00u | (sig >> 13));  // quiet NaN
    return static_cast<uint16_t>(sign | 0x7C00u);                                                    // infinity
  }
  if (exp <= 0x38000000u) {
    // Below the smallest normal half: a subnormal or zero.
    if (exp < 0x33000000u) return sign;
    // The implicit leading bit is made explicit, because a subnormal half has none. For 2^-24, e
    // is 103 and shift is 23, so half_sig is 1, the smallest subnormal. For 2^-25 the shift is 24
    // and the rest is exactly halfway above an even 0, so the result is zero.
    const uint32_t e = exp >> 23;
    sig |= 0x00800000u;
    const uint32_t shift = 126 - e;  // 14 … 24 bits dropped
    const uint32_t half_sig = sig >> shift;
    const uint32_t rest = sig & ((1u << shift) - 1);
    const uint32_t halfway = 1u << (shift - 1);
    uint32_t h = half_sig;
    if (rest > halfway || (rest == halfway && (half_sig & 1u))) ++h;
    return static_cast<uint16_t>(sign | h);
  }
  uint32_t h = ((exp - 0x38000000u) >> 13) | (sig >> 13);
  // These are the 13 bits a half can't hold. For 65520.0f h is 0x7BFF and the rest is exactly
  // 0x1000; h is odd, so it goes up to 0x7C00, infinity.
  const uint32_t rest = sig & 0x1FFFu;
  if (rest > 0x1000u || (rest == 0x1000u && (h & 1u))) ++h;  // may carry into the exponent, up to infinity
  return static_cast<uint16_t>(sign | h);
}

// Converts one table row: bfloat16 → float × scale → half, little-endian.
void convert_row_scalar(const uint8_t* in, uint8_t* out) {
  for (size_t j = 0; j < kRowWidth; ++j) {
    uint16_t b = static_cast<uint16_t>(in[2 * j] | (in[2 * j + 1] << 8));
    uint16_t h = scaled_half(b);
    out[2 * j] = static_cast<uint8_t>(h & 0xFF);
    out[2 * j + 1] = static_cast<uint8_t>(h >> 8);
  }
}

// The same with the processor's conversion instructions (round to nearest even, as above).
__attribute__((target("avx2,f16c"))) void convert_row_f16c(const uint8_t* in, uint8_t* out) {
  const __m256 scale = _mm256_set1_ps(kScale);
  // Eight values go through per step, so kRowWidth must be a multiple of 8, or the last step would
  // run past both rows. Loads and stores are the unaligned kind, so neither pointer needs an
  // alignment.
  for (size_t j = 0; j < kRowWidth; j += 8) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * j));
    __m256i wide = _mm256_slli_epi32(_mm256_cvtepu16_epi32(b), 16);
    __m256 f = _mm256_mul_ps(_mm256_castsi256_ps(wide), scale);
    __m128i h = _mm256_cvtps_ph(f, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j), h);
  }
}

using RowConverter = void (*)(const uint8_t*, uint8_t*);
// Picks once per process, on first use. The vector version may run only where the processor has
// both features; elsewhere its instructions would fault.
RowConverter row_converter() {
  static const RowConverter chosen = [] {
    __builtin_cpu_init();
#if defined(__clang__) && __clang_major__ < 15
    return convert_row_scalar;  // clang 14 (the fuzz build) knows no "f16c" feature to ask about
#else
    return (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("f16c")) ? convert_row_f16c
                                                                              : convert_row_scalar;
#endif
  }();
  return chosen;
}

// pread may return fewer bytes than asked, so the loop goes on from where it stopped. End of file
// before a full row counts as failure. The id is widened to off_t before the multiplication, which
// keeps large offsets from wrapping in 32 bits.
bool read_row(int fd, uint32_t id, uint8_t* row) {
  size_t done = 0;
  const off_t at = static_cast<off_t>(id) * static_cast<off_t>(kRowBytes);
  while (done < kRowBytes) {
    ssize_t n = ::pread(fd, row + done, kRowBytes - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Counts every byte that isn't a UTF-8 continuation byte and cuts just before the first character
// over the limit, so no character is split. With a limit of 2, "aéb" would stop at byte 3 and keep
// "aé".
std::string_view kept_text(std::string_view text) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == kCharsKept) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

// A bfloat16 is the upper half of a float, so shifting it up by 16 restores the value exactly:
// 0x3F80 becomes 0x3F800000, which is 1.0.
uint16_t scaled_half(uint16_t bfloat16) {
  float f = std::bit_cast<float>(static_cast<uint32_t>(bfloat16) << 16);
  return half_of(f * kScale);
}

std::expected<std::shared_ptr<EmbeddingInputModel>, AiError> load_embedding_input_model(
    const std::filesystem::path& tokenizer_path, const std::filesystem::path& table_path) {
  std::ifstream in(tokenizer_path, std::ios::binary);
  if (!in) return std::unexpected(AiError::failed("bad tokenizer"));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::unexpected(AiError::failed("bad tokenizer"));
  auto tokenizer = Tokenizer::from_json(text.str());
  if (!tokenizer) return std::unexpected(AiError::failed("bad tokenizer"));

  int fd = -1;
  do {
    fd = ::open(table_path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(AiError::failed("no token table"));
  return std::make_shared<EmbeddingInputModel>(std::move(*tokenizer), fd);
}

std::expected<EmbeddingTensors, AiError> embedding_tensors(const EmbeddingInputModel& model,
                                                           std::span<const std::string> texts, bool query,
                                                           WorkPriority priority, std::string_view model_path) {
  const std::string_view prefix = query ? kQueryPrefix : kDocumentPrefix;
  const uint32_t length = query ? kQueryLength : kDocumentLength;
  const size_t text_bytes = size_t{length} * kRowBytes;

  EmbeddingTensors out;
  // Zero-filled up front: positions after a text's last token are never written and stay zero.
  out.inputs_embeds.assign(texts.size() * text_bytes, 0);
  out.token_counts.reserve(texts.size());
  const RowConverter convert = row_converter();
  alignas(32) uint8_t row[kRowBytes];
  std::string input;

  std::lock_guard lock(model.table_lock());
  for (size_t i = 0; i < texts.size(); ++i) {
    input.assign(prefix);
    input.append(kept_text(texts[i]));
    // Two positions are held back for the start and end tokens. The limit only tells encode when
    // it may stop, and it can return more ids, hence the cut below. With a length of 8, nine
    // returned ids are cut to 6 and the count is 8.
    auto ids = model.tokenizer().encode(input, length - 2);
    if (!ids) return std::unexpected(AiError::failed("tokenizer"));
    const size_t kept = std::min<size_t>(length - 2, ids->size());
    const size_t count = kept + 2;
    uint8_t* text_out = out.inputs_embeds.data() + i * text_bytes;
    for (size_t p = 0; p < count; ++p) {
      const uint32_t id = p == 0 ? kStartId : p == count - 1 ? kEndId : (*ids)[p - 1];
      if (id >= kTableRows) return std::unexpected(AiError::failed("token outside the table"));
      if (!read_row(model.fd(), id, row)) return std::unexpected(AiError::failed("token table"));
      convert(row, text_out + p * kRowBytes);
    }
    out.token_counts.push_back(static_cast<uint32_t>(count));
  }
  out.model_path = lossy_utf8(model_path);
  out.function = "embed_" + std::to_string(length);
  out.sequence_len = length;
  out.hidden_size = kRowWidth;
  out.priority = priority;
  return out;
}

}  // namespace velmorant::ai::embed
