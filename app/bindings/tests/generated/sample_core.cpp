/*
 * Plays the core library for the generated bindings' tests: it defines the exports they call and
 * keeps shelves as heap objects whose address is the handle. A method export takes over a clone of
 * its object's handle and answers through a return value, a status code or a future that
 * fakeCore() holds. Codes are 0 for success, 1 for a declared error and 2 for a failure with text.
 * Application clocks and watchers are called through the tables the init exports stored, so those
 * must have run first. Shelf lifetime combines sampleCore().references with fakeCore()'s clone
 * counts.
 */
#include "generated/sample_core.hpp"

#include <cstdint>
#include <memory>
#include <string>

#include "support/fake_core.hpp"
#include "velmorant/bindings/converters.hpp"

std::atomic<int> gChecksumShift{0};

#include "sample_checksums.inc"

namespace velmorant::bindings::testing {

// Made on first use, which the language guarantees to happen once even when several threads get
// here together.
SampleCore& sampleCore() {
  static SampleCore core;
  return core;
}

}  // namespace velmorant::bindings::testing

using namespace velmorant::bindings;
using velmorant::bindings::testing::fakeCore;
using velmorant::bindings::testing::sampleCore;

namespace {

// Owns the clock and watcher handles it holds; dropReference releases them when the shelf goes.
// The mutex guards the notes and their ids. Name and clock are set before the handle is given out
// and stay unchanged, so they are read without it.
struct FakeShelf {
  std::string name;
  std::uint64_t clock = 0;     // 0: none
  std::uint64_t watcher = 0;   // 0: none
  std::mutex mutex;
  std::map<std::int64_t, Note> notes;
  std::int64_t nextId = 1;
};

// The handle is the object's address, so it is valid until dropReference deletes the shelf;
// nothing is looked up or checked here.
FakeShelf& shelf(std::uint64_t handle) { return *reinterpret_cast<FakeShelf*>(handle); }

// Takes ownership of the clock handle, where 0 means none. The new shelf starts with one
// reference, which belongs to whoever receives the returned handle.
std::uint64_t makeShelf(std::string name, std::uint64_t clock) {
  auto* made = new FakeShelf;
  made->name = std::move(name);
  made->clock = clock;
  auto handle = reinterpret_cast<std::uint64_t>(made);
  std::lock_guard lock(sampleCore().mutex);
  sampleCore().references[handle] = 1;
  ++sampleCore().shelvesMade;
  ++sampleCore().shelvesAlive;
  return handle;
}

// The export takes over the clone it was given; it drops it when the call ends.
struct Consumed {
  std::uint64_t handle;
  ~Consumed();
};

// Gives back a handle the core holds, by the route its origin calls for: a core-made object goes
// to the free export, an application object to the table of its own interface. The flag picks that
// table, because the handle alone does not tell a clock from a watcher.
void releaseCallback(std::uint64_t handle, bool clock) {
  if (handle == 0) return;
  if (!isApplicationHandle(handle)) {
    VelmorantCallStatus status{};
    velmorant_callback_impl_free(handle, &status);
    return;
  }
  if (clock) {
    sampleCore().clockTable->release(handle);
  } else {
    sampleCore().watcherTable->release(handle);
  }
}

// Ends one reference and deletes the shelf with the last. A shelf starts at 1, and clones are
// counted separately, so refs may go below zero: with one clone, the first free gives 0 + 1 = 1
// and the shelf stays, the second gives -1 + 1 = 0 and it goes.
void dropReference(std::uint64_t handle) {
  FakeShelf* gone = nullptr;
  {
    std::lock_guard lock(sampleCore().mutex);
    // Both counts are read under both locks, taken in this order; code that needs the two together
    // has to keep it.
    std::lock_guard clones(fakeCore().mutex);
    auto& refs = sampleCore().references[handle];
    // The clone export counts in the fake runtime; each clone is one more reference.
    if (--refs + fakeCore().clones[handle] == 0) {
      gone = &shelf(handle);
      sampleCore().references.erase(handle);
    }
  }
  // Runs after the locks are released, because releasing a callback can destroy an application
  // object, whose code may call back into the core.
  if (gone) {
    --sampleCore().shelvesAlive;
    releaseCallback(gone->clock, true);
    releaseCallback(gone->watcher, false);
    delete gone;
  }
}

// Undoes the clone that was made for this call and leaves deleting the shelf to dropReference.
// Exports declare the guard first, so it is destroyed last, after the locks they take later.
Consumed::~Consumed() {
  std::lock_guard lock(fakeCore().mutex);
  --fakeCore().clones[handle];
}

// Reports a declared error: code 1 tells the bindings to read the buffer as a serialized
// SampleError and not as plain text.
void fail(VelmorantCallStatus* status, const SampleError& error) {
  status->code = 1;
  status->error_buf = lowerIntoBuffer(error);
}

template <class T>
T take(VelmorantByteBuffer buffer) {
  return *liftFromBuffer<T>(buffer);
}

std::vector<std::uint8_t> bytesOf(VelmorantByteBuffer buffer) {
  auto view = ByteBuffer::view(buffer);
  // Copied before the free, since the view points into the buffer's own memory.
  std::vector<std::uint8_t> out(view.begin(), view.end());
  ByteBuffer::free(buffer);
  return out;
}

// A completion the app calls for the ask_token task: finishes the core future it belongs to.
void tokenCompleted(std::uint64_t future, VelmorantForeignFutureResultBuffer result) {
  std::vector<std::uint8_t> value, error;
  // The code decides which buffer holds the answer: the return value for 0, the error buffer for 1
  // and 2.
  if (result.call_status.code == 0) value = bytesOf(result.return_value);
  if (result.call_status.code == 1 || result.call_status.code == 2) error = bytesOf(result.call_status.error_buf);
  // Codes other than 0 and 1 are passed on as 2.
  std::int8_t code = result.call_status.code == 0 ? 0 : (result.call_status.code == 1 ? 1 : 2);
  fakeCore().finish(future, code, std::move(value), std::move(error));
}

}  // namespace

