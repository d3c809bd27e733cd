// The worker side of `startWorker`: waits for the start message and answers the bound core (the
// same functions as the page's), the service's base address and the first message's data.
import { tnCoreBind } from './core.js';
import { coreInstance } from './core-instance.js';

export function workerCore() {
  return new Promise((resolve, reject) => {
    const first = async (ev) => {
      const d = ev.data;
      if (!d || d.tnStart !== true) return;
      removeEventListener('message', first);
      try {
        resolve({ core: tnCoreBind(await coreInstance(d.core)), base: d.base });
      } catch (e) {
        reject(e);
      }
    };
    addEventListener('message', first);
  });
}
