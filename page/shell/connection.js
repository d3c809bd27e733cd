// The host fills in both values when it serves the page: the service's base address (no
// trailing "/") and the page key for the native routes.
const encoderBase = 'http://127.0.0.1:PORTX';
const encoderToken = 'TOKENXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX';
