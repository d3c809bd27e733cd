// Workers of the page: each is a script of its own that the build puts into the application
// script as text (page/workers/<name>.js, bundled), started from a Blob. Its first message gives
// it the compiled core module and the service's base address (a worker made from a Blob cannot
// resolve relative URLs); `workerCore` (worker side) turns that into a bound core.
import sources from '@workers';
import { connection } from '../shell/connection.js';
import { coreModule } from './core-load.js';

export async function startWorker(name) {
  const source = sources[name];
  if (typeof source !== 'string') throw new Error(name + ' は利用できません');
  const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
  let worker;
  try {
    worker = new Worker(url);
  } catch (e) {
    URL.revokeObjectURL(url);
    throw e;
  }
  // A worker that speaks or fails has loaded its script: the address is no longer needed; nor
  // is it once the worker is ended (a cancel can end one before it ever spoke).
  const release = () => URL.revokeObjectURL(url);
  worker.addEventListener('message', release, { once: true });
  worker.addEventListener('error', release, { once: true });
  const terminate = worker.terminate.bind(worker);
  worker.terminate = () => {
    release();
    terminate();
  };
  worker.postMessage({ tnStart: true, core: await coreModule, base: connection.encoderBase });
  return worker;
}
