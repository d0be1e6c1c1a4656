// Body preparation throughput: messages per second over generated replies, forwards and
// newsletters in English, Arabic and both.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "velmorant/sanitize/prepare.hpp"

namespace {

// Generates 500 message bodies from a fixed seed, then passes them to prepare_body one at a time
// in a cycle. One generator is handed by reference from the benchmark through message to
// paragraph, so adding, removing or reordering a draw changes the bodies that follow. Generation
// finishes before the timed loop and is not measured.
const char* const kEnglish[] = {
    "Thanks for sending the figures over, I had a look this morning.",
    "Can we move the review to Thursday afternoon?",
    "The invoice for March is attached; please check the totals before Friday.",
    "I spoke with the supplier and they can deliver the parts next week.",
    "Let me know if anything in the draft needs changing.",
    "We are still waiting for the signed contract from legal.",
    "The build failed again on the release branch, see the log below.",
};
const char* const kArabic[] = {
    "شكرا على إرسال الأرقام، اطلعت عليها هذا الصباح.",
    "هل يمكننا تأجيل الاجتماع إلى يوم الخميس؟",
    "الفاتورة مرفقة، يرجى مراجعة المجموع قبل الجمعة.",
    "تحدثت مع المورد وسيتم التسليم الأسبوع القادم.",
    "ما زلنا ننتظر العقد الموقع من الإدارة القانونية.",
};

// Sentences are drawn with replacement, so one may repeat. The space goes before every sentence
// but the first, and a count of zero gives an empty string.
std::string paragraph(std::mt19937& rng, bool arabic, int sentences) {
  std::string out;
  for (int i = 0; i < sentences; ++i) {
    if (i > 0) out += ' ';
    if (arabic)
      out += kArabic[rng() % std::size(kArabic)];
    else
      out += kEnglish[rng() % std::size(kEnglish)];
  }
  return out;
}

// One realistic body: a greeting, a few paragraphs, a closing and signature, then quoted or
// forwarded history of one to three earlier messages.
std::string message(std::mt19937& rng) {
  // About one body in four is Arabic. The choice is made once and passed to each paragraph, while
  // the signature line, disclaimer and history headers stay English.
  const bool arabic = rng() % 4 == 0;
  std::string b = arabic ? "مرحبا أحمد،\r\n\r\n" : "Hi Ann,\r\n\r\n";
  const int paragraphs = 1 + static_cast<int>(rng() % 4);
  for (int p = 0; p < paragraphs; ++p) b += paragraph(rng, arabic, 1 + static_cast<int>(rng() % 4)) + "\r\n\r\n";
  b += arabic ? "مع تحياتي،\r\nأحمد\r\n" : "Best regards,\r\nBob\r\nHead of Operations\r\n";
  if (rng() % 3 == 0) b += "-- \r\nBob Example | +1 555 0100 | example.com\r\n";
  if (rng() % 5 == 0)
    b += "Disclaimer: This email and any attachments are confidential and intended solely for the addressee.\r\n";
  // Zero to three blocks, so roughly a quarter of the bodies carry no history.
  const int history = static_cast<int>(rng() % 4);
  for (int h = 0; h < history; ++h) {
    switch (rng() % 3) {
      case 0:
        // The index is the last digit of the minute: at most three blocks give 10:00 to 10:02. An
        // index of 10 would produce 10:010.
        b += "\r\nOn Mon, 3 Jun 2024 at 10:0" + std::to_string(h) + ", Ann <ann@example.com> wrote:\r\n";
        // One sentence per call keeps each quoted line whole behind its own marker.
        for (int q = 0; q < 6; ++q) b += "> " + paragraph(rng, arabic, 1) + "\r\n";
        break;
      case 1:
        b += "\r\n________________________________\r\nFrom: Ann Example\r\nSent: Monday, June 3, 2024 10:00\r\n"
             "To: Bob Example\r\nSubject: RE: Plans\r\n\r\n";
        b += paragraph(rng, arabic, 4) + "\r\n";
        break;
      default:
        b += "\r\n---------- Forwarded message ---------\r\nFrom: Carol\r\nDate: Tue\r\nSubject: Plans\r\n"
             "To: Ann\r\n\r\n";
        b += paragraph(rng, arabic, 3) + "\r\n";
    }
  }
  return b;
}

void BM_PrepareBody(benchmark::State& state) {
  // The standard fixes the output of mt19937, so the same seed gives the same sequence of draws on
  // every run.
  std::mt19937 rng(7);
  std::vector<std::string> corpus;
  std::size_t bytes = 0;
  for (int i = 0; i < 500; ++i) {
    corpus.push_back(message(rng));
    bytes += corpus.back().size();
  }
  std::size_t i = 0;
  for (auto _ : state) {
    // The subject follows the index, not the body: indices 0, 7, up to 497 give 72 forwards out of
    // 500, whether or not the body holds a forwarded block.
    auto prepared = velmorant::prepare::prepare_body(corpus[i], i % 7 == 0 ? "Fwd: Plans" : "Re: Plans");
    benchmark::DoNotOptimize(prepared);
    i = (i + 1) % corpus.size();
  }
  state.SetItemsProcessed(state.iterations());
  // Uses the mean body size, rounded down: 1,000,250 bytes over 500 messages count as 2000 per
  // iteration. The total is therefore an estimate, closest when the iterations cover the corpus
  // evenly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (bytes / corpus.size())));
  state.SetLabel("messages");
}
BENCHMARK(BM_PrepareBody);

}  // namespace
