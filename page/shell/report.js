// The loop report: a CSV table of the checked entries' loops (written by the core), saved
// through the save-as protocol as "loop-info.csv".
import { store, busy } from '../store.js';
import { loopReport } from '../formats/core.js';
import { loopList } from '../editor/multiloop.js';
import { alertMessage, byId, status } from './dom.js';
import { downloadLoopReport, isSaveCancelled } from './files.js';

export function reportEntries() {
  return store.files
    .filter((f) => f.checked && f.meta)
    .map((f) => ({
      name: f.name,
      kind: f.meta.kind,
      rate: f.meta.rate,
      loop: f.loop || null,
      loops: loopList(f),
      loopIndex: f.loops ? f.loopIndex || 0 : 0,
    }));
}

export async function exportReport() {
  if (busy()) return;
  const bytes = loopReport(reportEntries());
  store.saveBusy = true;
  try {
    await downloadLoopReport(bytes);
    status('CSV 保存完了');
  } catch (e) {
    status(isSaveCancelled(e) ? '書き出し中止' : alertMessage(e));
  } finally {
    store.saveBusy = false;
  }
}

export function reportStart() {
  byId('csv').addEventListener('click', exportReport);
}
