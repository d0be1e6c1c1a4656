#include "velmorant/ai/weights/local_weights.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "velmorant/crypto/sha256.hpp"
#include "velmorant/ai/llama/backend.hpp"
#include "velmorant/ai/llama/local_embedding_runtime.hpp"
#include "velmorant/ai/llama/local_model_runtime.hpp"
#include "velmorant/ai/llama/model_file.hpp"
#include "velmorant/ai/null_runtime.hpp"

namespace velmorant::ai::weights {
namespace {

namespace fs = std::filesystem;

class RealRetryClock final : public RetryClock {
 public:
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::chrono::seconds delay,
            const std::function<bool()>& woken) override {
    cv.wait_for(lock, delay, woken);
  }
};

std::optional<fs::path> installed_file(const fs::path& dir, const ModelFile& file) {
  std::error_code ec;
  fs::path path = dir / file.name;
  auto size = fs::file_size(path, ec);
  if (ec || size != file.size) return std::nullopt;
  return path;
}

fs::path part_path(const fs::path& dir, const ModelFile& file) { return dir / fmt::format("{}.part", file.name); }

std::uint64_t partial_size(const fs::path& dir, const ModelFile& file) {
  std::error_code ec;
  auto size = fs::file_size(part_path(dir, file), ec);
  return ec ? 0 : size;
}

bool pinned(const std::string& digest) {
  return digest.size() == 64 &&
         std::all_of(digest.begin(), digest.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Creates every missing folder of `dir` below an existing one, each readable by this user only.
std::error_code make_private_dirs(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto e = make_private_dirs(dir.parent_path())) return e;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  return {};
}

void sync_path(const fs::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

enum class VerifyError { PinMismatch, Io };
struct VerifyFailure {
  VerifyError kind;
  std::string text;
};

// Checks the part file against its pin and moves it to its final name.
std::expected<fs::path, VerifyFailure> verify_and_install(const fs::path& dir, const ModelFile& file) {
  const fs::path part = part_path(dir, file);
  auto io = [](const std::string& what) { return std::unexpected(VerifyFailure{VerifyError::Io, what}); };
  int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io(std::error_code(errno, std::generic_category()).message());
  // A file that cannot be read to its end is an error, not a mismatch: the part file stays.
  const auto sum = crypto::sha256_of_file(fd);
  ::close(fd);
  if (!sum) return io(sum.error());
  const std::string hex = crypto::hex(*sum);
  if (hex != file.sha256) {
    std::error_code ec;
    fs::remove(part, ec);
    return std::unexpected(VerifyFailure{VerifyError::PinMismatch, {}});
  }
  int w = ::open(part.c_str(), O_WRONLY | O_CLOEXEC);
  if (w < 0 || ::fsync(w) != 0) {
    auto e = std::error_code(errno, std::generic_category());
    if (w >= 0) ::close(w);
    return io(e.message());
  }
  ::close(w);
  std::error_code ec;
  fs::rename(part, dir / file.name, ec);
  if (ec) return io(ec.message());
  sync_path(dir, O_RDONLY | O_DIRECTORY);
  return dir / file.name;
}

}  // namespace

std::shared_ptr<RetryClock> real_retry_clock() { return std::make_shared<RealRetryClock>(); }

void remove_all_except(const fs::path& path, const std::vector<fs::path>& keep) {
  const fs::path here = path.lexically_normal();
  auto holds = [&](const fs::path& kept) {
    auto [end, _] = std::mismatch(here.begin(), here.end(), kept.begin(), kept.end());
    return end == here.end();  // `kept` is `here` or lies below it
  };
  std::error_code ec;
  if (std::none_of(keep.begin(), keep.end(), holds)) {
    fs::remove_all(here, ec);
    return;
  }
  if (!fs::is_directory(fs::symlink_status(here, ec))) return;  // the kept file itself
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(here, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  for (const fs::path& entry : entries) remove_all_except(entry, keep);
}

std::expected<void, std::string> clear_directory(const fs::path& dir) {
  if (dir.empty() || dir.is_relative()) {
    return std::unexpected(fmt::format("refusing to clear \"{}\": not an absolute folder", dir.string()));
  }
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(ec.message());
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  for (const fs::path& p : entries) {
    std::error_code e;
    fs::remove_all(p, e);  // one entry's failure does not stop the others
  }
  return {};
}

std::shared_ptr<LocalModelWeights> LocalModelWeights::create(WeightsConfig config) {
  if (!config.clock) config.clock = real_retry_clock();
  return std::shared_ptr<LocalModelWeights>(new LocalModelWeights(std::move(config)));
}

LocalModelWeights::LocalModelWeights(WeightsConfig config) : config_(std::move(config)) {}

LocalModelWeights::~LocalModelWeights() {
  if (installer_.joinable()) {
    if (installer_.get_id() == std::this_thread::get_id()) {
      installer_.detach();  // the installer held the last reference: it is ending anyway
    } else {
      installer_.join();
    }
  }
}

WeightsMaker LocalModelWeights::maker() {
  std::weak_ptr<LocalModelWeights> weak = weak_from_this();
  return [weak](const EngineHooks& hooks) -> std::shared_ptr<ModelWeights> {
    auto self = weak.lock();
    if (!self) return nullptr;
    std::lock_guard lock(self->mutex_);
    self->hooks_ = hooks;
    return self;
  };
}

SlotBuilder LocalModelWeights::slot_builder(std::shared_ptr<ModelRuntime> platform_generation) {
  std::weak_ptr<LocalModelWeights> weak = weak_from_this();
  return [weak, platform_generation](const std::shared_ptr<AiConditions>& conditions) {
    AiSlots slots = null_slots();
    auto self = weak.lock();
    std::shared_ptr<ModelRuntime> local;
    if (self && self->wanted()) {
      if (auto gen = self->installed(kGenerationModel)) {
        local = std::make_shared<llama::LocalModelRuntime>(
            llama::LocalModelOptions{gen->path, self->config_.table.generation_template});
      }
      if (auto pkg = self->installed_package()) {
        slots.embedding = std::make_shared<embed::PlatformEmbeddingRuntime>(*pkg, self->config_.embedding_port, conditions);
        slots.embeddings = true;
      } else if (auto emb = self->uses_package() ? std::nullopt : self->installed(kEmbeddingModel)) {
        slots.embedding = std::make_shared<llama::LocalEmbeddingRuntime>(
            llama::LocalEmbeddingOptions{emb->path, self->config_.table.embedding_name, emb->digest, conditions});
        slots.embeddings = true;
      }
    }
    if (local) slots.slot_a = local;
    auto shared = platform_generation ? platform_generation : local;
    if (shared) {
      slots.slot_b = shared;
      slots.slot_c = shared;
    }
    if (platform_generation) slots.models.push_back(platform_generation);
    if (local) slots.models.push_back(local);
    slots.triage = local != nullptr;
    slots.summaries = !slots.models.empty();
    return slots;
  };
}

const ModelFile* LocalModelWeights::file_of(std::uint8_t model) const {
  if (model == kGenerationModel && config_.table.generation) return &*config_.table.generation;
  if (model == kEmbeddingModel && config_.table.embedding) return &*config_.table.embedding;
  return nullptr;
}

bool LocalModelWeights::uses_package() const {
  return config_.embedding_port != nullptr && config_.table.embedding_package.has_value();
}

fs::path LocalModelWeights::model_dir(std::uint8_t model) const {
  if (model == kEmbeddingModel && uses_package()) {
    return config_.weights_dir / "embedding" / config_.table.embedding_package->revision;
  }
  if (model == kEmbeddingModel && file_of(model)) return config_.weights_dir / "embedding" / file_of(model)->sha256;
  return config_.weights_dir;
}

std::optional<fs::path> LocalModelWeights::compiled_model() const {
  if (!uses_package()) return std::nullopt;
  std::error_code ec;
  fs::path p = model_dir(kEmbeddingModel) / config_.table.embedding_package->compiled;
  if (!fs::is_directory(p, ec)) return std::nullopt;
  return p;
}

std::vector<const ModelFile*> LocalModelWeights::files_of(std::uint8_t model) const {
  if (model == kEmbeddingModel && uses_package()) {
    const EmbeddingPackage& p = *config_.table.embedding_package;
    if (compiled_model()) return {&p.tokenizer, &p.token_table};
    return {&p.tokenizer, &p.token_table, &p.manifest, &p.description, &p.weights};
  }
  if (const ModelFile* f = file_of(model)) return {f};
  return {};
}

std::optional<embed::PlatformEmbeddingFiles> LocalModelWeights::installed_package() const {
  if (!is_supported(kEmbeddingModel) || !uses_package()) return std::nullopt;
  auto compiled = compiled_model();
  if (!compiled) return std::nullopt;
  const EmbeddingPackage& p = *config_.table.embedding_package;
  const fs::path dir = model_dir(kEmbeddingModel);
  auto table = installed_file(dir, p.token_table);
  auto tokenizer = installed_file(dir, p.tokenizer);
  if (!table || !tokenizer) return std::nullopt;
  return embed::PlatformEmbeddingFiles{*compiled, *table, *tokenizer, p.name, p.revision};
}

void LocalModelWeights::offer_downloads(std::optional<ModelFile> generation, std::optional<ModelFile> embedding) {
  if (generation) config_.table.generation = std::move(generation);
  if (embedding) config_.table.embedding = std::move(embedding);
}

std::optional<fs::path> LocalModelWeights::chosen_file(std::uint8_t model) {
  if (model > 1) return std::nullopt;
  std::lock_guard lock(chosen_mutex_);
  return chosen_[model];
}

std::expected<void, std::string> LocalModelWeights::use_file(std::uint8_t model, const fs::path& path) {
  if (model > 1) return std::unexpected(fmt::format("there is no model {}", model));
  const auto role = model == kEmbeddingModel ? llama::ModelRole::embedding : llama::ModelRole::generation;
  if (auto checked = llama::check_model_file(path, role, config_.table.generation_template); !checked) {
    return std::unexpected(checked.error());
  }
  {
    std::lock_guard lock(chosen_mutex_);
    chosen_[model] = path;
  }
  EngineHooks hooks;
  {
    std::lock_guard lock(mutex_);
    records_[model].failure.reset();  // an earlier download's failure no longer applies
    hooks = hooks_;
  }
  if (hooks.reload_runtimes) hooks.reload_runtimes();
  return {};
}

bool LocalModelWeights::is_supported(std::uint8_t model) const {
  if (model <= 1 && llama::available()) {
    std::lock_guard lock(chosen_mutex_);
    if (chosen_[model]) return true;
  }
  return downloadable(model);
}

bool LocalModelWeights::downloadable(std::uint8_t model) const {
  if (model > 1) return false;
  {
    std::lock_guard lock(chosen_mutex_);
    if (chosen_[model]) return false;  // the user's file stands in for the download
  }
  if (config_.weights_dir.empty() || !config_.weights_dir.is_absolute()) return false;
  if (model == kEmbeddingModel && uses_package()) {
    const EmbeddingPackage& p = *config_.table.embedding_package;
    const bool revision = p.revision.size() == 40 && std::all_of(p.revision.begin(), p.revision.end(), [](char c) {
                            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                          });
    return revision && pinned(p.manifest.sha256) && pinned(p.description.sha256) && pinned(p.weights.sha256) &&
           pinned(p.token_table.sha256) && pinned(p.tokenizer.sha256);
  }
  const ModelFile* f = file_of(model);
  return llama::available() && f != nullptr && pinned(f->sha256);
}

bool LocalModelWeights::width_ok(const fs::path& path) {
  std::error_code ec;
  auto when = fs::last_write_time(path, ec);
  if (ec) return false;
  if (!checked_width_ || checked_width_->first != when) {
    checked_width_ = {when, llama::gguf_width(path).value_or(-1)};
  }
  return checked_width_->second == kEmbeddingDims;
}

bool LocalModelWeights::is_installed(std::uint8_t model) { return installed(model).has_value(); }

std::optional<InstalledModel> LocalModelWeights::installed(std::uint8_t model) {
  if (auto chosen = chosen_file(model)) {
    std::error_code ec;
    const auto size = fs::file_size(*chosen, ec);
    if (!ec) return InstalledModel{*chosen, llama::file_fingerprint(*chosen, size)};
    return std::nullopt;  // gone since it was chosen: the model is not there
  }
  if (!is_supported(model)) return std::nullopt;
  if (model == kEmbeddingModel && uses_package()) {
    auto pkg = installed_package();
    if (!pkg) return std::nullopt;
    return InstalledModel{pkg->compiled_model, pkg->revision};
  }
  const ModelFile& f = *file_of(model);
  auto path = installed_file(model_dir(model), f);
  if (!path) return std::nullopt;
  if (model == kEmbeddingModel) {
    std::lock_guard lock(width_mutex_);
    if (!width_ok(*path)) return std::nullopt;
  }
  return InstalledModel{*path, f.sha256};
}

void LocalModelWeights::set_failure(std::uint8_t model, std::string text) {
  std::lock_guard lock(mutex_);
  if (model < 2) records_[model].failure = std::move(text);
}

bool LocalModelWeights::wanted() {
  std::lock_guard lock(mutex_);
  return !not_wanted_;
}

WeightState LocalModelWeights::weight_state(std::uint8_t model) {
  if (model > 1 || !is_supported(model)) return WeightState::not_supported();
  if (!wanted()) return WeightState::off();
  if (is_installed(model)) return WeightState::ready();
  if (auto chosen = chosen_file(model)) {
    return WeightState::failed(fmt::format("\u201c{}\u201d is no longer there", chosen->filename().string()));
  }
  const fs::path dir = model_dir(model);
  std::lock_guard lock(mutex_);
  const Record& r = records_[model];
  if (r.failure) return WeightState::failed(*r.failure);
  if (r.verifying) return WeightState::verifying();
  if (r.compiling) return WeightState::compiling();
  std::uint64_t received = 0, total = 0;
  for (const ModelFile* f : files_of(model)) {
    total += f->size;
    received += installed_file(dir, *f) ? f->size : partial_size(dir, *f);
  }
  if (installer_running_ && current_model_ == model) return WeightState::downloading(received, total);
  return WeightState::waiting(received, total);
}

void LocalModelWeights::set_wanted_flag(bool wanted) {
  EngineHooks hooks;
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    changed = not_wanted_ == wanted;
    not_wanted_ = !wanted;
    if (wanted) removed_ = false;
    hooks = hooks_;
  }
  // Models off: the runtimes go at once (a step already running finishes on its snapshot); on
  // again: they are built from what is there.
  if (changed && hooks.reload_runtimes) hooks.reload_runtimes();
}

void LocalModelWeights::mark_removed() {
  EngineHooks hooks;
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    removed_ = true;
    changed = !not_wanted_;
    not_wanted_ = true;
    hooks = hooks_;
  }
  if (changed && hooks.reload_runtimes) hooks.reload_runtimes();
}

bool LocalModelWeights::installer_running() {
  std::lock_guard lock(mutex_);
  return installer_running_;
}

void LocalModelWeights::cancel_download() {
  if (config_.fetcher) config_.fetcher->cancel();
}

void LocalModelWeights::start_installer() {
  if (!config_.fetcher) return;
  std::thread old;
  {
    std::unique_lock lock(mutex_);
    if (installer_running_ || not_wanted_) return;
    bool needed = false;
    for (std::uint8_t m : {kGenerationModel, kEmbeddingModel}) {
      if (!records_[m].failure && downloadable(m) && !is_installed(m)) needed = true;
    }
    if (!needed) return;
    installer_running_ = true;
    old = std::move(installer_);
  }
  if (old.joinable()) old.join();  // an earlier installer that has ended
  auto self = shared_from_this();
  std::lock_guard lock(mutex_);
  installer_ = std::thread([self] {
    pthread_setname_np(pthread_self(), "velmorant-weigh");
    self->install_loop();
  });
}

void LocalModelWeights::wake_installer() {
  {
    std::lock_guard lock(mutex_);
    ++wake_count_;
  }
  cv_.notify_all();
}

std::vector<fs::path> LocalModelWeights::downloaded_paths() const {
  std::vector<fs::path> paths;
  if (config_.weights_dir.empty() || !config_.weights_dir.is_absolute()) return paths;
  if (const ModelFile* f = file_of(kGenerationModel)) {
    paths.push_back(config_.weights_dir / f->name);
    paths.push_back(part_path(config_.weights_dir, *f));
  }
  // The embedding model's folders (every revision, the compile staging) are the installer's own.
  paths.push_back(config_.weights_dir / "embedding");
  return paths;
}

void LocalModelWeights::remove_downloads() {
  std::vector<fs::path> keep;
  {
    std::lock_guard lock(chosen_mutex_);
    for (const auto& chosen : chosen_) {
      if (chosen) keep.push_back(chosen->lexically_normal());
    }
  }
  for (const fs::path& p : downloaded_paths()) remove_all_except(p, keep);
}

void LocalModelWeights::clear_models() {
  remove_downloads();  // errors ignored; a missing folder is no error
  std::lock_guard lock(mutex_);
  records_[0] = {};
  records_[1] = {};
}

void LocalModelWeights::close() {
  {
    std::lock_guard lock(mutex_);
    not_wanted_ = true;
  }
  cancel_download();
  wake_installer();
  std::thread t;
  {
    std::lock_guard lock(mutex_);
    t = std::move(installer_);
  }
  if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  else if (t.joinable()) t.detach();
}

void LocalModelWeights::install_loop() {
  while (true) {
    std::uint8_t model = 0;
    {
      std::lock_guard lock(mutex_);
      if (not_wanted_ || !hooks_.conditions || !hooks_.conditions->may_download()) break;
      std::optional<std::uint8_t> chosen;
      for (std::uint8_t m : {kGenerationModel, kEmbeddingModel}) {
        if (!records_[m].failure && downloadable(m) && !is_installed(m)) {
          chosen = m;
          break;
        }
      }
      if (!chosen) break;
      model = *chosen;
      current_model_ = model;
    }
    // Nothing may end this thread early but the loop's own checks: a step that throws records
    // its failure on the model, which the loop then skips.
    try {
      install_step(model);
    } catch (const std::exception& e) {
      set_failure(model, fmt::format("could not install the file: {}", e.what()));
    } catch (...) {
      set_failure(model, "could not install the file: unknown error");
    }
  }
  std::lock_guard lock(mutex_);
  current_model_.reset();
  installer_running_ = false;
}

void LocalModelWeights::install_step(std::uint8_t model) {
  const fs::path dir = model_dir(model);
  for (const ModelFile* f : files_of(model)) {
    if (!installed_file(dir, *f)) {
      download(model, *f);
      return;
    }
  }
  if (model == kEmbeddingModel && uses_package()) {
    compile_step();
    return;
  }
  // Complete on disk yet not installed: an embedding model of another width.
  if (const ModelFile* f = file_of(model)) {
    set_failure(model, llama::wrong_width_text(llama::gguf_width(dir / f->name).value_or(0)));
  }
}

// Assembles the package from the installed files (hard links), has the application compile it,
// and moves the compiled model into place; the package files then go.
void LocalModelWeights::compile_step() {
  const EmbeddingPackage& p = *config_.table.embedding_package;
  const fs::path dir = model_dir(kEmbeddingModel);
  const fs::path staging = dir / "compiling";
  const fs::path package = staging / p.package;
  const fs::path output = staging / p.compiled;
  auto fail = [this](std::string text) { set_failure(kEmbeddingModel, std::move(text)); };
  auto io = [&](const std::error_code& ec) { fail(fmt::format("could not install the file: {}", ec.message())); };

  // Prepare.
  for (const ModelFile* f : {&p.manifest, &p.description, &p.weights}) {
    if (!installed_file(dir, *f)) return fail("the compile inputs are not all installed");
  }
  std::error_code ec;
  fs::remove_all(staging, ec);
  if (ec) return io(ec);
  const std::pair<const ModelFile*, const char*> places[] = {
      {&p.manifest, "Manifest.json"},
      {&p.description, "Data/com.apple.CoreML/model.mlmodel"},
      {&p.weights, "Data/com.apple.CoreML/weights/weight.bin"}};
  for (auto [file, place] : places) {
    const fs::path target = package / place;
    if (auto e = make_private_dirs(target.parent_path())) return io(e);
    fs::create_hard_link(dir / file->name, target, ec);
    if (ec) return io(ec);
  }

  // Compile.
  {
    std::lock_guard lock(mutex_);
    records_[kEmbeddingModel].compiling = true;
  }
  auto compiled = config_.embedding_port->compile(package, output);
  bool removed = false;
  {
    std::lock_guard lock(mutex_);
    records_[kEmbeddingModel].compiling = false;
    removed = removed_;
  }
  if (removed) {
    fs::remove_all(staging, ec);
    remove_downloads();
    return;
  }
  if (!compiled) {
    fs::remove_all(staging, ec);
    return fail(compiled.error().display());
  }

  // Finalize.
  if (!fs::is_directory(output, ec)) {
    fs::remove_all(staging, ec);
    return fail("the compile left no model");
  }
  fs::rename(output, dir / p.compiled, ec);
  if (ec) return io(ec);  // the staging folder stays; the next compile removes it
  sync_path(dir, O_RDONLY | O_DIRECTORY);
  fs::remove_all(staging, ec);
  for (const ModelFile* f : {&p.manifest, &p.description, &p.weights}) fs::remove(dir / f->name, ec);
  // Older revisions go.
  for (fs::directory_iterator it(config_.weights_dir / "embedding", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != p.revision) {
      std::error_code e;
      fs::remove_all(it->path(), e);
    }
  }
  if (hooks_.reload_runtimes) hooks_.reload_runtimes();
}

void LocalModelWeights::download(std::uint8_t model, const ModelFile& file) {
  const fs::path dir = model_dir(model);
  if (auto ec = make_private_dirs(dir)) {
    set_failure(model, ec.message());
    return;
  }
  std::uint64_t have = partial_size(dir, file);
  const std::uint64_t want = file.size;
  if (have > want) {
    std::error_code ec;
    fs::remove(part_path(dir, file), ec);
    have = 0;
  }
  if (have != want) {
    std::string address = file.url;
    if (!config_.mirror.empty()) {
      std::string base = config_.mirror;
      while (!base.empty() && base.back() == '/') base.pop_back();
      address = fmt::format("{}/{}", base, file.name);
    }
    auto fetched = config_.fetcher->fetch(address, part_path(dir, file), have, want);
    if (!fetched) {
      const auto& error = fetched.error().value;
      if (std::holds_alternative<WeightFetchError::Cancelled>(error)) return;
      if (const auto* short_of = std::get_if<WeightFetchError::NoSpace>(&error)) {
        set_failure(model, fmt::format("not enough disk space: {} more bytes needed", short_of->needed));
        return;
      }
      retry_wait();
      return;
    }
    if (partial_size(dir, file) != want) {
      retry_wait();
      return;
    }
  }

  {
    std::lock_guard lock(mutex_);
    records_[model].verifying = true;
  }
  auto result = verify_and_install(dir, file);
  bool reload = false;
  {
    std::unique_lock lock(mutex_);
    records_[model].verifying = false;
    if (removed_) {
      lock.unlock();
      remove_downloads();
    } else if (result) {
      lock.unlock();
      if (model == kEmbeddingModel && !uses_package()) {
        std::optional<long long> wrong;
        {
          std::lock_guard wl(width_mutex_);
          if (!width_ok(*result)) wrong = checked_width_ ? checked_width_->second : 0;
        }
        if (wrong) set_failure(model, llama::wrong_width_text(*wrong));
      }
      reload = is_installed(model);
    } else if (result.error().kind == VerifyError::PinMismatch) {
      // The first mismatch only downloads again, from an empty part file.
      if (++records_[model].mismatches > 1) records_[model].failure = "the downloaded file did not match its pin";
    } else {
      records_[model].failure = fmt::format("could not install the file: {}", result.error().text);
    }
  }
  retry_ = kFirstRetry;
  if (reload && hooks_.reload_runtimes) hooks_.reload_runtimes();
}

void LocalModelWeights::retry_wait() {
  {
    std::unique_lock lock(mutex_);
    const std::uint64_t start = wake_count_;
    config_.clock->wait(lock, cv_, retry_, [this, start] { return wake_count_ != start; });
  }
  retry_ = std::min(retry_ * 2, kLongestRetry);
}

}  // namespace velmorant::ai::weights
