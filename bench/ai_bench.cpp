// On-device intelligence: what one message costs before any model runs (the triage input and the
// four rotated prompts), and the search reader's checks of a model answer.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "velmorant/ai/search_read.hpp"
#include "velmorant/ai/triage/triage_input.hpp"
#include "velmorant/sanitize/prepare.hpp"
#include "velmorant/store/triage/triage_reads.hpp"

namespace velmorant {
namespace {

// A reply of about 1 KB with quoted history, in English or Arabic.
::velmorant::TriageInput message(int i) {
  ::velmorant::TriageInput row;
  const bool arabic = i % 2 == 1;
  row.subject = arabic ? "عرض سعر للمستودع الجديد رقم " + std::to_string(i) : "Re: quote for the new warehouse #" + std::to_string(i);
  row.sender = arabic ? "خالد" : "Khalid Omar";
  row.sender_address = "khalid" + std::to_string(i) + "@marwa-logistics.ae";
  std::string body;
  for (int p = 0; p < 5; ++p) {
    body += arabic ? "وصلنا عرضان للمستودع، أيهما تفضل: الأول في الجافلية أم الثاني في القصيص؟ الفاتورة مرفقة.\n"
                   : "We have two quotes for the racking; which one should I confirm before the deadline? The invoice "
                     "is attached.\n";
  }
  body += "\nOn Mon, 3 Nov 2025, Ann wrote:\n> Please send both quotes.\n> Thanks\n";
  row.body = body;
  row.facts.thread_len = 3;
  row.facts.addressed = Addressed::To;
  row.facts.wrote_to_sender = i % 3 == 0;
  return row;
}

void BM_TriageInputAndPrompts(benchmark::State& state) {
  std::vector<::velmorant::TriageInput> rows;
  for (int i = 0; i < 64; ++i) rows.push_back(message(i));
  std::size_t i = 0;
  for (auto _ : state) {
    const triage::TriageInput in = triage::input::build_input_for_message(rows[i++ % rows.size()]);
    for (std::uint8_t order = 0; order < 4; ++order) {
      ChatPrompt prompt = triage::input::build_prompt(order, in);
      benchmark::DoNotOptimize(prompt);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TriageInputAndPrompts);

// The same without the body preparation, which the store's other readers share.
void BM_TriagePromptsOnly(benchmark::State& state) {
  const auto row = message(0);
  const PreparedBody prepared = prepare::prepare_body(row.body, row.subject);
  for (auto _ : state) {
    const triage::TriageInput in =
        triage::input::build_input(row.sender, row.sender_address, row.subject, prepared.text, row.facts);
    for (std::uint8_t order = 0; order < 4; ++order) {
      ChatPrompt prompt = triage::input::build_prompt(order, in);
      benchmark::DoNotOptimize(prompt);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TriagePromptsOnly);

void BM_AnswerToQuery(benchmark::State& state) {
  const std::string typed = state.range(0) == 0 ? "that spreadsheet Tom shared with me last month about the budget"
                                                : "ما أرسلته إلى فاطمة بخصوص العقد الأسبوع الماضي";
  const std::string answer =
      state.range(0) == 0
          ? R"({"words":["budget"],"from":["Tom"],"to":[],"subject":[],"attachment":true,"file":"spreadsheet","when":"last month","folder":null,"unread":null,"flagged":false})"
          : R"({"words":["العقد"],"from":[],"to":["فاطمة"],"subject":[],"attachment":false,"file":null,"when":"الأسبوع الماضي","folder":"sent","unread":null,"flagged":false})";
  for (auto _ : state) {
    auto query = search_read::answer_to_query(answer, typed, 1'700'000'000'000, 240, {});
    benchmark::DoNotOptimize(query);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnswerToQuery)->Arg(0)->Arg(1);

}  // namespace
}  // namespace velmorant
