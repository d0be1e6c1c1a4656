// velmorant-demo: the engine at work on the demo mailbox, from the command line, until the
// application window exists. It builds a core object over a data directory, adds the demo account
// (whose provider serves a generated mailbox from memory), lets the sync engine make its first
// sync, then shows the Inbox as the live list hands it out, the newest thread as the reader
// shows it, and the sync status.
//
//   velmorant-demo [data directory] [messages]
//
// Without a directory it works in a fresh temporary one and removes it at the end.
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "velmorant/ffi/core.hpp"
#include "velmorant/store/triage/split.hpp"
#include "velmorant/sync/service.hpp"

namespace {

using namespace velmorant;

std::string state_name(SyncState::Kind kind) {
  switch (kind) {
    case SyncState::Kind::notConfigured: return "not configured";
    case SyncState::Kind::noAccount: return "no account";
    case SyncState::Kind::idle: return "up to date";
    case SyncState::Kind::syncing: return "syncing";
    case SyncState::Kind::catchingUp: return "catching up";
    case SyncState::Kind::offline: return "offline";
    case SyncState::Kind::throttled: return "throttled";
    case SyncState::Kind::authRequired: return "sign-in needed";
    case SyncState::Kind::signedOut: return "signed out";
    case SyncState::Kind::adminConsentPending: return "waiting for an administrator";
    case SyncState::Kind::failed: return "failed";
    case SyncState::Kind::unavailable: return "unavailable";
  }
  return "?";
}

std::string cut(std::string_view text, std::size_t width) {
  // Cuts between UTF-8 characters.
  if (text.size() <= width) return std::string(text);
  std::size_t end = width;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "…";
}

int fail(std::string_view what, const CoreError& error) {
  fmt::print(stderr, "{}: {}\n", what, error.display_text());
  return 1;
}

int run(const std::filesystem::path& dir, std::uint32_t messages) {
  auto core = Core::create({dir.string()});
  auto engine = core->sync_engine();
  if (!engine) return fail("opening the store", engine.error());

  const auto started = std::chrono::steady_clock::now();
  auto account = lib::add_demo_account(**engine, 1, messages);
  if (!account) return fail("adding the demo account", account.error());
  fmt::print("Demo account {} added; first sync of {} messages…\n", *account, messages);

  // The first sync is done once the account rests or has moved on to catching up older mail.
  SyncStatus status;
  for (int i = 0; i < 6000; ++i) {
    status = lib::sync_status(**engine);
    const auto kind = status.state.kind;
    if (kind != SyncState::Kind::syncing && kind != SyncState::Kind::noAccount) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  fmt::print("Sync: {} after {:.2f} s\n\n", state_name(status.state.kind), took);

  auto inbox = core->open_view(view_spec::Inbox{*account});
  if (!inbox) return fail("opening the Inbox", inbox.error());
  auto page = (*inbox)->page(0, 15);
  if (!page) return fail("reading the Inbox", page.error());
  fmt::print("Inbox: {} threads\n", (*inbox)->count());
  for (const auto& row : page->rows) {
    fmt::print("  {:<8} {:<24} {:<52} {:>3}\n", triage_name(row.split), cut(row.sender, 22), cut(row.subject, 50),
               row.msg_count);
  }
  if (page->rows.empty()) return 0;

  auto thread = core->thread(page->rows.front().thread_id);
  if (!thread) return fail("reading the thread", thread.error());
  fmt::print("\nNewest thread: \"{}\" ({} messages, account address {})\n", thread->subject, thread->messages.size(),
             thread->own_address);
  if (thread->summary) fmt::print("  Summary: {}\n", *thread->summary);
  for (const auto& m : thread->messages) {
    fmt::print("  {} — {}\n", m.from ? m.from->email : std::string("(no sender)"), cut(m.snippet, 70));
  }
  auto body = core->message_body(thread->messages.back().id, false, true);
  if (body && body->kind == BodyResult::Kind::ready) {
    fmt::print("  Display page of the last message: {} bytes, {} remote images withheld\n", body->html.document.size(),
               body->html.remote_images_blocked);
  }

  status = lib::sync_status(**engine);
  fmt::print("\nSync status: {}, {} changes waiting to be sent\n", state_name(status.state.kind),
             status.outbox_pending);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const bool temporary = argc < 2;
  fs::path dir = temporary ? fs::temp_directory_path() / fmt::format("velmorant-demo-{}", ::getpid()) : fs::path(argv[1]);
  std::uint32_t messages = 2'000;
  if (argc >= 3) messages = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  int code = run(dir, messages);
  if (temporary) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  return code;
}
