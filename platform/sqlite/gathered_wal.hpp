#pragma once
// A VFS over the system's default one that gathers the write-ahead log's writes of one commit into a
// single write: a commit of nine pages is one write call in place of eighteen (each frame's header and
// page are written apart). Everything else passes through unchanged, the main database file's writes
// and all locking included, so connections with and without it share a database as usual.
//
// The gathered bytes reach the file before the commit is made visible to any reader: at the end of the
// commit frame, whose write then reports any failure. Every other call on the log file (read, size,
// truncate, sync, close, ...) and every shared-memory lock or barrier on the thread writes the gathered
// bytes out first, so the file always reads as the default VFS's would. Commits that wait for the disk
// sync as before; on a process crash nothing is lost that a commit reported as done.

namespace kiv::sqlite {

// Registers the VFS on first use (not as the default) and gives its name for OpenFlags::vfs.
const char* gathered_wal_vfs();

}  // namespace kiv::sqlite
