#!/usr/bin/env python3
"""Tests of the application side's generator: names, shapes and what it refuses."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_side  # noqa: E402
import idl  # noqa: E402

SAMPLE = """
version 30
error StoreError { Unavailable(message: string), Failed(message: string) }
enum Kind { new, default, plain }
enum Reply { yes, maybe(reason: string?) }
record Item { inline: bool, value: u32, handle: i64, kind: Kind }
object Box {
  constructor new(name: string, store: Store?)
  constructor open(path: string)
  fn handle() -> i64
  fn items() -> [Item] throws StoreError
  async fn fetch(id: i64) -> Item throws StoreError
}
callback Store {
  fn get(key: string) -> string? throws StoreError
  fn delete(key: string) throws StoreError
  async fn register() -> Reply throws StoreError
  fn now_ms() -> i64
}
fn make_box(name: string) -> Box
"""


def generate(text: str) -> dict:
    iface = idl.Parser(text).parse()
    idl.check(iface)
    return app_side.files(iface)


class AppSideTest(unittest.TestCase):
    def setUp(self):
        self.files = generate(SAMPLE)
        self.header = self.files["velmorant/bindings/interface.hpp"]

    def test_writes_the_same_files_for_any_definition(self):
        self.assertEqual(sorted(self.files), sorted(app_side.FILES))

    def test_renames_only_keywords_and_the_classes_own_members(self):
        self.assertIn("enum class Kind : std::int32_t { new_, default_, plain };", self.header)
        self.assertIn("  bool inline_{};", self.header)
        self.assertIn("  std::uint32_t value{};", self.header)  # a record may have a field named value
        self.assertIn("  std::int64_t handle{};", self.header)
        self.assertIn("  std::int64_t handle_() const;", self.header)  # an object method may not
        self.assertIn("delete_(std::string key) = 0;", self.header)
        self.assertIn("register_(std::stop_token stop) = 0;", self.header)

    def test_shapes_of_calls(self):
        # `new` without an error is the constructor; any other one is a static function.
        self.assertIn("Box(const std::string& name, const std::shared_ptr<::velmorant::bindings::Store>& store);", self.header)
        self.assertIn("static ::velmorant::bindings::Box open(const std::string& path);", self.header)
        self.assertIn("::velmorant::bindings::AsyncCall<::velmorant::bindings::Item, ::velmorant::bindings::StoreError> fetch(std::int64_t id) const;", self.header)
        self.assertIn("virtual std::int64_t nowMs() = 0;", self.header)  # no declared error: a plain value
        self.assertIn("::velmorant::bindings::Box makeBox(const std::string& name);", self.header)

    def test_errors_describe_with_the_module_type_and_case(self):
        types = self.files["types.cpp"]
        self.assertIn('std::string("VelmorantCore.StoreError.Unavailable(") + "message: " + describeValue(alternative.message) + ")"', types)

    def test_start_up_contract_in_checksum_and_name_order(self):
        iface = idl.Parser(SAMPLE).parse()
        contract = self.files["startup_contract.cpp"]
        positions = [contract.index(f'"{c.checksum_symbol}"') for c in iface.callables_in_checksum_order()]
        self.assertEqual(positions, sorted(positions))
        for c in iface.callables():
            self.assertIn(f'{{"{c.checksum_symbol}", &{c.checksum_symbol}, {iface.checksum(c)}}}', contract)
        self.assertIn("velmorant_init_callback_vtable_store(storeVTableInit())", contract)

    def test_refuses_a_sequence_of_optional_callbacks(self):
        with self.assertRaises(ValueError):
            generate("version 30\ncallback C { fn f() }\nfn g(cs: [C?])\n")


if __name__ == "__main__":
    unittest.main()
