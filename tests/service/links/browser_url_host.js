// How a browser's URL parser (WHATWG URL, as node implements it) reads URLs: one per input line,
// hex-encoded so that every byte arrives as it is; per line "PROTOCOL HOSTNAME", or "invalid".
'use strict';
const input = require('fs').readFileSync(0, 'latin1');
const readings = [];
for (const line of input.split('\n')) {
    if (line === '') continue;
    const url = Buffer.from(line, 'hex').toString('utf8');
    try {
        const parsed = new URL(url);
        readings.push(`${parsed.protocol} ${parsed.hostname}`);
    } catch (e) {
        readings.push('invalid');
    }
}
process.stdout.write(readings.map((reading) => reading + '\n').join(''));
