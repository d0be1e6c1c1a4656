// Reads a built message with mailparser and compares it with what was put in.
// Usage: node check.js node_modules message.eml expected.json; prints "ok" or what differs.
'use strict';
const path = require('path');
const fs = require('fs');
const { simpleParser } = require(path.join(process.argv[2], 'mailparser'));

const raw = fs.readFileSync(process.argv[3]);
const want = JSON.parse(fs.readFileSync(process.argv[4], 'utf8'));
const problems = [];
const compare = (what, got, expected) => {
  if (JSON.stringify(got) !== JSON.stringify(expected))
    problems.push(`${what}: got ${JSON.stringify(got)}, expected ${JSON.stringify(expected)}`);
};
const addresses = (field) => (field ? field.value : []).map((a) => [a.name, a.address]);

simpleParser(raw, { skipHtmlToText: true, skipTextToHtml: true, skipTextLinks: true, keepCidLinks: true }).then((m) => {
  compare('subject', m.subject, want.subject);
  compare('from', addresses(m.from), want.from);
  compare('to', addresses(m.to), want.to);
  compare('cc', addresses(m.cc), want.cc);
  compare('text', m.text === undefined ? null : m.text, want.text);
  compare('html', m.html === false || m.html === undefined ? null : m.html, want.html);
  compare('attachments', m.attachments.filter((a) => a.contentDisposition === 'attachment').map((a) => a.filename),
          want.attachments);
  compare('inline', m.attachments.filter((a) => a.contentDisposition === 'inline').map((a) => a.filename), want.inline);
  if (!m.date || isNaN(m.date.getTime())) problems.push('no readable Date');
  console.log(problems.length ? problems.join('\n') : 'ok');
}, (e) => console.log('unreadable: ' + e.message));
