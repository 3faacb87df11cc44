/*
 * bandtone: a ten-band peaking equalizer for interleaved signed 16-bit PCM.
 *
 * The library designs ten peaking band filters from a configuration record
 * that its caller owns, filters blocks in place through the first three of
 * them (bands 0, 1 and 2), clips the results to 16 bits, and logs how long
 * each block's filtering took.
 *
 * Life cycle:
 *   1. eq_setCfg(&cfg)                  hand over the configuration record
 *   2. eq_init(rate)                    design the filters (or set `redesign`
 *                                       on the first eq_process call)
 *   3. eq_process(...) once per block   filter; set `redesign` again, or call
 *                                       eq_init, after changing the record or
 *                                       the sample rate
 *
 * State: the library keeps one filter state and one timing log per process,
 * shared by every caller. No call starts a thread or takes a lock, so calls
 * must not overlap: the user serialises them.
 *
 * Results are bit-exact: the same configuration, sample rate and blocks give
 * the same output samples on every machine the library is built for.
 *
 * Timing log: the device writes it to "\Storage Card\time.txt". Here the
 * storage card is one directory:
 *   - the value of the environment variable CORVANA_STORAGE_CARD when it is
 *     set and not empty;
 *   - otherwise "$XDG_STATE_HOME/corvana" when XDG_STATE_HOME is an absolute
 *     path, else "$HOME/.local/state/corvana".
 * The library writes only the file "time.txt" in that directory and never
 * creates the directory: while it does not exist the card counts as absent.
 */
#ifndef BANDTONE_BANDTONE_H
#define BANDTONE_BANDTONE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Marks the exported functions while the library itself is built. */
#if defined(BANDTONE_BUILDING_LIBRARY) && defined(__GNUC__)
#define BANDTONE_API __attribute__((visibility("default")))
#else
#define BANDTONE_API
#endif

/* Number of bands a configuration describes. */
#define EQ_BANDS 10

/* Highest channel count of a block. */
#define EQ_MAX_CHANNELS 6

/* The mode of eq_process that filters; every other mode passes the block
 * through unchanged. */
#define EQ_MODE_FILTER 1

/* eq_process result for arguments outside the limits documented there. It
 * differs from every timing-log status (0, 1 and EOF). */
#define EQ_INVALID_ARGUMENT (-2)

/*
 * The equalizer's configuration: 22 signed 32-bit integers in this order.
 *
 * Levels are linear in the position: position 0 gives `minLevel`, position
 * 200 gives `maxLevel`, other positions interpolate and extrapolate. The
 * product pos[b] * (maxLevel - minLevel) is formed in 32 bits and wraps.
 */
typedef struct EqCfg {
  /* Centre frequency of each band in hundredths of a hertz, lowest first and
   * ascending: bands above 1/2.3 of the sample rate are dropped from the top. */
  int32_t freq[EQ_BANDS];
  /* Level position of each band. */
  int32_t pos[EQ_BANDS];
  /* Level at position 0, in hundredths of a decibel. */
  int32_t minLevel;
  /* Level at position 200, in hundredths of a decibel. */
  int32_t maxLevel;
} EqCfg;

/*
 * Hands the library the address of the caller's configuration.
 *
 * The library keeps only the address: it never copies, changes or frees the
 * record, and reads it only while designing (eq_init, or eq_process with
 * `redesign` set). The record must therefore stay valid until the last such
 * call; a change to it takes effect at the next design. This call designs
 * nothing and leaves the filter history alone.
 *
 * cfg  the configuration, or NULL to withdraw it: a design without a
 *      configuration makes every band pass its input unchanged.
 */
BANDTONE_API void eq_setCfg(const EqCfg* cfg);

/*
 * Designs the band filters for a sample rate from the configuration handed
 * over last, and clears the filter history of every channel.
 *
 * Before any eq_setCfg call (or after eq_setCfg(NULL)) the design makes
 * every band pass its input unchanged.
 *
 * sampleRate  in hertz.
 */
BANDTONE_API void eq_init(float sampleRate);

/*
 * Filters one block in place and logs the time the filtering took.
 *
 * In order: when `redesign` is non-zero the filters are designed for
 * `sampleRate` (as eq_init does); when `mode` differs from the previous
 * call's mode (0 before the first call) the filter history is cleared; with
 * `mode` EQ_MODE_FILTER each sample goes through bands 0, 1 and 2 and is
 * clipped to 16 bits, with any other mode the block is left as it is. The
 * history carries over to the next call, so consecutive blocks of a stream
 * filter as one signal.
 *
 * The first call opens the timing log, emptying an existing file, and writes
 * no line; until an open succeeds every call tries again. Once open, every
 * call writes the filtering time in milliseconds as one decimal line and
 * flushes. The block is filtered whether or not the log works.
 *
 * sampleRate  in hertz; read only when `redesign` is non-zero.
 * mode        EQ_MODE_FILTER filters; other values pass the block through.
 * channels    samples per frame, 0 to EQ_MAX_CHANNELS; 0 leaves the block
 *             alone.
 * samples     `frames` * `channels` samples, frame after frame, channel 0
 *             first within a frame. Read and rewritten during the call only;
 *             may be NULL when `frames` or `channels` is 0.
 * frames      samples per channel, 0 or more.
 * redesign    non-zero to design the filters before filtering.
 *
 * Returns, for a call that opened the log: 1, or 0 when the open failed; for
 * a call that wrote a line: 0, or EOF when writing or flushing failed.
 * EQ_INVALID_ARGUMENT when `channels` is outside 0 to EQ_MAX_CHANNELS,
 * `frames` is negative, or `samples` is NULL while there are samples to
 * filter; such a call changes nothing: no design, no history or mode change,
 * no log, and the block is not touched.
 */
BANDTONE_API int32_t eq_process(int32_t sampleRate, int32_t mode, int32_t channels,
                                int16_t* samples, int32_t frames, uint8_t redesign);

#ifdef __cplusplus
}
#endif

#endif /* BANDTONE_BANDTONE_H */
