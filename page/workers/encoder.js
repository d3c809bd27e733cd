// The encoder worker: one request (the samples, the encoder module's bytes, rate, channels and
// quality), then a progress message after every block and last the Ogg Vorbis file or an error.
// Ending the worker is how the page cancels; nothing here needs undoing.
import SorvintaVorbis from '@vorbis/sorvinta-vorbis.js';
import { encodeVorbis } from '../../vorbis/encode.mjs';

async function encode(d) {
  if (d.form !== 'OGG') throw new Error('Unsupported export format');
  // The module comes as bytes from the page: nothing is fetched.
  const mod = await SorvintaVorbis({ wasmBinary: new Uint8Array(d.wasm) });
  const pcm = new Float32Array(d.pcm);
  return encodeVorbis(mod, { rate: d.rate, channels: d.channels, frames: d.frames, pcm, quality: d.quality }, (p) =>
    postMessage({ progress: p }),
  );
}

addEventListener('message', async (ev) => {
  const d = ev.data;
  // The page's start message (the core module and the base address) is not needed here.
  if (!d || d.tnStart === true) return;
  try {
    const out = await encode(d);
    postMessage({ out }, [out.buffer]);
  } catch (e) {
    postMessage({ error: e && e.message ? e.message : String(e) });
  }
});