extern "C" {

void velmorant_shelf_free(uint64_t handle, VelmorantCallStatus*) { dropReference(handle); }

void velmorant_init_callback_vtable_clock(const VelmorantVtableClock* table) {
  std::lock_guard lock(sampleCore().mutex);
  // Keeps the pointer and not a copy, so the table has to outlive the calls made through it.
  sampleCore().clockTable = table;
  sampleCore().registered.push_back("Clock");
}

void velmorant_init_callback_vtable_watcher(const VelmorantVtableWatcher* table) {
  std::lock_guard lock(sampleCore().mutex);
  sampleCore().watcherTable = table;
  sampleCore().registered.push_back("Watcher");
}

uint64_t velmorant_shelf_new(VelmorantByteBuffer name, VelmorantByteBuffer clock, VelmorantCallStatus*) {
  auto liftedName = *TopLevel<std::string>::lift(name);
  // The clock's handle as the application wrote it: tag, then 8 bytes.
  auto bytes = bytesOf(clock);
  std::uint64_t handle = 0;
  if (!bytes.empty() && bytes[0] == 1) {
    // Puts the handle together from big-endian bytes: a tag of 1 followed by 0 0 0 0 0 0 1 3 gives
    // 1 × 256 + 3 = 259. An empty buffer or another tag leaves 0, meaning no clock.
    for (int i = 1; i <= 8; ++i) handle = (handle << 8) | bytes[i];
  }
  return makeShelf(liftedName, handle);
}

VelmorantByteBuffer velmorant_shelf_name(uint64_t self, VelmorantCallStatus*) {
  Consumed consumed{self};
  return ByteBuffer::fromString(shelf(self).name);
}

int64_t velmorant_shelf_put(uint64_t self, VelmorantByteBuffer note, VelmorantCallStatus* status) {
  Consumed consumed{self};
  auto view = ByteBuffer::view(note);
  {
    std::lock_guard lock(sampleCore().mutex);
    // The raw bytes are kept before the note is lifted, so a test can check the wire format itself
    // and not just the round trip.
    sampleCore().argumentBytes.emplace_back(view.begin(), view.end());
  }
  auto lifted = liftFromBuffer<Note>(note);
  if (!lifted) {
    // A note that cannot be read is a failure with text, code 2, and not one of the declared
    // errors.
    status->code = 2;
    status->error_buf = ByteBuffer::fromString("Failed to convert arg 'note':\n" + lifted.error().description());
    return 0;
  }
  auto& s = shelf(self);
  std::lock_guard lock(s.mutex);
  // A shelf takes three notes; the fourth put is refused before an id is used up.
  if (s.notes.size() >= 3) {
    fail(status, SampleError{SampleError::TooMany{3, std::nullopt}});
    return 0;
  }
  // Ids start at 1 and are not used again: after three puts and a clear, the next note gets 4.
  std::int64_t id = s.nextId++;
  s.notes[id] = *lifted;
  return id;
}

VelmorantByteBuffer velmorant_shelf_get(uint64_t self, int64_t id, VelmorantCallStatus* status) {
  Consumed consumed{self};
  // Stands before the lookup, so this id gives the malformed answer whether or not such a note
  // exists.
  if (id == 99) {
    // A result with one byte too many.
    BufferWriter writer;
    Converter<Note>::write(writer, Note{});
    writer.writeByte(0);
    return ByteBuffer::fromBytes(writer.bytes());
  }
  auto& s = shelf(self);
  std::lock_guard lock(s.mutex);
  auto found = s.notes.find(id);
  if (found == s.notes.end()) {
    fail(status, SampleError{SampleError::NotFound{}});
    return {};
  }
  return lowerIntoBuffer(found->second);
}

uint32_t velmorant_shelf_count(uint64_t self, VelmorantCallStatus*) {
  Consumed consumed{self};
  std::lock_guard lock(shelf(self).mutex);
  return static_cast<uint32_t>(shelf(self).notes.size());
}

int8_t velmorant_shelf_is_empty(uint64_t self, VelmorantCallStatus*) {
  Consumed consumed{self};
  std::lock_guard lock(shelf(self).mutex);
  return shelf(self).notes.empty() ? 7 : 0;  // any non-zero byte is true
}

void velmorant_shelf_clear(uint64_t self, VelmorantCallStatus*) {
  Consumed consumed{self};
  std::lock_guard lock(shelf(self).mutex);
  // Leaves nextId alone, so ids from before the clear stay unknown afterwards.
  shelf(self).notes.clear();
}

uint64_t velmorant_shelf_child(uint64_t self, VelmorantByteBuffer name, VelmorantCallStatus* status) {
  Consumed consumed{self};
  auto liftedName = *TopLevel<std::string>::lift(name);
  if (liftedName.empty()) {
    fail(status, SampleError{SampleError::Failed{"a child needs a name"}});
    return 0;
  }
  // A child keeps no link to its parent: "b" under "a" is named "a/b" and has its own reference
  // count, without a clock or watcher.
  return makeShelf(shelf(self).name + "/" + liftedName, 0);
}

void velmorant_shelf_set_watcher(uint64_t self, VelmorantByteBuffer watcher, VelmorantCallStatus*) {
  Consumed consumed{self};
  auto bytes = bytesOf(watcher);
  std::uint64_t handle = 0;
  // Same layout as the clock in velmorant_shelf_new; a missing watcher becomes 0, which is how the
  // application clears it.
  if (!bytes.empty() && bytes[0] == 1) {
    for (int i = 1; i <= 8; ++i) handle = (handle << 8) | bytes[i];
  }
  std::uint64_t old;
  {
    std::lock_guard lock(shelf(self).mutex);
    old = std::exchange(shelf(self).watcher, handle);
  }
  // The old handle is released once the shelf's mutex is free, since this may run the destructor
  // of the application's watcher. Releasing 0 does nothing.
  releaseCallback(old, false);
}

void velmorant_shelf_notify(uint64_t self, int64_t id, VelmorantCallStatus* status) {
  Consumed consumed{self};
  auto& s = shelf(self);
  Note note;
  std::uint64_t watcher;
  {
    std::lock_guard lock(s.mutex);
    auto found = s.notes.find(id);
    if (found == s.notes.end()) {
      fail(status, SampleError{SampleError::NotFound{}});
      return;
    }
    // Note and handle are copied out so that the watcher is called without the shelf's mutex,
    // which a callback using this shelf would otherwise wait for forever.
    note = found->second;
    watcher = s.watcher;
  }
  if (watcher == 0) return;
  // A core-made watcher has no entry in the application's table, so it is passed over and the call
  // still succeeds.
  if (!isApplicationHandle(watcher)) return;
  std::uint8_t unused = 0;
  VelmorantCallStatus entry{};
  sampleCore().watcherTable->changed(watcher, lowerIntoBuffer(note), &unused, &entry);
  // A failure in the callback becomes the export's own failure, with the watcher's text behind a
  // prefix that shows where it arose.
  if (entry.code != 0) {
    status->code = 2;
    status->error_buf = ByteBuffer::fromString("watcher failed: " + *TopLevel<std::string>::lift(entry.error_buf));
  }
}

int64_t velmorant_shelf_now_ms(uint64_t self, VelmorantCallStatus* status) {
  Consumed consumed{self};
  std::uint64_t clock = shelf(self).clock;
  if (clock == 0) return -1;
  int64_t now = 0;
  VelmorantCallStatus entry{};
  sampleCore().clockTable->now_ms(clock, &now, &entry);
  // The clock's status is handed on whole, so its error buffer now belongs to the caller.
  if (entry.code != 0) {
    *status = entry;
    return 0;
  }
  return now;
}

uint64_t velmorant_shelf_fetch(uint64_t self, int64_t id) {
  Consumed consumed{self};
  auto future = fakeCore().makeFuture(0);
  if (id == 42) return future;  // never finishes: the tests cancel it
  auto& s = shelf(self);
  std::lock_guard lock(s.mutex);
  auto found = s.notes.find(id);
  if (found == s.notes.end()) {
    BufferWriter writer;
    Converter<SampleError>::write(writer, SampleError{SampleError::NotFound{}});
    // The future is finished before its handle is returned, so the application meets an answer
    // that is already there.
    fakeCore().finish(future, 1, {}, std::vector<std::uint8_t>(writer.bytes().begin(), writer.bytes().end()));
  } else {
    BufferWriter writer;
    Converter<Note>::write(writer, found->second);
    fakeCore().finish(future, 0, std::vector<std::uint8_t>(writer.bytes().begin(), writer.bytes().end()));
  }
  return future;
}

uint64_t velmorant_shelf_spawn(uint64_t self, VelmorantByteBuffer name) {
  Consumed consumed{self};
  auto future = fakeCore().makeFuture(1);
  auto child = makeShelf(*TopLevel<std::string>::lift(name), 0);
  // The new shelf travels as a handle in the last argument, not as bytes; its single reference
  // goes to whoever lifts it.
  fakeCore().finish(future, 0, {}, {}, child);
  return future;
}

uint64_t velmorant_shelf_settle(uint64_t self) {
  Consumed consumed{self};
  auto future = fakeCore().makeFuture(2);
  fakeCore().finish(future, 0, {});
  return future;
}

uint64_t velmorant_shelf_ask_token(uint64_t self, VelmorantByteBuffer scope) {
  Consumed consumed{self};
  auto future = fakeCore().makeFuture(0);
  std::uint64_t watcher = shelf(self).watcher;
  if (watcher == 0 || !isApplicationHandle(watcher)) {
    // With nobody to pass the scope to, it has to be freed here; on the other path the table entry
    // receives it.
    ByteBuffer::free(scope);
    auto text = std::string("no watcher");
    fakeCore().finish(future, 2, {}, std::vector<std::uint8_t>(text.begin(), text.end()));
    return future;
  }
  VelmorantForeignFutureDroppedCallback dropped{};
  // Starts the application's task and returns without waiting for the token. The core future's
  // handle goes along as the callback's data, which is how tokenCompleted knows what to finish.
  // The entry fills in dropped, the means to abandon the task.
  sampleCore().watcherTable->token(watcher, scope, &tokenCompleted, future, &dropped);
  {
    std::lock_guard lock(fakeCore().mutex);
    // Freeing the core future before the answer came abandons the application's task.
    fakeCore().futures[future].onFree = [dropped] {
      sampleCore().lastDropped = dropped.callback_data;
      dropped.callback(dropped.callback_data);
    };
  }
  return future;
}

// The core-made Watcher of default_watcher: answers by itself.
int64_t velmorant_clock_now_ms(uint64_t self, VelmorantCallStatus*) {
  Consumed consumed{self};
  return 1000;
}

// Like the other watcher exports, this uses self just to settle the clone count; there is no
// object behind the handle to read.
void velmorant_watcher_changed(uint64_t self, VelmorantByteBuffer note, VelmorantCallStatus*) {
  Consumed consumed{self};
  ByteBuffer::free(note);
}

VelmorantByteBuffer velmorant_watcher_describe(uint64_t self, int64_t id, int8_t flag, VelmorantCallStatus*) {
  Consumed consumed{self};
  return ByteBuffer::fromString("core watcher " + std::to_string(id) + (flag ? " on" : " off"));
}

VelmorantByteBuffer velmorant_watcher_check(uint64_t self, VelmorantByteBuffer title, VelmorantCallStatus* status) {
  Consumed consumed{self};
  auto text = *TopLevel<std::string>::lift(title);
  if (text.empty()) {
    fail(status, SampleError{SampleError::Failed{"no title"}});
    return {};
  }
  return lowerIntoBuffer(Colour::blue);
}

uint64_t velmorant_watcher_token(uint64_t self, VelmorantByteBuffer scope) {
  Consumed consumed{self};
  auto future = fakeCore().makeFuture(0);
  auto text = "core token for " + *TopLevel<std::string>::lift(scope);
  // The scope "slow" is left without an answer, so a test can end the wait with a stop token.
  if (text != "core token for slow") fakeCore().finish(future, 0, std::vector<std::uint8_t>(text.begin(), text.end()));
  return future;
}

uint64_t velmorant_watcher_flush(uint64_t self) {
  Consumed consumed{self};
  auto future = fakeCore().makeFuture(2);
  fakeCore().finish(future, 0, {});
  return future;
}

void velmorant_watcher_delete(uint64_t self, int64_t, VelmorantCallStatus*) { Consumed consumed{self}; }

VelmorantByteBuffer velmorant_func_colours(VelmorantCallStatus*) {
  return lowerIntoBuffer(std::vector<Colour>{Colour::red, Colour::green, Colour::blue});
}

// Lifts and lowers the note again, so an equal result shows that reading and writing agree in both
// directions.
VelmorantByteBuffer velmorant_func_echo_note(VelmorantByteBuffer note, VelmorantCallStatus* status) {
  auto lifted = liftFromBuffer<Note>(note);
  if (!lifted) {
    status->code = 2;
    status->error_buf = ByteBuffer::fromString(lifted.error().description());
    return {};
  }
  return lowerIntoBuffer(*lifted);
}

uint64_t velmorant_func_make_shelf(VelmorantByteBuffer name, VelmorantCallStatus*) {
  return makeShelf(*TopLevel<std::string>::lift(name), 0);
}

uint64_t velmorant_func_default_watcher(VelmorantCallStatus*) {
  static int watcher = 0;  // its address is the core object's (even) handle
  // Each call returns the same even handle, which isApplicationHandle tells apart from the
  // application's odd ones. Clones and frees of it are therefore counted under one key.
  return reinterpret_cast<std::uint64_t>(&watcher) & ~std::uint64_t{1};
}

}  // extern "C"

