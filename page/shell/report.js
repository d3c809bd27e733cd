// The loop report: a CSV table of the checked entries' loops (written by the core), saved
// through the save-as protocol as "loop-info.csv".
'use strict';

function reportEntries() {
  return files
    .filter((f) => f.checked && f.meta)
    .map((f) => ({
      name: f.name,
      kind: f.meta.kind,
      rate: f.meta.rate,
      loop: f.loop || null,
      loops: f.meta.kind === 'WAV' && Array.isArray(f.loops) ? f.loops : null,
      loopIndex: f.loopIndex || 0,
    }));
}

async function exportReport() {
  if (saveBusy || editBusy) return;
  const bytes = loopReport(reportEntries());
  saveBusy = true;
  try {
    await downloadLoopReport(bytes);
    status('CSV 保存完了');
  } catch (e) {
    status(isSaveCancelled(e) ? '書き出し中止' : alertMessage(e));
  } finally {
    saveBusy = false;
  }
}

if (typeof document === 'object' && document.getElementById('csv')) {
  document.getElementById('csv').addEventListener('click', exportReport);
}
