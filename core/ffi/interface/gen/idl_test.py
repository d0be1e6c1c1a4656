#!/usr/bin/env python3
"""Tests of the interface definition reader: what it accepts, what it refuses and the checksums."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import idl  # noqa: E402

SAMPLE = """
version 30
record CoreInfo { version: string, fts5: bool }
enum SwipeAction { readUnread, archive }
enum RuleCondition = velmorant::RuleCondition {
  fromAddress(address: string) = FromAddress
  threadLenAtLeast(count: u32)
}
error CoreError = velmorant::CoreError custom { Store(message: string), NotFound }
object Core = velmorant::Core {
  constructor new(data_dir: string, clock: WallClock?)
  fn set_threads_read(thread_ids: [string], read: bool) -> string throws CoreError
  fn open_view(limits: [[u32]?]) -> MailView throws CoreError
}
object MailView { fn page(offset: u32, len: u32) -> [CoreInfo] throws CoreError }
callback WallClock { fn now_unix_ms() -> i64 }
callback TokenProvider {
  fn ignored()
  async fn access_token(request: string) -> string throws CoreError
}
fn core_info() -> CoreInfo throws CoreError
"""


class ReadTest(unittest.TestCase):
    def test_reads_every_kind_of_declaration(self):
        i = idl.Parser(SAMPLE).parse()
        self.assertEqual(idl.check(i), [])
        self.assertEqual(i.version, 30)
        self.assertEqual([c.export for c in i.callables()],
                         ["core_new", "core_set_threads_read", "core_open_view", "mail_view_page",
                          "wall_clock_now_unix_ms", "token_provider_ignored",
                          "token_provider_access_token", "func_core_info"])
        self.assertEqual(str(i.objects["Core"].methods[1].args[0].type), "[[u32]?]")
        self.assertEqual([(c.cpp, c.number) for c in i.types["RuleCondition"].cases],
                         [("FromAddress", 1), ("ThreadLenAtLeast", 2)])
        self.assertEqual([c.cpp for c in i.types["SwipeAction"].cases], ["readUnread", "archive"])
        self.assertTrue(i.types["CoreError"].custom)
        self.assertEqual([m.slot for m in i.callbacks["TokenProvider"].methods], [2, 3])
        self.assertTrue(i.callbacks["TokenProvider"].methods[1].is_async)
        self.assertEqual(i.wire_kind(idl.TypeRef("prim", "bool")), "bool")
        self.assertEqual(i.wire_kind(idl.TypeRef("named", "MailView")), "handle")
        self.assertEqual(i.wire_kind(idl.TypeRef("prim", "string")), "string")
        self.assertEqual(i.wire_kind(idl.TypeRef("named", "CoreInfo")), "buffer")

    def test_names(self):
        cases = [("PlatformAiProgress", "platform_ai_progress"), ("MailView", "mail_view"),
                 ("Core", "core"), ("set_threads_read", "set_threads_read")]
        for given, want in cases:
            self.assertEqual(idl.snake(given), want, given)
        self.assertEqual(idl.lower_camel("set_threads_read"), "setThreadsRead")
        self.assertEqual(idl.pascal("readUnread"), "ReadUnread")

    def test_refuses_malformed_definitions(self):
        cases = {
            "twice": ("version 30\nrecord A { x: u8 }\nenum A { b }", "declared twice"),
            "unknown type": ("version 30\nrecord A { x: Missing }", "unknown type Missing"),
            "throws a record": ("version 30\nrecord A { x: u8 }\nfn f() throws A", "not an error"),
            "stray character": ("version 30\nrecord A { x: u8 $ }", "unexpected character"),
            "no version": ("record A { x: u8 }", "no contract version"),
            "field twice": ("version 30\nrecord A { x: u8, x: u8 }", "names x twice"),
            "no cases": ("version 30\nenum A { }", "has no cases"),
            "one export, two callables": ("version 30\nobject MailView { fn page() }\n"
                                          "object Mail { fn view_page() }", "also the export"),
        }
        for name, (text, message) in cases.items():
            with self.subTest(name):
                with self.assertRaises(idl.IdlError) as caught:
                    idl.check(idl.Parser(text).parse())
                self.assertIn(message, str(caught.exception))

    def test_checksums_follow_every_type_a_callable_uses(self):
        base = idl.Parser(SAMPLE).parse()
        changed = idl.Parser(SAMPLE.replace("fts5: bool", "fts5: u8")).parse()
        by_export = {c.export: c for c in base.callables()}
        for c in changed.callables():
            same = base.checksum(by_export[c.export]) == changed.checksum(c)
            uses_core_info = c.export in ("mail_view_page", "func_core_info")
            self.assertEqual(same, not uses_core_info, c.export)
        # The C++ names a type maps onto are the core's business, not the contract's.
        renamed = idl.Parser(SAMPLE.replace("= FromAddress", "= Sender")).parse()
        self.assertEqual([base.checksum(c) for c in base.callables()],
                         [renamed.checksum(c) for c in renamed.callables()])

    def test_checksum_order_is_the_byte_order_of_the_names(self):
        i = idl.Parser(SAMPLE).parse()
        names = [c.checksum_symbol for c in i.callables_in_checksum_order()]
        self.assertEqual(names, sorted(names))
        self.assertEqual(names[0], "velmorant_checksum_core_new")


class HeaderTest(unittest.TestCase):
    def test_every_callable_has_an_export_and_a_checksum_and_nothing_else_is_exported(self):
        import c_header
        i = idl.Parser(SAMPLE + "callback SecureStore { fn delete(key: string, new: bool) }").parse()
        text = c_header.header(i)
        self.assertIn("uint64_t velmorant_core_new(VelmorantByteBuffer data_dir, VelmorantByteBuffer clock, "
                      "VelmorantCallStatus *status);", text)
        self.assertIn("VelmorantByteBuffer velmorant_core_set_threads_read(uint64_t self, VelmorantByteBuffer "
                      "thread_ids, int8_t read, VelmorantCallStatus *status);", text)
        self.assertIn("uint64_t velmorant_token_provider_access_token(uint64_t self, VelmorantByteBuffer request);",
                      text)
        self.assertIn("void (*now_unix_ms)(uint64_t handle, int64_t *out_return, VelmorantCallStatus *status);", text)
        # C++ keywords are renamed, since C++ reads the header too.
        self.assertIn("void (*delete_)(uint64_t handle, VelmorantByteBuffer key, int8_t new_, uint8_t *out_return,", text)
        script = c_header.version_script(i)
        exported = [l.strip().rstrip(";") for l in script.split("local:")[0].splitlines() if l.startswith("    ")]
        self.assertEqual(len(exported), len(set(exported)))
        for c in i.callables():
            self.assertIn(c.symbol, exported)
            self.assertIn(c.checksum_symbol, exported)
            self.assertIn(f"uint16_t {c.checksum_symbol}(void);", text)
        self.assertEqual(len(exported), len(c_header.runtime_symbols(i)) + 2 * len(i.callables()))
        self.assertIn("local:\n    *;", script)


if __name__ == "__main__":
    unittest.main()
