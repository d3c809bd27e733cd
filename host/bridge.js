// The page's bridge to the host, injected at document start into the editor's window. It gives
// the page the window.chrome.webview object it talks to: text messages go to the host's
// "tonvale" message handler, each with whether it was posted with files; what the host answers
// arrives as a `message` event whose data is the answer (a drop reply arrives parsed, as an
// object).
(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.tonvale;
  if (!handler) return;
  if (window.chrome && window.chrome.webview) return;

  const events = new EventTarget();
  const deliver = (data) => {
    events.dispatchEvent(new MessageEvent('message', { data }));
  };
  const send = (message, withFiles) => {
    // The host reads text messages only; anything else has no meaning to it.
    if (typeof message !== 'string') return;
    handler.postMessage({ message, withFiles }).then(
      (reply) => {
        if (reply !== null && reply !== undefined) deliver(reply);
      },
      () => {},
    );
  };

  const webview = Object.freeze({
    postMessage(message) {
      send(message, false);
    },
    // The files themselves cannot cross to the host here; the host takes the paths of the
    // dropped files from the drag onto the window instead.
    postMessageWithAdditionalObjects(message, additionalObjects) {
      if (additionalObjects === null || typeof additionalObjects !== 'object') {
        throw new TypeError('additionalObjects must be an array-like object');
      }
      send(message, true);
    },
    addEventListener: (type, listener, options) => events.addEventListener(type, listener, options),
    removeEventListener: (type, listener, options) => events.removeEventListener(type, listener, options),
  });

  const chrome = window.chrome && typeof window.chrome === 'object' ? window.chrome : {};
  Object.defineProperty(chrome, 'webview', { value: webview, enumerable: true });
  if (window.chrome !== chrome) {
    Object.defineProperty(window, 'chrome', { value: chrome, enumerable: true, configurable: true });
  }
})();
