# Reads a built message with Python's email package (policy.default) and compares it with what was
# put in. Usage: python3 check.py message.eml expected.json; prints "ok" or what differs.
import json
import sys
from email import message_from_bytes, policy
from email.header import decode_header, make_header
from email.utils import getaddresses

raw = open(sys.argv[1], 'rb').read()
want = json.load(open(sys.argv[2], encoding='utf-8'))
problems = []

for line in raw.split(b'\r\n'):
    # RFC 5322 2.1.1: at most 998, and 78 where it can be (every body here is base64 in lines of
    # 76, so every line of the message can).
    if len(line) > 78:
        problems.append('a line of %d characters: %r' % (len(line), line[:90]))
if raw.replace(b'\r\n', b'').count(b'\r') or raw.replace(b'\r\n', b'').count(b'\n'):
    problems.append('a bare line end')

msg = message_from_bytes(raw, policy=policy.default)
legacy = message_from_bytes(raw, policy=policy.compat32)
for part in msg.walk():
    if part.defects:
        problems.append('defects in %s: %r' % (part.get_content_type(), part.defects))
    for name, value in part.items():
        if getattr(value, 'defects', None):
            problems.append('defects in %s: %r' % (name, value.defects))

for name in ('From', 'Date', 'Message-ID', 'MIME-Version'):
    if msg[name] is None:
        problems.append('no %s header' % name)
if msg['Date'] is not None and msg['Date'].datetime is None:
    problems.append('an unreadable Date')


def addresses(field):
    # The addresses by policy.default; each display name by the package's RFC 2047 decoder, which
    # ignores the white space between adjacent encoded-words as RFC 2047 6.2 says (the
    # policy.default phrase reader of Python before 3.14 keeps it: CPython gh-128110).
    parsed = [a.addr_spec for a in msg[field].addresses] if msg[field] is not None else []
    names = [str(make_header(decode_header(n))) for n, _ in getaddresses(legacy.get_all(field, []))]
    return [[n, a] for n, a in zip(names, parsed)]


def compare(what, got, expected):
    if got != expected:
        problems.append('%s: got %r, expected %r' % (what, got, expected))


compare('subject', str(msg['Subject']), want['subject'])
for field in ('from', 'to', 'cc'):
    compare(field, addresses(field.capitalize()), want[field])
plain = msg.get_body(preferencelist=('plain',))
html = msg.get_body(preferencelist=('html',))
compare('text', plain.get_content() if plain else None, want['text'])
compare('html', html.get_content() if html else None, want['html'])
files = [p.get_filename() for p in msg.walk() if p.get_content_disposition() == 'attachment']
inline = [p.get_filename() for p in msg.walk() if p.get_content_disposition() == 'inline']
compare('attachments', files, want['attachments'])
compare('inline', inline, want['inline'])
if msg['In-Reply-To'] is not None or want.get('in_reply_to'):
    compare('in-reply-to', str(msg['In-Reply-To']) if msg['In-Reply-To'] else None, want.get('in_reply_to'))

print('\n'.join(problems) if problems else 'ok')
