/*
 * Stand-in host platform: control interface for host processes (tests,
 * examples, benchmarks) that link libvorbel-host.so.
 *
 * libvorbel-host.so provides what a real host provides to libvorbel (the
 * transactional accessors __mox_*, the access context __mox_context, and the
 * trace service __trc_*), plus the calls below to drive it.
 *
 * Transactional region: memory handed out at addresses with bit 62 set. The
 * bytes live in ordinary memory at the same address with bit 62 cleared.
 * Writes to the region are only legal inside a transaction on the calling
 * thread, through the accessors; they are applied in place after the old
 * bytes are logged (undo log), so direct reads see the transaction's own
 * writes. Abort restores every logged byte; commit drops the log.
 *
 * Every accessor checks its tag (0x4000000000000001), that its handle is the
 * calling thread's live transaction, and that a written address lies in the
 * region; a violation prints one line to stderr and aborts the process. This
 * is a test platform: a wrong tag or a stale handle is a bug to catch.
 */
#ifndef VORBEL_STANDIN_HOST_H
#define VORBEL_STANDIN_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Transactional region ---------------------------------------------- */

/* Region address of `bytes` zeroed bytes, 16-byte aligned, bit 62 set; NULL
 * when the region (1 GiB by default, VORBEL_HOST_REGION_BYTES to change) is
 * exhausted. Allocation itself is not transactional. Thread-safe. The region
 * is reserved (MAP_NORESERVE) on the first call; a VORBEL_HOST_REGION_BYTES
 * that is not a byte count in [1, 2^46] is refused loudly then. */
void *vorbel_host_region_alloc(size_t bytes);
/* Forgets every allocation. Only outside any transaction. */
void vorbel_host_region_reset(void);
/* Bytes handed out so far. */
size_t vorbel_host_region_used(void);
/* The ordinary address backing a region address (bit 62 cleared): for tests
 * that inspect or snapshot region bytes. */
void *vorbel_host_region_backing(const void *region_address);

/* ---- Transactions (per thread) ----------------------------------------- */

enum vorbel_host_read_mode {
    /* Read limit 0x8000000000000000: region fields are read directly. */
    VORBEL_HOST_READ_DIRECT = 0,
    /* Read limit 0x4000000000000000: every region read goes through the
     * accessors. */
    VORBEL_HOST_READ_MEDIATED = 1
};

/* Starts a transaction on the calling thread; from now on __mox_context()
 * returns its context {host word, handle, read limit}. A second begin on the
 * same thread is refused loudly (abort). */
void vorbel_host_begin(enum vorbel_host_read_mode mode);
/* Keeps every write of the calling thread's transaction and ends it. */
void vorbel_host_commit(void);
/* Restores every byte written in the calling thread's transaction and ends it. */
void vorbel_host_abort(void);
/* Nonzero while the calling thread has a transaction. */
int vorbel_host_in_transaction(void);
/* Simulates a conflict in the middle of an operation: once the calling
 * thread's live transaction has made `writes` more writes (writeptr, write32
 * and memset each count one), the next write does not store; instead the host
 * rolls the transaction back, ends it, and calls on_abort(argument), which
 * must not return (it longjmps back to where the caller began the
 * transaction; the library holds no resources across a call). A handler that
 * returns ends the process loudly. Cleared by begin, commit and abort. */
void vorbel_host_abort_after_writes(uint64_t writes, void (*on_abort)(void *argument), void *argument);

/* Accessor calls made by the calling thread since the last reset. */
struct vorbel_host_access_counts {
    uint64_t readptr;
    uint64_t read32;
    uint64_t writeptr;
    uint64_t write32;
    uint64_t memset;
};
void vorbel_host_get_access_counts(struct vorbel_host_access_counts *counts);
void vorbel_host_reset_access_counts(void);

/* ---- Trace service ----------------------------------------------------- */

/* __trc_register_module hands out module ids 1, 2, ... (a name registered
 * again keeps its id) and returns 0; -1 for a NULL name or id pointer, or
 * a name longer than 65535 bytes.
 * __trc_record appends {sequence number (1, 2, ... over all threads), module
 * id, the 16 identifier bytes at `message`} to an in-memory buffer. */

/* Records emitted so far (all threads). */
size_t vorbel_host_trace_count(void);
/* Drops every trace record (module registrations are kept; sequence
 * numbers go on counting). */
void vorbel_host_trace_clear(void);
/* Writes registered modules and all records to `path` in the dump format
 * that vorbel-trace reads. 0 on success, -1 on an I/O error (errno set). */
int vorbel_host_trace_dump(const char *path);

#ifdef __cplusplus
}
#endif

#endif
