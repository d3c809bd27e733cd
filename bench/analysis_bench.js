// The analyses through the WebAssembly module under Node, with the same material and lengths
// as analysis_bench.cpp: the loop search ("all") and the tempo estimate on 3 minutes of stereo
// at 44.1 kHz, integrated loudness of 10 minutes of stereo. Each call is timed as a worker
// makes it, the copy of the channels into the module included.
//   node bench/analysis_bench.js MODULE.js
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const modulePath = path.resolve(process.argv[2] || '');
if (!fs.existsSync(modulePath)) {
  console.error('usage: node bench/analysis_bench.js path/to/sorvinta-core.js');
  process.exit(2);
}
const { piece, rate } = require('./analysis_piece.js');

function time(name, f, runs = 3) {
  let best = Infinity;
  for (let r = 0; r < runs; r++) {
    const t0 = process.hrtime.bigint();
    const out = f();
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    if (out.error) throw new Error(out.error);
    best = Math.min(best, ms);
  }
  console.log(`${name.padEnd(28)} ${best.toFixed(1)} ms (best of ${runs})`);
}

(async () => {
  const core = await require(modulePath)({ wasmBinary: fs.readFileSync(modulePath.replace(/\.js$/, '.wasm')) });
  const three = piece(180);
  time('DetectAll3MinStereo', () =>
    core.detect({ channels: three, rate, lo: 0, hi: three[0].length, minSec: 2, maxSec: 180, mode: 'all',
                  existing: null, precision: 'normal', intro: true }, null));
  time('Tempo3MinStereo', () => core.tempoAnalyze(three, rate, 40, 240));
  const ten = piece(600);
  time('IntLoud10MinStereo', () => core.intLoud(ten, rate));
})();
