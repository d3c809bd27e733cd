// The material of the analysis benchmarks, natively (analysis_bench.cpp has the same) and in
// JavaScript (analysis_bench.js, page_analysis_bench.mjs): a 7.3 s phrase after a 5 s intro, low
// notes and clicks, a little noise; two planar channels at 44.1 kHz.
'use strict';

const rate = 44100;

function piece(seconds) {
  const n = Math.floor(seconds * rate), phrase = Math.floor(7.3 * rate), intro = 5 * rate;
  const a = new Float32Array(n), b = new Float32Array(n);
  let x = 88172645463325252n;
  const mask = (1n << 64n) - 1n;
  const noise = () => {
    x ^= (x << 13n) & mask;
    x ^= x >> 7n;
    x ^= (x << 17n) & mask;
    return Number(x >> 11n) / 9007199254740992 - 0.5;
  };
  for (let i = 0; i < n; i++) {
    const j = i < intro ? i + 1000003 : (i - intro) % phrase;
    const t = (j % 11025) / rate;
    const hz = 40 + ((Math.floor(j / 11025) * 7919) % 80);
    const v = 0.3 * Math.exp(-6 * t) * Math.sin((2 * Math.PI * hz * j) / rate) + (j % 22050 < 200 ? 0.4 * Math.sin(j) : 0);
    a[i] = v + 0.002 * noise();
    b[i] = 0.8 * v + 0.002 * noise();
  }
  return [a, b];
}

module.exports = { piece, rate };
