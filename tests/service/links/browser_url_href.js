// How a browser's URL parser (WHATWG URL, as node implements it) writes URLs back: one per input
// line, hex-encoded UTF-8 so that every byte arrives as it is; per line "HREF COMPARED", where
// COMPARED is the href without fragment and without a root dot after the host, or "invalid".
'use strict';
const input = require('fs').readFileSync(0, 'latin1');
const answers = [];
for (const line of input.split('\n')) {
    if (line === '') continue;
    const text = Buffer.from(line, 'hex').toString('utf8');
    try {
        const url = new URL(text);
        const href = url.href;
        url.hash = '';
        if (url.hostname.endsWith('.')) url.hostname = url.hostname.slice(0, -1);
        answers.push(`${href} ${url.href}`);
    } catch (e) {
        answers.push('invalid');
    }
}
process.stdout.write(answers.map((answer) => answer + '\n').join(''));
