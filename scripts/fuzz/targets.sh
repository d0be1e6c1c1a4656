# What each fuzz target runs with: its kept inputs (replayed by the tests, and the corpus a short
# check runs over), a few seed shapes worth mutating, its dictionary and its longest input.
# Sourced by the fuzz scripts; `here` is the source tree. export_calls_fuzz stands on the whole core:
# only scripts/fuzz.sh builds it with libFuzzer (scripts/fuzz/build_core.sh); the tests replay its
# kept inputs in the normal build (ExportCallsFuzz.KeptInputsRunClean), so it is not in the list.

fuzz_targets=(docs_fuzz sanitize_fuzz html_to_text_fuzz stylesheet_fuzz search_parse_fuzz graph_readers_fuzz
  gmail_readers_fuzz interface_lift_fuzz)

# The folder of kept inputs of a target; empty when it has none.
fuzz_kept() {
  case $1 in
    docs_fuzz) echo "$here/core/store/tests/data/json_regressions" ;;
    sanitize_fuzz) echo "$here/core/sanitize/tests/data/fuzz" ;;
    html_to_text_fuzz) echo "$here/core/sanitize/tests/data/fuzz-html-to-text" ;;
    search_parse_fuzz) echo "$here/core/store/tests/data/search_parse_fuzz" ;;
    graph_readers_fuzz) echo "$here/core/graph/tests/data/fuzz" ;;
    gmail_readers_fuzz) echo "$here/core/gmail/tests/data/fuzz" ;;
    export_calls_fuzz) echo "$here/core/ffi/tests/data/export_calls_fuzz" ;;
    *) echo "" ;;
  esac
}

fuzz_dict() {
  case $1 in
    docs_fuzz | graph_readers_fuzz | gmail_readers_fuzz) echo "$here/scripts/fuzz/json.dict" ;;
    search_parse_fuzz) echo "$here/core/store/fuzz/search.dict" ;;
    interface_lift_fuzz | export_calls_fuzz) echo "$here/scripts/fuzz/wire.dict" ;;
    *) echo "$here/core/sanitize/fuzz/html.dict" ;;
  esac
}

fuzz_max_len() {
  case $1 in
    docs_fuzz) echo 4096 ;;
    search_parse_fuzz) echo 2048 ;;
    interface_lift_fuzz | export_calls_fuzz) echo 1024 ;;
    *) echo 65536 ;;
  esac
}

