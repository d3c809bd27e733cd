// Level arithmetic and texts shared by the readouts and the gain dialog (pure; no DOM).

// 20 × log10(x): −Infinity for 0.
export function ampDb(x) {
  return 20 * Math.log10(x);
}

// Two decimals, or "−∞" for a level that is not finite.
export function ampFmt(x) {
  return Number.isFinite(x) ? x.toFixed(2) : '−∞';
}

// The tools dialog's loudness line for the worker's answer (null: shorter than one block).
export function lufsText(value) {
  if (value === null || value === undefined) return '400 ms 未満のため測定不可';
  return ampFmt(value) + ' LUFS (Integrated / 参考値)';
}

// The peak and clipping line for {peak, clipped}.
export function peakText({ peak, clipped }) {
  return 'Sample peak: ' + ampFmt(ampDb(peak)) + ' dBFS / ±1以上: ' + Number(clipped).toLocaleString() +
    ' samples（クリッピングの可能性）';
}