namespace velmorant::bindings::testing {

// Calls the entry directly, as the core would, so a test sees the code and text before the
// bindings turn them into a result. The Watcher table has to be registered by then.
EntryReport callDescribe(std::uint64_t handle, std::int64_t id, bool flag) {
  VelmorantByteBuffer out{};
  VelmorantCallStatus status{};
  sampleCore().watcherTable->describe(handle, id, flag ? 1 : 0, &out, &status);
  if (status.code == 0) return {0, *TopLevel<std::string>::lift(out)};
  // describe declares no error, so whatever is not a success is read as text.
  return {status.code, *TopLevel<std::string>::lift(status.error_buf)};
}

EntryReport callCheck(std::uint64_t handle, const std::string& title) {
  VelmorantByteBuffer out{};
  VelmorantCallStatus status{};
  sampleCore().watcherTable->check(handle, ByteBuffer::fromString(title), &out, &status);
  // A colour is reported as its number, so green shows as "1".
  if (status.code == 0) return {0, std::to_string(static_cast<int>(*liftFromBuffer<Colour>(out)))};
  // Code 1 carries a serialized SampleError, which has to be lifted as such before it can be
  // described; other failures carry text.
  if (status.code == 1) return {1, liftFromBuffer<SampleError>(status.error_buf)->description()};
  return {status.code, *TopLevel<std::string>::lift(status.error_buf)};
}

void callRelease(std::uint64_t handle) { sampleCore().watcherTable->release(handle); }

// The returned handle is a second hold on the same object, and the caller has to release it
// separately.
std::uint64_t callClone(std::uint64_t handle) { return sampleCore().watcherTable->clone(handle); }

}  // namespace velmorant::bindings::testing