# Writes the target's seed inputs into folder $2.
fuzz_seed() {
  local dir=$2
  mkdir -p "$dir"
  case $1 in
    docs_fuzz)
      printf '%s' '{"blocks":[{"block":"text","kind":{"kind":"bullet","level":1},"dir":"rtl","spans":[{"text":"Hi","bold":true,"color":"red"}]}]}' > "$dir/seed-compose"
      printf '%s' '{"-3":{"kind":"containers","ids":[4,17]},"9":{"kind":"draft","remote_id":null},"10":{"kind":"read","value":true}}' > "$dir/seed-states"
      printf '%s' '{"messages":{"1":{"triage":{"label":"a","confidence":0.5,"source":"s","model_ver":"m","decided_at":1,"reason":null},"correction":null}},"memory":[],"stats":[]}' > "$dir/seed-undo"
      printf '%s' '{"not":{"all":[{"from_domain":"x.org"},{"signal":{"in_cc":null}},{"thread_len_at_least":3}]}}' > "$dir/seed-rule"
      printf '%s' '{"op":"rename","label":12,"before":"Receipts"}' > "$dir/seed-label"
      ;;
    graph_readers_fuzz)
      printf '%s' '{"@odata.deltaLink":"https://graph.example/v1.0/me/mailFolders/a/messages/delta?$deltatoken=1","value":[{"id":"m","receivedDateTime":"2026-01-02T03:04:05.678Z","from":{"emailAddress":{"address":"a@b","name":"A"}},"flag":{"flagStatus":"flagged"},"categories":["Red"],"changeKey":"k"},{"id":"r","@removed":{"reason":"deleted"}}]}' > "$dir/seed-delta"
      printf '%s' '{"responses":[{"id":"0","status":200,"body":{"id":"m","body":{"contentType":"html","content":"<p>x</p>"},"attachments":[{"id":"a","name":"n","size":3,"isInline":true,"contentId":"<c>"}],"internetMessageHeaders":[{"name":"References","value":"<a> <b>"}]}},{"id":"1","status":429,"headers":{"Retry-After":"Sun, 06 Nov 1994 08:49:37 GMT"}}]}' > "$dir/seed-batch"
      printf '%s' '{"tail":"<body>x</body>","files":[{"name":"a.pdf","size":3,"sha256":"ab","id":"i"}],"dropped":["s"]}' > "$dir/seed-kept"
      printf '%s' 'Bearer realm="", error="insufficient_claims", claims="eyJhY2Nlc3NfdG9rZW4iOnt9fQ=="' > "$dir/seed-claims"
      printf '%s' '1970-01-01T00:00:00.5+01:00' > "$dir/seed-date"
      ;;
    gmail_readers_fuzz)
      printf '%s' '{"id":"m1","threadId":"t1","labelIds":["INBOX","UNREAD"],"internalDate":"1780000000000","payload":{"mimeType":"multipart/mixed","headers":[{"name":"From","value":"=?utf-8?q?Ren=C3=A9?= <r@example.org>"},{"name":"Subject","value":"=?iso-8859-1?b?Y2Fm6Q==?="}],"parts":[{"partId":"0","mimeType":"text/html","headers":[{"name":"Content-Type","value":"text/html; charset=windows-1252"}],"body":{"data":"PHA-Y2Fm6TwvcD4"}},{"partId":"1","mimeType":"application/pdf","filename":"a.pdf","headers":[{"name":"Content-ID","value":"<c1>"}],"body":{"attachmentId":"A1","size":3}}]}}' > "$dir/seed-message"
      printf '%s' '{"history":[{"messagesAdded":[{"message":{"id":"a","labelIds":["DRAFT"]}}],"labelsAdded":[{"message":{"id":"b"}}],"labelsRemoved":[{"message":{"id":"c","labelIds":["INBOX"]}}],"messagesDeleted":[{"message":{"id":"d"}}]}],"historyId":"99","nextPageToken":"p"}' > "$dir/seed-history"
      printf '%s' '{"labels":[{"id":"INBOX","type":"system"},{"id":"CATEGORY_UPDATES"},{"id":"Label_1","name":"Bills","type":"user","color":{"backgroundColor":"#f6c5be","textColor":"#ac2b16"}}],"messagesTotal":12}' > "$dir/seed-labels"
      printf 'multipart/mixed; boundary=b
--b
Content-Type: application/http
Content-ID: <response-item-1>

HTTP/1.1 429 Too Many Requests
Retry-After: 3

{"error":{"code":429,"errors":[{"reason":"rateLimitExceeded"}]}}
--b--
' > "$dir/seed-batch"
      printf '%s' '{"v":1,"message_id":"<a@b>","references":["<x@y>"],"quote_html":"<p>q</p>","inline_images":[],"original":"m1","forward":true}' > "$dir/seed-kept"
      printf '%s' 'g1:hist:123:tok' > "$dir/seed-cursor"
      ;;
    interface_lift_fuzz)
      # Two leading bytes pick the type (the generated target lists them in definition order: 0 is
      # CoreError, 8 ViewSpec, 10 RowSummary); the rest is its wire form.
      printf '\x00\x00\x00\x00\x00\x05\x00\x00\x00\x03' > "$dir/seed-unsynced"
      printf '\x00\x00\x00\x00\x00\x01\x00\x00\x00\x02db' > "$dir/seed-store-error"
      printf '\x00\x08\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00\x01\x00\x00\x00\x04' > "$dir/seed-view-spec"
      ;;
    export_calls_fuzz)
      # Its kept inputs are its seeds: each a sequence of calls (two bytes pick the export, then
      # its arguments as core/ffi/fuzz/export_calls_fuzz.cpp reads them).
      ;;
    search_parse_fuzz)
      # Three leading bytes choose the UTC offset, one switched-off start and the week.
      printf '\x00\x0c\x00%s' 'find emails from the bank about rent last week' > "$dir/seed-request"
      printf '\x0c\x00\x01%s' 'ابحث عن رسائل من أحمد الأسبوع الماضي' > "$dir/seed-arabic"
      printf '\x00\x00\x00%s' 'subject:"q3 plan" has:pdf -draft "open' > "$dir/seed-fields"
      ;;
    *)
      printf '\x00<p class="gmail_quote">On Mon, A wrote:<blockquote type=cite>q</blockquote></p>' > "$dir/seed-quote"
      printf '\x01<table><tr><td style="background:url(http://e.test/a.png)" width=1><img src=cid:a%%20b>' > "$dir/seed-cell"
      printf '\x00<style>@media (max-height:1px){p{color:red}}</st/**/yle><a href=javascript:x>' > "$dir/seed-style"
      ;;
  esac
}
