// The two connection constants begin the application script, where the host fills them in
// (tools/bundle.mjs writes them before the modules): the service's base address (no trailing
// "/") and the page key for the native routes. The modules read them here.
/* global encoderBase, encoderToken */
export const connection = Object.freeze({ encoderBase, encoderToken });
