/*
 * Turns planar float blocks into an Ogg Vorbis stream held in one growing byte buffer. Samples
 * written into the analysis buffer pass through libvorbis' analysis and bitrate management as
 * packets, which libogg gathers into pages that are appended to the buffer. The header pages are
 * queued at creation, ahead of any audio. Running out of memory while appending sets a flag that
 * stays set, so later pages are dropped and the caller gets an error.
 */
#include "vorbis/encoder.h"

#include <stdlib.h>
#include <string.h>
#include <vorbis/vorbisenc.h>

struct Encoder {
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_dsp_state vd;
  vorbis_block vb;
  ogg_stream_state os;
  int32_t channels;
  float** pending; /* the analysis buffer handed out for the block being written */
  int32_t pendingFrames;
  uint8_t* out;
  size_t size, capacity;
  int failed; /* out of memory while collecting pages */
};

static void keep(Encoder* e, const unsigned char* p, long n) {
  if (n <= 0 || e->failed) return;
  if (e->size + (size_t)n > e->capacity) {
    /* Capacity doubles from 64 KiB: with 60000 bytes held in 65536 and 80000 to add, 140000 are
       needed, so it goes to 131072 and then 262144. */
    size_t cap = e->capacity ? e->capacity : 65536;
    while (cap < e->size + (size_t)n) cap *= 2;
    uint8_t* grown = realloc(e->out, cap);
    if (!grown) {
      e->failed = 1;
      return;
    }
    e->out = grown;
    e->capacity = cap;
  }
  memcpy(e->out + e->size, p, (size_t)n);
  e->size += (size_t)n;
}

static void keepPage(Encoder* e, const ogg_page* og) {
  keep(e, og->header, og->header_len);
  keep(e, og->body, og->body_len);
}

/* Every block the analysis has ready, as packets and then pages. */
static int drainBlocks(Encoder* e) {
  ogg_packet op;
  ogg_page og;
  int r;
  /* The loop ends with r at 0 when more samples are needed, or negative on an error. */
  while ((r = vorbis_analysis_blockout(&e->vd, &e->vb)) == 1) {
    if ((r = vorbis_analysis(&e->vb, NULL)) < 0) return r;
    if ((r = vorbis_bitrate_addblock(&e->vb)) < 0) return r;
    while ((r = vorbis_bitrate_flushpacket(&e->vd, &op)) == 1) {
      ogg_stream_packetin(&e->os, &op);
      while (ogg_stream_pageout(&e->os, &og)) keepPage(e, &og);
    }
    if (r < 0) return r;
  }
  if (r < 0) return r;
  return e->failed ? OV_EFAULT : 0;
}

Encoder* encNew(int32_t rate, int32_t channels, float quality, int32_t serial) {
  /* The quality test is written as a negation so that NaN, which fails both comparisons, is
     refused too. */
  if (channels < 1 || channels > 2 || rate < 1 || !(quality >= 0 && quality <= 10)) return NULL;
  Encoder* e = calloc(1, sizeof *e);
  if (!e) return NULL;
  e->channels = channels;
  vorbis_info_init(&e->vi);
  if (vorbis_encode_init_vbr(&e->vi, channels, rate, quality / 10.0f) != 0) {
    vorbis_info_clear(&e->vi);
    free(e);
    return NULL;
  }
  vorbis_comment_init(&e->vc);
  vorbis_analysis_init(&e->vd, &e->vi);
  vorbis_block_init(&e->vd, &e->vb);
  ogg_stream_init(&e->os, serial);

  ogg_packet id, comments, codebooks;
  ogg_page og;
  vorbis_analysis_headerout(&e->vd, &e->vc, &id, &comments, &codebooks);
  ogg_stream_packetin(&e->os, &id);
  ogg_stream_packetin(&e->os, &comments);
  ogg_stream_packetin(&e->os, &codebooks);
  /* The headers end on a page of their own, so audio starts on a fresh page. */
  while (ogg_stream_flush(&e->os, &og)) keepPage(e, &og);
  if (e->failed) {
    encFree(e);
    return NULL;
  }
  return e;
}

float* encBuffer(Encoder* e, int32_t channel, int32_t frames) {
  if (channel < 0 || channel >= e->channels || frames < 0) return NULL;
  /* The buffer is requested once per block, so the second channel's call with the same frame count
     gets its pointer from the same request. */
  if (!e->pending || e->pendingFrames != frames) {
    e->pending = vorbis_analysis_buffer(&e->vd, frames);
    e->pendingFrames = frames;
  }
  return e->pending[channel];
}

int32_t encWrote(Encoder* e, int32_t frames) {
  if (!e->pending || frames != e->pendingFrames) return OV_EINVAL;
  e->pending = NULL;
  e->pendingFrames = 0;
  /* Passing 0 on to libvorbis would mark the end of the stream. */
  if (frames == 0) return 0; /* an empty block; the end is encFinish's */
  int r = vorbis_analysis_wrote(&e->vd, frames);
  return r < 0 ? r : drainBlocks(e);
}

int32_t encFinish(Encoder* e) {
  int r = vorbis_analysis_wrote(&e->vd, 0);
  if (r < 0) return r;
  r = drainBlocks(e);
  if (r < 0) return r;
  ogg_page og;
  while (ogg_stream_flush(&e->os, &og)) keepPage(e, &og);
  return e->failed ? OV_EFAULT : 0;
}

const uint8_t* encOutput(const Encoder* e) { return e->out; }
size_t encOutputSize(const Encoder* e) { return e->size; }
/* Only the size is reset; the allocation stays and the next pages overwrite it from the start. */
void encDrain(Encoder* e) { e->size = 0; }

void encFree(Encoder* e) {
  if (!e) return;
  /* The block and analysis states refer to the info structure, so they are cleared before it. */
  ogg_stream_clear(&e->os);
  vorbis_block_clear(&e->vb);
  vorbis_dsp_clear(&e->vd);
  vorbis_comment_clear(&e->vc);
  vorbis_info_clear(&e->vi);
  free(e->out);
  free(e);
}
