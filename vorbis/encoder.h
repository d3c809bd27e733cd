/* The Ogg Vorbis encoder of the conversion export, over libvorbis' vorbisenc and libogg: one
 * stream, variable bit rate by quality, planar 32-bit float input in blocks, the whole file
 * collected in memory. The page's worker (WebAssembly) and the command-line tool (native) call
 * the same functions.
 *
 * Use: encNew; per block encBuffer for each channel (write that many samples into it), then
 * encWrote; encFinish after the last block; encOutput/encOutputSize give what has been written
 * so far and encDrain forgets it (the caller keeps a copy); encFree at the end. */
#ifndef SORVINTA_VORBIS_ENCODER_H
#define SORVINTA_VORBIS_ENCODER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Encoder Encoder;

/* A new encoder for `channels` (1 or 2) at `rate` Hz, VBR quality 0..10 (libvorbis' 0.0..1.0),
 * Ogg stream serial number `serial`. The three header packets are written at once. Null when
 * libvorbis refuses the settings or memory runs out. */
Encoder* encNew(int32_t rate, int32_t channels, float quality, int32_t serial);

/* Where the next `frames` samples of channel `channel` go; valid until encWrote. */
float* encBuffer(Encoder* e, int32_t channel, int32_t frames);

/* Encodes the `frames` samples just written; 0 on success, a negative libvorbis code otherwise. */
int32_t encWrote(Encoder* e, int32_t frames);

/* Ends the stream (the last page carries the exact number of frames); 0 on success. */
int32_t encFinish(Encoder* e);

/* The encoded bytes not yet drained. */
const uint8_t* encOutput(const Encoder* e);
size_t encOutputSize(const Encoder* e);
void encDrain(Encoder* e);

void encFree(Encoder* e);

#ifdef __cplusplus
}
#endif

#endif
