#!/usr/bin/env bash
# Runs the native benchmarks and the same calls through the WebAssembly module under Node,
# then the peak memory of a 500 MB WAV, AIFF and FLAC loop save across the module boundary.
#   bench/run.sh [--native DIR] [--wasm DIR]   (defaults: build/native, build/wasm)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
native="$root/build/native"
wasm="$root/build/wasm"
while [ $# -gt 0 ]; do
  case "$1" in
    --native) native="$2"; shift 2 ;;
    --wasm) wasm="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
echo "== native"
"$native/bench/sorvinta_bench" --benchmark_counters_tabular=true
echo "== WebAssembly under Node ($(node --version))"
node "$root/bench/wasm_bench.js" "$wasm/core/wasm/sorvinta-core.js"
node "$root/bench/vorbis_bench.mjs" "$wasm/vorbis/sorvinta-vorbis.js"
for kind in wav aiff flac; do
  node "$root/bench/wasm_bench.js" "$wasm/core/wasm/sorvinta-core.js" --peak "$kind"
done
"$native/bench/sorvinta_analysis_bench" && node "$root/bench/analysis_bench.js" "$wasm/core/wasm/sorvinta-core.js"
SORVINTA_TESTSERVER="$native/service/testserver/sorvinta-testserver" SORVINTA_PAGE_HTML="$native/page/index.html" SORVINTA_NOTICES_TXT="$root/page/notices.txt" node "$root/bench/page_analysis_bench.mjs"
"$native/bench/service_load_bench" && "$native/bench/service_load_bench" --nofile 1024 1500
SORVINTA_TESTSERVER="$native/service/testserver/sorvinta-testserver" SORVINTA_PAGE_HTML="$native/page/index.html" SORVINTA_NOTICES_TXT="$root/page/notices.txt" node "$root/bench/page_encode_bench.mjs"
SORVINTA_TESTSERVER="$native/service/testserver/sorvinta-testserver" SORVINTA_PAGE_HTML="$native/page/index.html" SORVINTA_NOTICES_TXT="$root/page/notices.txt" node "$root/bench/page_peaks_bench.mjs"
SORVINTA_TESTSERVER="$native/service/testserver/sorvinta-testserver" SORVINTA_PAGE_HTML="$native/page/index.html" SORVINTA_NOTICES_TXT="$root/page/notices.txt" node "$root/bench/page_decode_bench.mjs" --webkit "$native/tests/app/harness" "$root/host/bridge.js"
bash "$root/bench/batch_bench.sh" --cli "$root/build/sorvinta-cli"
bash "$root/bench/songloop.sh" --native "$native"
echo "== decoding 10 minutes of stereo 44.1 kHz"
bash "$root/bench/decode_bench.sh" --native "$native" --wasm "$wasm"
bash "$root/bench/hostile_bench.sh" --cli "$root/build/sorvinta-cli"
# Overwrites of 500 MB and 200 MB in Chromium and in the editor's WebKitGTK (needs Xvfb).
SORVINTA_TESTSERVER="$native/service/testserver/sorvinta-testserver" SORVINTA_PAGE_HTML="$native/page/index.html" SORVINTA_NOTICES_TXT="$root/page/notices.txt" SORVINTA_HARNESS="$native/tests/app/harness" SORVINTA_BRIDGE="$root/host/bridge.js" node "$root/bench/page_save_bench.mjs" --mb 500,200 --saves 5
